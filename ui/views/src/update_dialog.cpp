/*
 * Takes the user through a self-update: finding the file, downloading with a progress bar,
 * unpacking, and the final restart question. handleUpdate asks the core for the file name and
 * opens a dialog around UpdateProgress, whose model does the work and reports back through two
 * hooks. One hook replaces the dialog with an error box, from which Retry enters handleUpdate
 * again; the other replaces it with the counting question that sends "update-me". The Cancel
 * button and the model share the download ID and a cancel hook through shared pointers. The
 * unpacking flag belongs to the context, not to a dialog, so it is cleared at each start.
 */
#include "ui/views/update_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/update_download.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kUpdateDialogLog{"ui::views"};
// One sweep of the indeterminate bar takes 60 steps of 30 ms, which is 1.8 seconds.
constexpr int64_t kUpdateSpinMs = 30;
constexpr int kUpdateSpinSteps = 60;

QString updateDialogTitle(WindowContext& ctx) {
  // The flag is read at the time of the call, so the title has to be asked for again whenever the
  // flag changes.
  return isExtracting(ctx).get() ? translate(ctx, QStringLiteral("Preparing for installation ..."))
                                 : translate(ctx, QStringLiteral("Downloading {") + ctx.appName() + QStringLiteral("}"));
}

// The error dialog after a failed download (Retry offered) or unpacking.
void showUpdateError(WindowContext& ctx, OverlayDialogManager& manager, const QString& releasePageUrl,
                     bool extracting) {
  // The progress dialog goes first, and its UpdateProgress with it, so the error box stands alone.
  manager.dismissAll();
  // The buttons run long after this function has returned. They hold plain pointers, so the
  // context and the manager must outlive the dialog, while the address is copied.
  WindowContext* c = &ctx;
  OverlayDialogManager* mgr = &manager;
  static_cast<void>(manager.show<bool>(
      [c, mgr, releasePageUrl, extracting](const DialogControl<bool>& d) -> QObject* {
        const QString type = QStringLiteral("custom-nocancel-nook-hasclose");
        CustomAlertDialog::Options o;
        o.content = msgboxContent(*c, type, QStringLiteral("Error"), QStringLiteral("download-new-version-failed-tip"));
        std::vector<QWidget*> actions;
        QPushButton* download = dialogButton(*c, QStringLiteral("Download"), [c, mgr, releasePageUrl] {
          openWebLink(urlLauncher(*c), releasePageUrl);
          mgr->dismissAll();
        });
        download->setObjectName(QStringLiteral("updateDownloadButton"));
        actions.push_back(download);
        // Only a failed download can be started again from here; after failed unpacking the user
        // is left with Download and Close.
        if (!extracting) {
          QPushButton* retry = dialogButton(*c, QStringLiteral("Retry"), [c, mgr, releasePageUrl] {
            // The old layer is dismissed before the new start. The lambda still reads its captures
            // after that call, which relies on dismissed layers being deleted on a later turn.
            mgr->dismissAll();
            handleUpdate(*c, releasePageUrl);
          });
          retry->setObjectName(QStringLiteral("updateRetryButton"));
          actions.push_back(retry);
        }
        QPushButton* close = dialogButton(*c, QStringLiteral("Close"), [mgr] { mgr->dismissAll(); });
        close->setObjectName(QStringLiteral("updateCloseButton"));
        actions.push_back(close);
        o.actions = std::move(actions);
        o.onCancel = [mgr] { mgr->dismissAll(); };
        o.maxContentWidth = 500;
        return new CustomAlertDialog(std::move(o), qobject_cast<QWidget*>(d.parent));
      },
      {.tag = QStringLiteral("custom-nocancel-nook-hasclose-Error-Error")}));
}

