// The dialog manager over a recording overlay: tags, completion, dismissal,
// the missing overlay, back interceptors, frame keys and the mobile-actions
// flag.
#include "ui/models/dialog_manager.hpp"

#include <gtest/gtest.h>


#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Records layers; builds their content at once and on every rebuild.
class RecordingOverlay final : public Overlay {
 public:
  // A removed layer is only marked and stays in the list, so tests can still look at layers[0]
  // after its dialog has closed.
  struct Layer final : OverlayEntry {
    LayerSpec spec;
    bool removed = false;
    int builds = 0;
    void remove() override {
      removed = true;
      spec = {};  // as a real overlay drops the layer and its builder
    }
    void markNeedsBuild() override {
      // A rebuild after removal is neither run nor counted.
      if (removed) return;
      ++builds;
      if (spec.builder) spec.builder(nullptr);
    }
    bool mounted() const override { return !removed; }
  };

  std::shared_ptr<OverlayEntry> insert(LayerSpec spec) override {
    auto layer = std::make_shared<Layer>();
    layer->spec = std::move(spec);
    layers.push_back(layer);
    // Building at once means the dialog's builder has run, and closeFn is set, by the time show
    // returns. It also makes a new layer start with one build.
    layer->markNeedsBuild();
    return layer;
  }
  QObject* context() override { return &contextObject; }
  std::size_t layerCount() const override {
    return static_cast<std::size_t>(std::count_if(layers.begin(), layers.end(), [](auto& l) { return !l->removed; }));
  }

  QObject contextObject;
  std::vector<std::shared_ptr<Layer>> layers;
};

class DialogManagerTest : public ::testing::Test {
 protected:
  DialogManagerTest() { OverlayDirectory::of(*w.ctx).setRoot(&overlay); }
  // The directory holds a plain pointer, so it must drop the overlay before the fixture's members
  // are destroyed.
  ~DialogManagerTest() override { OverlayDirectory::of(*w.ctx).forget(&overlay); }

  // Shows a dialog of int whose close function the test keeps.
  bridge::Future<std::optional<int>> showInt(DialogShowOptions o = {}) {
    // Each call overwrites closeFn and rebuildFn, so a test that needs an earlier dialog's close
    // function copies it before the next show.
    return mgr.show<int>(
        [this](const DialogControl<int>& c) -> QObject* {
          closeFn = c.close;
          rebuildFn = c.rebuild;
          return nullptr;
        },
        std::move(o));
  }

  // Members are destroyed in reverse order: the manager goes first, while the overlay and window
  // that its destructor uses still exist.
  test::TestWindow w;
  RecordingOverlay overlay;
  OverlayDialogManager mgr{*w.ctx};
  std::function<void(std::optional<int>)> closeFn;
  std::function<void()> rebuildFn;
};

struct DialogOutcomeRecord {
  // A count instead of a bool, so that a second completion would show up as 2.
  int settled = 0;
  std::optional<int> value;
  bool failed = false;
  QString error;
};

// The callback keeps a reference to the record, which must therefore outlive the future's
// completion.
void recordInto(bridge::Future<std::optional<int>> f, DialogOutcomeRecord& r) {
  f.then([&r](bridge::Outcome<std::optional<int>> o) {
    ++r.settled;
    if (o) {
      r.value = o.value();
    } else {
      r.failed = true;
      r.error = o.error().message;
    }
  });
}

TEST_F(DialogManagerTest, UntaggedDialogsTakeCounterTagsAndCloseWithTheirResultOnce) {
  DialogOutcomeRecord a, b;
  recordInto(showInt(), a);
  // Copied now, because the next showInt replaces closeFn.
  auto closeA = closeFn;
  recordInto(showInt(), b);
  EXPECT_EQ(mgr.takeCounterTag(), QStringLiteral("2"));  // as the loading dialog does
  EXPECT_EQ(mgr.tags(), (std::vector<QString>{QStringLiteral("0"), QStringLiteral("1")}));
  EXPECT_EQ(overlay.layerCount(), 2u);

  closeA(7);
  EXPECT_EQ(a.settled, 1);
  EXPECT_EQ(a.value, 7);
  EXPECT_TRUE(overlay.layers[0]->removed);
  EXPECT_FALSE(mgr.existing(QStringLiteral("0")));

  // Closed again after dismissal: completed once, nothing raised.
  mgr.dismissByTag(QStringLiteral("1"));
  // closeFn still belongs to the second dialog, which was just dismissed empty. The late 3 must
  // not settle it again or replace its empty value.
  closeFn(3);
  EXPECT_EQ(b.settled, 1);
  EXPECT_EQ(b.value, std::nullopt);
  EXPECT_EQ(overlay.layerCount(), 0u);
  EXPECT_EQ(BackInterceptors::of(*w.ctx).size(), 0u);
}

