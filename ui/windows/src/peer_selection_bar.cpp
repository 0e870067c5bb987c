/*
 * Carries out actions on the peers picked in multi-selection mode and draws the bar that offers
 * them. The bar listens to the tab model and the user name, and rebuild() decides from them which
 * actions show. Its buttons start functions that find the shared FFI through the window context,
 * so they do not depend on the bar. The coroutines hold the selected IDs before their first wait
 * and look the FFI up again afterwards, as it may be gone by then. A failed bridge call that they
 * wait for ends them early, with the selection mode still on.
 */
#include "ui/windows/peer_selection_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/user_model.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/peer_dialogs.hpp"
#include "ui/windows/peer_controls.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kBulkLog{"ui::windows"};

// Null when no FFI is registered, so callers check the result, and check again after each wait
// that precedes a use.
FFI* bulkFfi(WindowContext& ctx) { return ctx.registry().tryFind<FFI>(QString()); }

template <class T>
bool bulkCallOk(const bridge::Outcome<T>& r, const char* what) {
  // A failure is only logged at debug level, with what naming the call; the user sees nothing of
  // it unless the caller acts on the false.
  if (r) return true;
  ZLOG_DEBUG(kBulkLog, "{}: {}", what, r.error().toString().toStdString());
  return false;
}

// Returns plain IDs, which stay valid while a coroutine waits, whatever happens to the model's
// selection meanwhile.
QStringList selectedIds(const PeerTabModel& model) {
  QStringList ids;
  for (const PeerPtr& p : model.selectedPeers()) ids.push_back(p->id);
  return ids;
}

void bulkNotice(WindowContext& ctx, const char* key, bool error = false) {
  ToastOptions options;
  options.error = error;
  ctx.toasts().showNotice(translate(ctx, QString::fromLatin1(key)), options);
}

// The books the selection may go to: the writable ones, less the current
// one while the address-book tab is current.
QStringList targetBooks(FFI& ffi) {
  QStringList books = ffi.abModel.addressBooksCanWrite();
  if (ffi.peerTabModel.currentTab() == static_cast<int>(PeerTabIndex::ab))
    books.removeAll(ffi.abModel.currentName.get());
  return books;
}

// False as well when there is no user model at all.
bool bulkSignedIn(FFI& ffi) { return ffi.userModel && !ffi.userModel->userName.get().isEmpty(); }

QToolButton* barButton(QWidget* parent, const char* name, const QString& glyph, const QString& tip,
                       std::function<void()> onTap) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(glyph);
  b->setToolTip(tip.toHtmlEscaped());
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  // The button is also the context object, so the connection ends with it.
  QObject::connect(b, &QToolButton::clicked, b, std::move(onTap));
  return b;
}

// The lists are taken by value so that the coroutine's frame owns them after the caller has
// returned. ctx is only a reference and must outlive the task.
Task<void> applyTags(WindowContext& ctx, QStringList ids, QStringList tags) {
  FFI* ffi = bulkFfi(ctx);
  if (ffi == nullptr) co_return;
  const bool ok = co_await ffi->abModel.changeTagForPeers(ids, tags);
  ffi = bulkFfi(ctx);
  if (ffi == nullptr) co_return;
  if (!ok) {
    // The book refused: say so and keep the selection for another try.
    bulkNotice(ctx, "Failed", true);
    co_return;
  }
  ffi->peerTabModel.setMultiSelectionMode(false);
  bulkNotice(ctx, "Successful");
}

}  // namespace