// The restart question: OK counts down 5 seconds, then confirms by itself.
void askToUpdate(WindowContext& ctx, OverlayDialogManager& manager, const QString& downloadUrl) {
  // For an app called Tessaly the keys become "{Tessaly} Update" and "{Tessaly}-to-update-tip".
  const QString app = QStringLiteral("{") + ctx.appName() + QStringLiteral("}");
  WindowContext* c = &ctx;
  MsgBoxOptions options;
  options.submitTimeout = 5;
  options.onSubmit = [c, downloadUrl] {
    ZLOG_INFO(kUpdateDialogLog, "Downloaded, update to new version now");
    // The answer is not waited for, and a failure is only logged at debug level.
    c->bridge().mainSetCommon(QStringLiteral("update-me"), downloadUrl).then([](bridge::Outcome<void> r) {
      if (!r) ZLOG_DEBUG(kUpdateDialogLog, "update-me: {}", r.error().toString().toStdString());
    });
  };
  msgBox(bridge::SessionId(), QStringLiteral("custom-nocancel"), app + QStringLiteral(" Update"),
         app + QStringLiteral("-to-update-tip"), QString(), manager, std::move(options));
}

}  // namespace

void handleUpdate(WindowContext& ctx, const QString& releasePageUrl) {
  // Without a session object there is no dialog manager to show anything with, so the call ends
  // with a log line.
  auto* ffi = ctx.registry().tryFind<FFI>(QString());
  if (ffi == nullptr) {
    ZLOG_DEBUG(kUpdateDialogLog, "handleUpdate: no session object");
    return;
  }
  OverlayDialogManager& manager = ffi->dialogManager();
  // Must precede the dialog: its builder reads the flag, and a value left over from an earlier run
  // would give the unpacking title and no Cancel button.
  isExtracting(ctx).set(false);
  QString downloadUrl = updateDownloadUrl(releasePageUrl);
  // The version is what follows the last slash: an address ending in "/download/1.3.0" gives
  // "1.3.0" and the key "download-file-1.3.0". With no slash, lastIndexOf gives -1 and the whole
  // string is used.
  const QString version = downloadUrl.mid(downloadUrl.lastIndexOf(u'/') + 1);
  auto answer = ctx.bridge().mainGetCommonSync(QStringLiteral("download-file-") + version);
  // A failed call is put into the same "error:" form the core uses, so the one branch below
  // handles both.
  const QString file =
      answer ? answer.value() : QStringLiteral("error:") + answer.error().toString();
  if (file.startsWith(QLatin1String("error:"))) {
    // mid(6) drops the six characters of "error:", leaving the message itself.
    msgBox(bridge::SessionId(), QStringLiteral("custom-nocancel-nook-hasclose"), QStringLiteral("Error"), file.mid(6),
           releasePageUrl, manager);
    return;
  }
  downloadUrl += QStringLiteral("/") + file;
  // Both are shared because the button is built before the download has an ID: it reads the string
  // when clicked, not when made. The hook starts as an empty function, so calling it early does
  // nothing.
  auto downloadId = std::make_shared<QString>();
  auto cancelHook = std::make_shared<std::function<void()>>([] {});
  manager.dismissAll();
  WindowContext* c = &ctx;
  OverlayDialogManager* mgr = &manager;
  static_cast<void>(manager.show<bool>(
      [c, mgr, releasePageUrl, downloadUrl, downloadId, cancelHook](const DialogControl<bool>& d) -> QObject* {
        auto* title = new QLabel(updateDialogTitle(*c));
        title->setObjectName(QStringLiteral("updateDialogTitle"));
        title->setTextFormat(Qt::PlainText);
        QFont f = title->font();
        f.setPointSize(21);
        title->setFont(f);
        // The title follows the unpacking flag while the dialog lives.
        struct TitleFollower final : QObject {
          // As a child of the label, the follower is deleted with it. Its subscription ends at the
          // same time, so no later change of the flag reaches a label that is gone.
          TitleFollower(QLabel* label, WindowContext& ctx) : QObject(label) {
            sub = isExtracting(ctx).listen([label, &ctx] { label->setText(updateDialogTitle(ctx)); });
          }
          Subscription sub;
        };
        new TitleFollower(title, *c);
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = new UpdateProgress(*c, *mgr, releasePageUrl, downloadUrl, downloadId, cancelHook);
        o.maxContentWidth = 500;
        if (!isExtracting(*c).get()) {
          // Copied out because the click comes after the builder has returned, when the reference
          // d can no longer be relied on.
          auto close = d.close;
          auto cancel = [c, downloadId, cancelHook, close] {
            // The hook comes first and stops the polling at once. The dialog then stays open until
            // cancelUpdateDownload calls back, and closes without a result.
            if (*cancelHook) (*cancelHook)();
            cancelUpdateDownload(*c, *downloadId, [close] { close(std::nullopt); });
          };
          QPushButton* button = dialogButton(*c, QStringLiteral("Cancel"), cancel, {.isOutline = true});
          button->setObjectName(QStringLiteral("updateCancelButton"));
          o.actions = {button};
        }
        return new CustomAlertDialog(std::move(o), qobject_cast<QWidget*>(d.parent));
      }));
}