TEST_F(DialogManagerTest, DismissByUnknownTagChangesNothingAndDismissAllCompletesEveryDialogEmpty) {
  DialogOutcomeRecord a, b;
  recordInto(showInt({.tag = QStringLiteral("x")}), a);
  recordInto(showInt(), b);
  mgr.dismissByTag(QStringLiteral("nope"));
  // A dialog with its own tag uses up no number, so the untagged one gets "0" although it was
  // shown second.
  EXPECT_EQ(mgr.tags(), (std::vector<QString>{QStringLiteral("x"), QStringLiteral("0")}));
  EXPECT_EQ(a.settled + b.settled, 0);

  mgr.dismissAll();
  EXPECT_EQ(a.settled, 1);
  EXPECT_EQ(b.settled, 1);
  EXPECT_FALSE(a.value || b.value);
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(overlay.layerCount(), 0u);
}

TEST_F(DialogManagerTest, WithoutAnOverlayShowFailsAndTheCounterStays) {
  // With the root forgotten and no overlay registered by key, the manager has nowhere to show a
  // dialog.
  OverlayDirectory::of(*w.ctx).forget(&overlay);
  DialogOutcomeRecord a;
  recordInto(showInt(), a);
  EXPECT_TRUE(a.failed);
  EXPECT_EQ(a.error, QStringLiteral(
                         "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call "
                         "[setOverlayState] first"));
  // A failed show must not use up a number.
  EXPECT_EQ(mgr.tagCounter(), 0);
  EXPECT_TRUE(mgr.tags().empty());
}

TEST_F(DialogManagerTest, OwnOverlayByKeyIsPreferredUntilItGoesAndForceGlobalTakesTheRoot) {
  RecordingOverlay own;
  auto holder = std::make_shared<OverlayKeyState>(*w.ctx, QStringLiteral("page"));
  OverlayDirectory::of(*w.ctx).add(QStringLiteral("page"), &own);
  mgr.setOverlayState(holder);
  // Goes to the page's own overlay; the next call is sent to the root by forceGlobal.
  static_cast<void>(showInt());
  static_cast<void>(showInt({.tag = std::nullopt, .forceGlobal = true}));
  EXPECT_EQ(own.layerCount(), 1u);
  EXPECT_EQ(overlay.layerCount(), 1u);
  OverlayDirectory::of(*w.ctx).forget(&own);
  static_cast<void>(showInt());
  // The holder's key no longer leads to an overlay, so this third dialog goes to the root, next to
  // the forced one: 1 + 1 = 2.
  EXPECT_EQ(overlay.layerCount(), 2u);
}

TEST_F(DialogManagerTest, ReusedTagLeavesTheEarlierDialogShownAndReachableOnlyByItsClose) {
  DialogOutcomeRecord a, b;
  recordInto(showInt({.tag = QStringLiteral("t")}), a);
  auto closeA = closeFn;
  recordInto(showInt({.tag = QStringLiteral("t")}), b);
  // The tag now leads to the second dialog, so only that one is completed and the first layer
  // stays up.
  mgr.dismissByTag(QStringLiteral("t"));
  EXPECT_EQ(b.settled, 1);
  EXPECT_EQ(a.settled, 0);
  EXPECT_FALSE(overlay.layers[0]->removed);
  // The first dialog's own close function still reaches it after the tag has been taken over and
  // dismissed.
  closeA(1);
  EXPECT_EQ(a.value, 1);
}

TEST_F(DialogManagerTest, ShadeReleaseClosesOnlyWithClickMaskDismiss) {
  DialogOutcomeRecord plain, maskable;
  recordInto(showInt(), plain);
  recordInto(showInt({.tag = std::nullopt, .clickMaskDismiss = true}), maskable);
  // Without clickMaskDismiss the layer gets an empty function, so there is nothing to call on
  // release.
  EXPECT_FALSE(overlay.layers[0]->spec.onShadeReleased);
  ASSERT_TRUE(overlay.layers[1]->spec.onShadeReleased);
  // Copied before the call, because closing the dialog resets the layer's spec and would destroy
  // the function while it runs.
  auto release = overlay.layers[1]->spec.onShadeReleased;
  release();
  EXPECT_EQ(maskable.settled, 1);
  EXPECT_EQ(plain.settled, 0);
}

TEST_F(DialogManagerTest, BackStopsAtTheNewestInterceptorAndClosesOnlyWithBackDismiss) {
  BackInterceptors& back = BackInterceptors::of(*w.ctx);
  int olderCalls = 0;
  // Added before the dialogs, so it is the oldest interceptor and is reached only when none of
  // theirs is left.
  back.add(QStringLiteral("page"), [&] {
    ++olderCalls;
    return true;
  });
  DialogOutcomeRecord kept, dismissed;
  recordInto(showInt(), kept);
  // The dialog has no backDismiss: it consumes the back request but stays open.
  EXPECT_TRUE(back.dispatch());
  EXPECT_EQ(kept.settled, 0);
  recordInto(showInt({.tag = std::nullopt, .backDismiss = true}), dismissed);
  EXPECT_TRUE(back.dispatch());
  EXPECT_EQ(dismissed.settled, 1);
  // The newest interceptor consumed the request, so the older dialog did not see it.
  EXPECT_EQ(kept.settled, 0);
  EXPECT_EQ(olderCalls, 0);
  mgr.dismissAll();
  // With the dialogs' interceptors gone, the page's handler gets its first call.
  EXPECT_TRUE(back.dispatch());
  EXPECT_EQ(olderCalls, 1);
}