Task<void> deleteSelection(WindowContext& ctx) {
  FFI* ffi = bulkFfi(ctx);
  if (ffi == nullptr) co_return;
  // Tab and IDs are read once, before any wait, so switching tabs during the deletion cannot send
  // the rest to another list.
  const auto tab = static_cast<PeerTabIndex>(ffi->peerTabModel.currentTab());
  const QStringList ids = selectedIds(ffi->peerTabModel);
  auto& core = ctx.bridge();
  switch (tab) {
    case PeerTabIndex::recent:
      for (const QString& id : ids) {
        // Peers are removed one after another. If the second of three fails, the first stays
        // removed, the third is not tried and the list is not reloaded.
        auto removed = co_await core.mainRemovePeer(id);
        if (!bulkCallOk(removed, "main_remove_peer")) co_return;
      }
      // Not awaited: a failed reload is only logged and does not hold back the success notice.
      core.mainLoadRecentPeers().then(
          [](bridge::Outcome<void> r) { bulkCallOk(r, "main_load_recent_peers"); });
      break;
    case PeerTabIndex::fav: {
      auto favs = co_await core.mainGetFav();
      if (!bulkCallOk(favs, "main_get_fav")) co_return;
      QStringList list = favs.value();
      // Edits the fetched list in memory, so the store is written once for the whole selection. An
      // ID that is not a favourite changes nothing.
      for (const QString& id : ids) list.removeOne(id);
      auto stored = co_await core.mainStoreFav(list);
      if (!bulkCallOk(stored, "main_store_fav")) co_return;
      core.mainLoadFavPeers().then([](bridge::Outcome<void> r) { bulkCallOk(r, "main_load_fav_peers"); });
      break;
    }
    case PeerTabIndex::lan:
      for (const QString& id : ids) {
        auto removedLan = co_await core.mainRemoveDiscovered(id);
        if (!bulkCallOk(removedLan, "main_remove_discovered")) co_return;
      }
      core.mainLoadLanPeers().then([](bridge::Outcome<void> r) { bulkCallOk(r, "main_load_lan_peers"); });
      break;
    case PeerTabIndex::ab:
      // No result is examined here, so the mode ends in either case, and the notice at the end
      // leaves out this tab.
      co_await ffi->abModel.deletePeers(ids);
      break;
    case PeerTabIndex::group:
      // Peers of a group are not deleted from here; the function leaves with the selection
      // untouched.
      co_return;
  }
  ffi = bulkFfi(ctx);
  if (ffi == nullptr) co_return;
  ffi->peerTabModel.setMultiSelectionMode(false);
  if (tab != PeerTabIndex::ab) bulkNotice(ctx, "Successful");
}

Task<void> addSelectionToFav(WindowContext& ctx) {
  FFI* ffi = bulkFfi(ctx);
  if (ffi == nullptr) co_return;
  const QStringList ids = selectedIds(ffi->peerTabModel);
  auto favs = co_await ctx.bridge().mainGetFav();
  if (!bulkCallOk(favs, "main_get_fav")) co_return;
  QStringList list = favs.value();
  for (const QString& id : ids) {
    // Checked against the growing list, so existing favourites keep their order and none is added
    // twice: 1, 2 plus the selection 2, 3 gives 1, 2, 3.
    if (!list.contains(id)) list.push_back(id);
  }
  auto stored = co_await ctx.bridge().mainStoreFav(list);
  if (!bulkCallOk(stored, "main_store_fav")) co_return;
  ffi = bulkFfi(ctx);
  if (ffi == nullptr) co_return;
  ffi->peerTabModel.setMultiSelectionMode(false);
  bulkNotice(ctx, "Successful");
}

void addSelectionToAb(WindowContext& ctx) {
  FFI* ffi = bulkFfi(ctx);
  if (ffi == nullptr) return;
  std::vector<PeerPtr> copies;
  // The dialog gets copies, made while the selection still exists, since the mode is switched off
  // right below without waiting for the dialog's outcome.
  for (const PeerPtr& p : ffi->peerTabModel.selectedPeers()) copies.push_back(p->copy());
  ffi->settingsDialogs().addPeersToAbDialog(std::move(copies));
  ffi->peerTabModel.setMultiSelectionMode(false);
}

void editSelectionTags(WindowContext& ctx) {
  FFI* ffi = bulkFfi(ctx);
  if (ffi == nullptr) return;
  WindowContext* c = &ctx;
  // The selection is read when the tags are submitted, not when the dialog opens. The lambda is no
  // coroutine itself: it only returns the task of applyTags, whose frame holds its own lists. With
  // no FFI it passes an empty list, and applyTags returns at its own lookup.
  ffi->settingsDialogs().editAbTagDialog({}, [c](const QStringList& tags) -> Task<void> {
    FFI* f = bulkFfi(*c);
    return applyTags(*c, f != nullptr ? selectedIds(f->peerTabModel) : QStringList{}, tags);
  });
}