UpdateProgress::UpdateProgress(WindowContext& ctx, OverlayDialogManager& manager, QString releasePageUrl,
                               QString downloadUrl, std::shared_ptr<QString> downloadId,
                               std::shared_ptr<std::function<void()>> cancelHook, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("updateProgress"));
  WindowContext* c = &ctx;
  OverlayDialogManager* mgr = &manager;
  UpdateProgressModel::Hooks hooks;
  // Neither hook captures the widget, because the error hook's dismissAll takes away the very
  // dialog that holds it.
  hooks.failed = [c, mgr, releasePageUrl](const QString&, bool extracting) {
    showUpdateError(*c, *mgr, releasePageUrl, extracting);
  };
  hooks.readyToUpdate = [c, mgr, downloadUrl] { askToUpdate(*c, *mgr, downloadUrl); };
  model_ = std::make_unique<UpdateProgressModel>(ctx, downloadUrl, std::move(downloadId), std::move(cancelHook),
                                                 std::move(hooks));
  setMinimumHeight(20);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Both subscriptions are in place before start(), so a change made while starting is not missed.
  subscriptions_.push_back(model_->changed().listen([this] { update(); }));
  subscriptions_.push_back(isExtracting(ctx).listen([this] {
    syncIndeterminate();
    update();
  }));
  model_->start();
  // The first sync comes after start(), since the choice between a filled and a sweeping bar rests
  // on the model's fraction.
  syncIndeterminate();
}

UpdateProgress::~UpdateProgress() {
  // The timer's callback uses this widget, so a tick after destruction would reach freed memory.
  // Zero means that no timer is running.
  if (spin_ != 0) ctx_.timers().cancel(spin_);
}

std::optional<double> UpdateProgress::barValue() const { return model_->fraction(); }

QSize UpdateProgress::sizeHint() const { return {500, 20}; }

void UpdateProgress::syncIndeterminate() {
  // No value means the length is unknown. Calling this repeatedly is harmless: a running timer is
  // not started twice, and a stopped one is not cancelled again.
  const bool spinning = !barValue().has_value();
  if (spinning && spin_ == 0) {
    spin_ = ctx_.timers().periodic(kUpdateSpinMs, [this] {
      phase_ = (phase_ + 1) % kUpdateSpinSteps;
      update();
    });
  } else if (!spinning && spin_ != 0) {
    ctx_.timers().cancel(spin_);
    spin_ = 0;
  }
}

void UpdateProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The bar is 20 high and centred: a widget 30 high draws it from y 5.
  const QRectF bar(0, (height() - 20) / 2.0, width(), 20);
  QPainterPath track;
  track.addRoundedRect(bar, 5, 5);
  p.fillPath(track, QColor(0xCC, 0xCC, 0xCC));
  // The clip gives the blue part the track's rounded corners and cuts off what the sweep draws
  // beyond either end.
  p.setClipPath(track);
  const QColor blue(0x00, 0x71, 0xFF);
  if (const auto value = barValue()) {
    p.fillRect(QRectF(bar.left(), bar.top(), bar.width() * *value, bar.height()), blue);
  } else {
    // Indeterminate: a third of the bar sweeping across.
    const double segment = bar.width() / 3;
    // The segment starts wholly outside the left end and leaves at the right. On a bar 300 wide it
    // is 100 long: phase 0 puts it at -100, phase 30 at 100, and phase 59 at about 293, after
    // which it begins again.
    const double x = bar.left() - segment + (bar.width() + segment) * phase_ / kUpdateSpinSteps;
    p.fillRect(QRectF(x, bar.top(), segment, bar.height()), blue);
  }
}

}  // namespace ui