TEST_F(DialogManagerTest, RebuildRunsTheBuilderAgainAndQorVarFollowsThePasswordTag) {
  static_cast<void>(showInt({.tag = QStringLiteral("qor-input-password")}));
  EXPECT_TRUE(mgr.qorVar());
  rebuildFn();
  // One build from the insert and one from rebuildFn.
  EXPECT_EQ(overlay.layers[0]->builds, 2);
  mgr.dismissByTag(QStringLiteral("qor-input-password"));
  EXPECT_FALSE(mgr.qorVar());
}

TEST_F(DialogManagerTest, AReplyAfterTheContextIsGoneRunsNothing) {
  auto context = std::make_unique<QObject>();
  int runs = 0;
  // The continuation is tied to the context object, so destroying that object before the dialog
  // closes must keep it from running.
  showInt().then(context.get(), [&](bridge::Outcome<std::optional<int>>) { ++runs; });
  context.reset();
  closeFn(1);
  EXPECT_EQ(runs, 0);
}

TEST(DialogKeyRulesTest, EnterSubmitsUntilTabOnceEscapeIsAlwaysConsumed) {
  using A = DialogKeyRules::Action;
  using R = DialogKeyRules::KeyResult;
  DialogKeyRules rules;
  EXPECT_EQ(rules.onKey(Qt::Key_Escape, true, false, false), (R{true, A::none}));
  // Escape is consumed here too, but without an action; of the three Escape calls only the next
  // one cancels.
  EXPECT_EQ(rules.onKey(Qt::Key_Escape, false, true, true), (R{true, A::none}));
  EXPECT_EQ(rules.onKey(Qt::Key_Escape, true, true, true), (R{true, A::cancel}));
  // Differs from the Enter call below in its second flag; here the key is left unconsumed.
  EXPECT_EQ(rules.onKey(Qt::Key_Return, true, false, true), (R{false, A::none}));
  EXPECT_EQ(rules.onKey(Qt::Key_Enter, true, true, true), (R{true, A::submit}));
  EXPECT_EQ(rules.onKey(Qt::Key_A, true, true, true), (R{false, A::none}));
  EXPECT_EQ(rules.onKey(Qt::Key_Tab, true, true, true), (R{true, A::focusNext}));
  // The same arguments submit after the reset below; here the Tab before it has turned submitting
  // off.
  EXPECT_EQ(rules.onKey(Qt::Key_Return, true, true, true), (R{false, A::none}));
  rules.reset();  // a new build of the frame
  EXPECT_EQ(rules.onKey(Qt::Key_Return, true, true, true), (R{true, A::submit}));
}

TEST(DialogManagerOptionTest, ShowMobileActionsIsHiddenOnlyByN) {
  for (const char* stored : {"", "Y", "N", "n", "yes"}) {
    SCOPED_TRACE(stored);
    test::TestWindow w;
    w.fake->push("get_local_ui_option", FakeJson(stored));
    OverlayDialogManager mgr(*w.ctx);
    // Starts from hidden, so a visible result must come from the load and not from the initial
    // value. The second false keeps this call from writing the option.
    mgr.setMobileActionsOverlayVisible(false, false);
    mgr.loadMobileActionsOverlayVisible();
    EXPECT_EQ(mgr.mobileActionsOverlayVisible().get(), std::string(stored) != "N");
  }
  test::TestWindow w;
  OverlayDialogManager mgr(*w.ctx);
  // Called without the second argument, it does write the option, as the single recorded call
  // shows.
  mgr.setMobileActionsOverlayVisible(false);
  test::drain();
  ASSERT_EQ(w.fake->countOf("set_local_ui_option"), 1u);
  EXPECT_EQ(w.fake->callsOf("set_local_ui_option")[0], (FakeJson{{"k", "showMobileActions"}, {"v", "N"}}));
}

TEST(FfiTest, MakesItsDialogManagerOnFirstUseAndClosesItsChat) {
  test::TestWindow w;
  FFI ffi(*w.ctx);
  // The same address twice shows that the second call returns the manager made by the first.
  EXPECT_EQ(&ffi.dialogManager(), &ffi.dialogManager());
  auto holder = std::make_shared<OverlayKeyState>(*w.ctx);
  ffi.chatModel.setOverlayState(holder);
  EXPECT_EQ(ffi.chatModel.overlayState, holder);
  int chatNotices = 0;
  auto sub = ffi.chatModel.notifier.listen([&] { ++chatNotices; });
  // The outcome is ignored; the checks below look at what close() has done by the time it returns.
  ffi.close().then([](bridge::Outcome<void>) {});
  EXPECT_TRUE(ffi.closed);
  EXPECT_EQ(chatNotices, 1);
  EXPECT_FALSE(ffi.qualityMonitorModel->show.get());
}

}  // namespace
}  // namespace ui