// Uses find and not tryFind: model_ is a reference, so an FFI must be registered before the bar is
// built and must outlive it.
MultiSelectionBar::MultiSelectionBar(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), model_(ctx.registry().find<FFI>(QString()).peerTabModel) {
  setObjectName(QStringLiteral("multiSelectionBar"));
  WindowContext* c = &ctx;
  // Groups the four actions so that they can be hidden together while nothing is selected.
  left_ = new QWidget(this);
  auto* leftRow = new QHBoxLayout(left_);
  leftRow->setContentsMargins(0, 0, 0, 0);
  delete_ = barButton(left_, "bulkDelete", QString(), translate(ctx, QStringLiteral("Delete")), [c] {
    if (FFI* f = bulkFfi(*c))
      deleteConfirmDialog(
          *f, [c]() -> Task<void> { return deleteSelection(*c); }, translate(*c, QStringLiteral("Delete")));
  });
  delete_->setIcon(fileManagerIcon(QStringLiteral("assets/trash.svg"), 18, QColor::fromRgba(0xFFD71920)));
  addFav_ = barButton(left_, "bulkAddFav", QStringLiteral("\u2606"),
                      translate(ctx, QStringLiteral("Add to Favorites")),
                      [c] { spawn(c->tasks(), "addSelectionToFav", addSelectionToFav(*c)); });
  addAb_ = barButton(left_, "bulkAddAb", QString(), translate(ctx, QStringLiteral("Add to address book")),
                     [c] { addSelectionToAb(*c); });
  addAb_->setIcon(iconFontGlyph(QStringLiteral("AddressBook"), 0xE602, 18, palette().color(QPalette::WindowText)));
  editTag_ = barButton(left_, "bulkEditTag", QStringLiteral("\u2317"),
                       translate(ctx, QStringLiteral("Edit Tag")), [c] { editSelectionTags(*c); });
  for (auto* b : {delete_, addFav_, addAb_, editTag_}) leftRow->addWidget(b);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("selectedCount"));
  count_->setTextFormat(Qt::PlainText);
  selectAll_ = barButton(this, "selectAll", QStringLiteral("\u2611"),
                         translate(ctx, QStringLiteral("Select All")), [this] { model_.selectAll(); });
  close_ = barButton(this, "closeSelection", QString(), translate(ctx, QStringLiteral("Close")),
                     [this] { model_.setMultiSelectionMode(false); });
  close_->setIcon(
      fileManagerIcon(QStringLiteral("assets/close.svg"), 16, palette().color(QPalette::WindowText)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->addWidget(left_);
  row->addStretch(1);
  row->addWidget(count_);
  row->addWidget(selectAll_);
  row->addWidget(close_);
  sub_ = model_.listen([this] { rebuild(); });
  FFI& ffi = ctx.registry().find<FFI>(QString());
  // Signing in or out changes which address-book actions apply, although the tab model reports
  // nothing then.
  if (ffi.userModel) userSub_ = ffi.userModel->userName.listen([this] { rebuild(); });
  // Sets the first state, since the listeners only bring later changes.
  rebuild();
}

MultiSelectionBar::~MultiSelectionBar() = default;

void MultiSelectionBar::rebuild() {
  FFI* ffi = bulkFfi(ctx_);
  if (ffi == nullptr) return;
  const auto tab = static_cast<PeerTabIndex>(model_.currentTab());
  const std::size_t selected = model_.selectedPeers().size();
  const bool signedIn = bulkSignedIn(*ffi);
  // Hiding the group hides its buttons whatever their own flags say, so the lines below need not
  // look at the count.
  left_->setVisible(selected > 0);
  delete_->setVisible(tab != PeerTabIndex::group);
  addFav_->setVisible(tab == PeerTabIndex::recent);
  // Depends on the tab through targetBooks: with one writable book that is also the current one,
  // the button is missing on the address-book tab but present on the others.
  addAb_->setVisible(signedIn && !targetBooks(*ffi).isEmpty());
  editTag_->setVisible(signedIn && tab == PeerTabIndex::ab && !ffi->abModel.current().tags.get().isEmpty());
  count_->setText(QString::number(selected) + u' ' + translate(ctx_, QStringLiteral("Selected")));
  // Offered only while something is left to select: with 5 peers it shows at 4 selected and goes
  // at 5, and on an empty tab 0 < 0 keeps it hidden.
  selectAll_->setVisible(selected < model_.currentTabCachedPeers().size());
}

}  // namespace ui
