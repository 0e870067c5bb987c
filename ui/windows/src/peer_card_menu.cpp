/*
 * Builds the context menu of a peer card and runs its actions. showPeerMenu wraps openPeerMenu,
 * which awaits buildPeerMenuEntries for the entries that fit the card's tab, turns them into menu
 * widgets through peerPopupEntries and shows them at the given position. An entry's action runs
 * later, when the building coroutine is done, so it captures values and the window context's
 * address, and the context must outlive it. Core data is reached through ctx.bridge(), address
 * books and dialogs through the FFI object that globalFfi finds. Failed bridge calls are logged by
 * succeeded, and the steps that depend on them are skipped.
 */
#include "ui/windows/peer_card_menu.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/user_model.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/peer_dialogs.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/windows/connect_action.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCardLog{"ui::windows"};

// Opaque red in 0xAARRGGBB order, as QColor::fromRgba reads it. It is both the menu's accent and
// the text colour of entries marked red.
constexpr uint32_t kMenuRed = 0xFFD71920;

// Gives null when no FFI is registered, so callers check before use. Delayed callbacks look it up
// again at click time instead of keeping a reference from the time the menu was built.
FFI* globalFfi(WindowContext& ctx) { return ctx.registry().tryFind<FFI>(QString()); }

// Logs a failed call; true when it succeeded.
template <class T>
bool succeeded(const bridge::Outcome<T>& r, const char* what) {
  if (r) return true;
  ZLOG_DEBUG(kCardLog, "{}: {}", what, r.error().toString().toStdString());
  return false;
}

void notice(WindowContext& ctx, const char* key) {
  ctx.toasts().showToast(translate(ctx, QString::fromLatin1(key)));
}

// A missing userModel counts as signed out, like an empty user name.
bool signedIn(FFI& ffi) { return ffi.userModel && !ffi.userModel->userName.get().isEmpty(); }

// The list's own reload after a rename (recent and favourite cards).
bridge::Future<void> reloadAfterRename(WindowContext& ctx, PeerTabIndex tab) {
  if (tab == PeerTabIndex::recent) return ctx.bridge().mainLoadRecentPeers();
  if (tab == PeerTabIndex::fav) return ctx.bridge().mainLoadFavPeers();
  // The other tabs get a finished future, so applyRename can await the result without a special
  // case.
  return bridge::Future<void>::ready({});
}

// The strings come by value because the coroutine frame must own them across its suspensions; ctx
// is a plain reference and has to outlive the task. In the address book tab the book is changed
// first and no notice is shown from here. In the other tabs a failure to set the alias stops
// before the notice and the reload.
Task<void> applyRename(WindowContext& ctx, QString id, QString alias, PeerTabIndex tab) {
  if (tab == PeerTabIndex::ab) {
    FFI* ffi = globalFfi(ctx);
    if (ffi == nullptr) co_return;
    // The core learns the alias whatever the book answered.
    co_await ffi->abModel.changeAlias(id, alias);
    auto r1 = co_await ctx.bridge().mainSetPeerAlias(id, alias);
    succeeded(r1, "main_set_peer_alias");
    co_return;
  }
  auto r2 = co_await ctx.bridge().mainSetPeerAlias(id, alias);
  if (!succeeded(r2, "main_set_peer_alias")) co_return;
  // The notice confirms the stored alias, so it does not wait for the reload, whose failure is
  // merely logged.
  notice(ctx, "Successful");
  auto r3 = co_await reloadAfterRename(ctx, tab);
  succeeded(r3, "reload");
}

// Finds the current alias, then opens the dialog with it. The address book tab takes the alias
// from the book's record and leaves it empty when the ID is not found. Other tabs ask the core,
// and a failed read opens no dialog.
Task<void> renameAction(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab) {
  QString old;
  if (tab == PeerTabIndex::ab) {
    FFI* ffi = globalFfi(ctx);
    if (ffi == nullptr) co_return;
    if (PeerPtr p = ffi->abModel.find(peer->id)) old = p->alias;
  } else {
    auto alias = co_await ctx.bridge().mainGetPeerOption(peer->id, QStringLiteral("alias"));
    if (!succeeded(alias, "main_get_peer_option")) co_return;
    old = alias.value();
  }
  FFI* ffi = globalFfi(ctx);
  if (ffi == nullptr) co_return;
  // The dialog's callback can run after this coroutine has ended, so it captures the context's
  // address and copies of the values, not references to locals.
  WindowContext* c = &ctx;
  const QString id = peer->id;
  renameDialog(*ffi, old, [c, id, old, tab](const QString& name) {
    // An unchanged name makes no bridge call and shows no notice.
    if (name == old) return;
    spawn(c->tasks(), "rename", applyRename(*c, id, name, tab));
  });
}

// Clears the hash in the personal book before the core forgets the password, so an error in the
// first step leaves the core untouched. A first call that succeeds but yields false is not an
// error and still goes on to the core.
Task<void> forgetPasswordAction(WindowContext& ctx, QString id, PeerTabIndex tab) {
  FFI* ffi = globalFfi(ctx);
  if (ffi == nullptr) co_return;
  auto cleared = co_await ffi->abModel.changePersonalHashPassword(id, QString());
  if (!succeeded(cleared, "changePersonalHashPassword")) co_return;
  auto r4 = co_await ctx.bridge().mainForgetPassword(id);
  if (!succeeded(r4, "main_forget_password")) co_return;
  // True gives the success notice. False gives a red failure notice in the address book tab and
  // nothing in the others, although the core has forgotten the password by then.
  if (cleared.value()) {
    notice(ctx, "Successful");
  } else if (tab == PeerTabIndex::ab) {
    ToastOptions red;
    red.error = true;
    ctx.toasts().showNotice(translate(ctx, QStringLiteral("Failed")), red);
  }
}

Task<void> addFavAction(WindowContext& ctx, QString id) {
  auto favs = co_await ctx.bridge().mainGetFav();
  if (!succeeded(favs, "main_get_fav")) co_return;
  QStringList list = favs.value();
  // The store call takes the list as a whole, so the ID is appended to the list just read. An ID
  // already present skips the store but still reaches the notice.
  if (!list.contains(id)) {
    list.push_back(id);
    auto r5 = co_await ctx.bridge().mainStoreFav(list);
    if (!succeeded(r5, "main_store_fav")) co_return;
  }
  notice(ctx, "Successful");
}

// Removes the first occurrence of `id` from the stored favourites; false
// when a call failed.
Task<bool> removeFav(WindowContext& ctx, QString id, bool& removed) {
  auto favs = co_await ctx.bridge().mainGetFav();
  if (!succeeded(favs, "main_get_fav")) co_return false;
  QStringList list = favs.value();
  // The flag is set before the store, so it can be true although the function returns false;
  // callers check the result first. The reference stays valid because they keep the bool in their
  // own frame while they await.
  removed = list.removeOne(id);
  if (removed) {
    auto stored = co_await ctx.bridge().mainStoreFav(list);
    if (!succeeded(stored, "main_store_fav")) co_return false;
  }
  co_return true;
}

Task<void> rmFavAction(WindowContext& ctx, QString id, bool reload) {
  bool removed = false;
  if (!co_await removeFav(ctx, id, removed)) co_return;
  // The reload is awaited here, so its failure withholds the notice. An ID that was not in the
  // list needs no reload and still gets the notice.
  if (removed && reload) {
    auto r7 = co_await ctx.bridge().mainLoadFavPeers();
    if (!succeeded(r7, "main_load_fav_peers")) co_return;
  }
  notice(ctx, "Successful");
}

// Runs once the delete dialog is confirmed. For recent, favourite and discovered peers a failed
// removal returns early, which skips both the reload and the notice at the end.
Task<void> removePeer(WindowContext& ctx, QString id, PeerTabIndex tab) {
  auto& core = ctx.bridge();
  switch (tab) {
    case PeerTabIndex::recent: {
      auto removed = co_await core.mainRemovePeer(id);
      if (!succeeded(removed, "main_remove_peer")) co_return;
      // The reload is started but not awaited: the notice follows at once, and a failed reload is
      // only logged.
      core.mainLoadRecentPeers().then(
          [](bridge::Outcome<void> r) { succeeded(r, "main_load_recent_peers"); });
      break;
    }
    case PeerTabIndex::fav: {
      bool removed = false;
      if (!co_await removeFav(ctx, id, removed)) co_return;
      // A peer that has left the favourites in the meantime needs no reload, yet still ends in the
      // notice.
      if (removed)
        core.mainLoadFavPeers().then([](bridge::Outcome<void> r) { succeeded(r, "main_load_fav_peers"); });
      break;
    }
    case PeerTabIndex::lan: {
      auto removed = co_await core.mainRemoveDiscovered(id);
      if (!succeeded(removed, "main_remove_discovered")) co_return;
      core.mainLoadLanPeers().then([](bridge::Outcome<void> r) { succeeded(r, "main_load_lan_peers"); });
      break;
    }
    case PeerTabIndex::ab: {
      FFI* ffi = globalFfi(ctx);
      if (ffi == nullptr) co_return;
      // deletePeers takes a list, so the single ID is wrapped. The return after it keeps the
      // address book path away from the notice below.
      QStringList ids;
      ids.push_back(id);
      co_await ffi->abModel.deletePeers(ids);
      co_return;
    }
    case PeerTabIndex::group:
      co_return;
  }
  notice(ctx, "Successful");
}

void deleteAction(WindowContext& ctx, const PeerPtr& peer, PeerTabIndex tab) {
  FFI* ffi = globalFfi(ctx);
  if (ffi == nullptr) return;
  // The alias names the peer if there is one, otherwise the formatted ID does: alias Office gives
  // Delete "Office"?, and ID 123456789 without an alias gives Delete "123 456 789"?.
  const QString name = peer->alias.isEmpty() ? formatID(peer->id) : peer->alias;
  const QString title =
      translate(ctx, QStringLiteral("Delete")) + QStringLiteral(" \"") + name + QStringLiteral("\"?");
  WindowContext* c = &ctx;
  // The callback below is a plain lambda that returns removePeer's task. The ID is passed by value
  // into that coroutine's frame, so the task does not depend on the lambda's captures staying
  // alive.
  const QString id = peer->id;
  deleteConfirmDialog(
      *ffi, [c, id, tab]() -> Task<void> { return removePeer(*c, id, tab); }, title);
}

void existInDialog(WindowContext& ctx, const QString& names) {
  FFI* ffi = globalFfi(ctx);
  if (ffi == nullptr) return;
  WindowContext* c = &ctx;
  // The manager hands the builder a parent and a close function and gets back the widget to show.
  // The dialog only informs, so its result is dropped.
  static_cast<void>(ffi->dialogManager().show<bool>([c, names](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("existInDialog"));
    // OK, submit and cancel share this handler, so each of them closes the dialog with true.
    auto done = [close] { close(true); };
    auto* title = new QLabel(translate(*c, QStringLiteral("Exist in")), dialog);
    title->setTextFormat(Qt::PlainText);
    auto* text = new QLabel(names, dialog);
    text->setObjectName(QStringLiteral("existInText"));
    // Plain text keeps Qt from reading markup in a book name as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QPushButton* ok = dialogButton(*c, QStringLiteral("OK"), done, {}, dialog);
    ok->setObjectName(QStringLiteral("existInOk"));
    CustomAlertDialog::Options o;
    o.title = title;
    o.content = text;
    o.actions = {ok};
    o.onSubmit = done;
    o.onCancel = done;
    dialog->build(std::move(o));
    return dialog;
  }));
}

// A failed read counts as off: the && stops before value() is touched.
Task<bool> readPeerSwitch(WindowContext& ctx, QString id, QString key) {
  auto value = co_await ctx.bridge().mainGetPeerOption(id, key);
  co_return succeeded(value, "main_get_peer_option") && option2bool(key, value.value());
}

// The stored text depends on the key, so the key goes to bool2option here and to option2bool in
// readPeerSwitch. The two conversions must stay a pair.
Task<void> writePeerSwitch(WindowContext& ctx, QString id, QString key, bool on) {
  auto stored = co_await ctx.bridge().mainSetPeerOption(id, key, bool2option(ctx, key, on));
  if (!succeeded(stored, "main_set_peer_option")) co_return;
  notice(ctx, "Successful");
}

// The tag dialog runs this as its submit handler. Without an FFI it ends without changing
// anything.
Task<void> setPeerTags(WindowContext& ctx, QString id, QStringList tags) {
  QStringList ids;
  ids.push_back(id);
  if (FFI* ffi = globalFfi(ctx)) co_await ffi->abModel.changeTagForPeers(ids, tags);
}

Task<void> openPeerMenu(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab, QPoint at) {
  auto entries = co_await buildPeerMenuEntries(ctx, peer, tab);
  // The list is empty when there is no FFI, and then no menu opens.
  if (entries.empty()) co_return;
  MenuConfig config;
  config.accentColor = QColor::fromRgba(kMenuRed);
  config.height = 20;
  config.dividerHeight = 3;
  // The rectangle has no size, so the menu is anchored at a point and not at a widget's area.
  co_await showMenu(ctx, buildMenuItems(ctx, peerPopupEntries(entries), config), QRect(at, QSize(0, 0)), 8);
}

PeerMenuEntry button(QString label, std::function<void()> action) {
  PeerMenuEntry e;
  e.label = std::move(label);
  e.action = std::move(action);
  return e;
}

PeerMenuEntry divider() {
  PeerMenuEntry e;
  e.kind = PeerMenuEntry::Kind::divider;
  return e;
}

// Adds the entries that the tabs share, ending with the relay switch. Windows peers get six;
// Android peers get four, without the administrator terminal and tunnelling; other platforms get
// five, so an empty platform still has tunnelling.
void addHead(WindowContext& ctx, const PeerPtr& peer, PeerTabIndex tab, std::vector<PeerMenuEntry>& out) {
  WindowContext* c = &ctx;
  // The outer lambda captures by reference because it is used only inside addHead. The inner one
  // is stored in the entry and copies what it needs.
  const auto connectEntry = [&](QString label, PeerConnectFlags flags, bool admin) {
    out.push_back(button(std::move(label), [c, peer, tab, flags, admin] {
      // Set before the connection task is spawned, so the variable is in place by the time the
      // session opens.
      if (admin) setEnvTerminalAdmin(*c);
      spawn(c->tasks(), "connectInPeerTab", connectInPeerTab(*c, peer, tab, flags));
    }));
  };
  QString connect = translate(ctx, QStringLiteral("Connect"));
  if (!peer->alias.isEmpty()) connect += u' ' + peer->id;
  connectEntry(connect, {}, false);
  connectEntry(translate(ctx, QStringLiteral("Transfer file")), {.isFileTransfer = true}, false);
  const QString beta = QStringLiteral(" (beta)");
  connectEntry(translate(ctx, QStringLiteral("Terminal")) + beta, {.isTerminal = true}, false);
  if (peer->platform == u"Windows")
    connectEntry(translate(ctx, QStringLiteral("Terminal (Run as administrator)")) + beta,
                 {.isTerminal = true}, true);
  if (peer->platform != u"Android")
    connectEntry(translate(ctx, QStringLiteral("TCP tunneling")), {.isTcpTunneling = true}, false);

  PeerMenuEntry relay;
  relay.kind = PeerMenuEntry::Kind::check;
  relay.label = translate(ctx, QStringLiteral("Always connect via relay"));
  const QString id = peer->id;
  const QString key = QStringLiteral("force-always-relay");
  // The core is asked when the getter is called, not when the entry is built. toFuture adapts the
  // coroutines to the futures that the entry holds.
  relay.getter = [c, id, key] { return toFuture(c->tasks(), readPeerSwitch(*c, id, key)); };
  relay.setter = [c, id, key](bool on) { return toFuture(c->tasks(), writePeerSwitch(*c, id, key, on)); };
  out.push_back(std::move(relay));
}

// reload matters only for a removal, where it tells rmFavAction to refresh the favourites list
// afterwards.
void addFavEntry(WindowContext& ctx, const QString& id, bool isFav, bool reload,
                 std::vector<PeerMenuEntry>& out) {
  WindowContext* c = &ctx;
  if (isFav) {
    PeerMenuEntry e = button(translate(ctx, QStringLiteral("Remove from Favorites")),
                             [c, id, reload] { spawn(c->tasks(), "rmFav", rmFavAction(*c, id, reload)); });
    e.trailing = QStringLiteral("\u2605");
    out.push_back(std::move(e));
  } else {
    PeerMenuEntry e = button(translate(ctx, QStringLiteral("Add to Favorites")),
                             [c, id] { spawn(c->tasks(), "addFav", addFavAction(*c, id)); });
    e.trailing = QStringLiteral("\u2606");
    out.push_back(std::move(e));
  }
}

PeerMenuEntry addToAbEntry(WindowContext& ctx, const PeerPtr& peer) {
  WindowContext* c = &ctx;
  return button(translate(ctx, QStringLiteral("Add to address book")), [c, peer] {
    // The dialog receives its own Peer object, copied at the click, and not the one the card uses.
    if (FFI* ffi = globalFfi(*c)) ffi->settingsDialogs().addPeersToAbDialog({peer->copy()});
  });
}

PeerMenuEntry deleteEntry(WindowContext& ctx, const PeerPtr& peer, PeerTabIndex tab) {
  WindowContext* c = &ctx;
  PeerMenuEntry e =
      button(translate(ctx, QStringLiteral("Delete")), [c, peer, tab] { deleteAction(*c, peer, tab); });
  e.red = true;
  e.trailing = QStringLiteral("\u2716");
  return e;
}

PeerMenuEntry renameEntry(WindowContext& ctx, const PeerPtr& peer, PeerTabIndex tab) {
  WindowContext* c = &ctx;
  return button(translate(ctx, QStringLiteral("Rename")),
                [c, peer, tab] { spawn(c->tasks(), "rename", renameAction(*c, peer, tab)); });
}

PeerMenuEntry forgetEntry(WindowContext& ctx, const QString& id, PeerTabIndex tab) {
  WindowContext* c = &ctx;
  return button(translate(ctx, QStringLiteral("Forget Password")),
                [c, id, tab] { spawn(c->tasks(), "forgetPassword", forgetPasswordAction(*c, id, tab)); });
}

// Whether the id is among the stored favourites (false when the read failed).
Task<bool> isFavourite(WindowContext& ctx, QString id) {
  auto favs = co_await ctx.bridge().mainGetFav();
  if (!succeeded(favs, "main_get_fav")) co_return false;
  co_return favs.value().contains(id);
}

// A failed query counts as no password, which hides the Forget Password entry.
Task<bool> hasPassword(WindowContext& ctx, QString id) {
  auto has = co_await ctx.bridge().mainPeerHasPassword(id);
  if (!succeeded(has, "main_peer_has_password")) co_return false;
  co_return has.value();
}

void addAddressBookEntries(WindowContext& ctx, FFI& ffi, const PeerPtr& peer,
                           std::vector<PeerMenuEntry>& out) {
  WindowContext* c = &ctx;
  AbModel& ab = ffi.abModel;
  // This function has no suspension point, so the reference and the writable flag describe the
  // same current book down to the last entry.
  const BaseAb& book = ab.current();
  const bool writable = book.canWrite();
  const QString id = peer->id;
  if (writable) {
    out.push_back(divider());
    out.push_back(renameEntry(ctx, peer, PeerTabIndex::ab));
    // Forgetting needs a personal book and a stored hash. Shared books get the shared password
    // entry instead, worded by whether the peer already has a password.
    if (book.isPersonal() && !peer->hash.isEmpty()) out.push_back(forgetEntry(ctx, id, PeerTabIndex::ab));
    if (!book.isPersonal()) {
      const QString label = translate(ctx, peer->password.isEmpty() ? QStringLiteral("Set shared password")
                                                                    : QStringLiteral("Change Password"));
      out.push_back(button(label, [c, peer] {
        if (FFI* f = globalFfi(*c))
          f->settingsDialogs().setSharedAbPasswordDialog(f->abModel.current().name(), peer);
      }));
    }
    if (!book.tags.get().isEmpty()) {
      out.push_back(button(translate(ctx, QStringLiteral("Edit Tag")), [c, id] {
        FFI* f = globalFfi(*c);
        if (f == nullptr) return;
        // The dialog starts from the peer's tags at the time of the click, and gets setPeerTags'
        // task back when it submits.
        f->settingsDialogs().editAbTagDialog(f->abModel.getPeerTags(id), [c, id](const QStringList& tags) {
          return setPeerTags(*c, id, tags);
        });
      }));
    }
    out.push_back(button(translate(ctx, QStringLiteral("Edit note")), [c, id] {
      if (FFI* f = globalFfi(*c)) f->settingsDialogs().editAbPeerNoteDialog(id);
    }));
  }
  // In the address book tab the current book is no target for its own peer. With Team current and
  // the sole writable book the list becomes empty and the entry is left out; with a second
  // writable book, Other, it stays.
  QStringList others = ab.addressBooksCanWrite();
  if (ffi.peerTabModel.currentTab() == static_cast<int>(PeerTabIndex::ab))
    others.removeAll(ab.currentName.get());
  if (!others.isEmpty()) out.push_back(addToAbEntry(ctx, peer));
  // The names are joined now and stored in the action, so the dialog shows the books as they were
  // when the menu was built.
  const QString names = ab.idExistIn(id).join(QStringLiteral(", "));
  out.push_back(button(translate(ctx, QStringLiteral("Exist in")), [c, names] { existInDialog(*c, names); }));
  if (writable) {
    out.push_back(divider());
    out.push_back(deleteEntry(ctx, peer, PeerTabIndex::ab));
  }
}

}  // namespace

// Chooses alias and password by tab, then opens the session. Outside the address book tab the
// password stays empty and is not marked as shared.
Task<void> connectInPeerTab(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab, PeerConnectFlags flags) {
  ConnectOptions options;
  options.isFileTransfer = flags.isFileTransfer;
  options.isTerminal = flags.isTerminal;
  options.isTcpTunneling = flags.isTcpTunneling;
  QString password;
  bool shared = false;
  if (tab == PeerTabIndex::ab) {
    // The book's alias goes to the core only if the core has none: a stored Desk stays, an empty
    // one becomes Office. A failed read or write ends the action before it connects.
    if (!peer->alias.isEmpty()) {
      auto kept = co_await ctx.bridge().mainGetPeerOption(peer->id, QStringLiteral("alias"));
      if (!succeeded(kept, "main_get_peer_option")) co_return;
      if (kept.value().isEmpty()) {
        auto r10 = co_await ctx.bridge().mainSetPeerAlias(peer->id, peer->alias);
        if (!succeeded(r10, "main_set_peer_alias")) co_return;
      }
    }
    FFI* ffi = globalFfi(ctx);
    if (ffi == nullptr) co_return;
    // In a shared book the peer's own password wins over the book's default: pw with default dflt
    // sends pw, and no peer password sends dflt. With neither, the password stays empty and
    // unshared. A personal book's password is not passed on.
    if (!ffi->abModel.current().isPersonal()) {
      if (!peer->password.isEmpty()) {
        password = peer->password;
        shared = true;
      } else if (auto fallback = ffi->abModel.getdefaultSharedPassword()) {
        password = *fallback;
        shared = true;
      }
    }
  }
  options.password = password;
  options.isSharedPassword = shared;
  SessionOpener* opener = sessionOpener(ctx);
  if (opener == nullptr) {
    ZLOG_DEBUG(kCardLog, "connectInPeerTab: no session opener");
    co_return;
  }
  auto r11 = co_await connect(ctx, *opener, peer->id, options);
  succeeded(r11, "connect");
}

// Gives either a complete menu or an empty list. When the FFI is missing, a fresh vector is
// returned in place of the head entries already added.
Task<std::vector<PeerMenuEntry>> buildPeerMenuEntries(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab) {
  std::vector<PeerMenuEntry> out;
  addHead(ctx, peer, tab, out);
  const QString id = peer->id;
  WindowContext* c = &ctx;
  switch (tab) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav: {
      const bool recent = tab == PeerTabIndex::recent;
      // A card in the favourites tab counts as a favourite without asking the core; a recent card
      // is looked up.
      bool fav = true;
      if (recent) fav = co_await isFavourite(ctx, id);
      const bool has = co_await hasPassword(ctx, id);
      FFI* ffi = globalFfi(ctx);
      if (ffi == nullptr) co_return std::vector<PeerMenuEntry>{};
      out.push_back(divider());
      out.push_back(renameEntry(ctx, peer, tab));
      if (has) out.push_back(forgetEntry(ctx, id, tab));
      // The negated flag asks for a reload from the favourites tab alone, since a removal there
      // changes the list on display.
      addFavEntry(ctx, id, fav, !recent, out);
      if (signedIn(*ffi)) out.push_back(addToAbEntry(ctx, peer));
      out.push_back(divider());
      out.push_back(deleteEntry(ctx, peer, tab));
      break;
    }
    case PeerTabIndex::lan: {
      const bool fav = co_await isFavourite(ctx, id);
      FFI* ffi = globalFfi(ctx);
      if (ffi == nullptr) co_return std::vector<PeerMenuEntry>{};
      // Discovered peers offer neither rename nor forget password. The wake call is not awaited,
      // and its failure is only logged.
      out.push_back(button(translate(ctx, QStringLiteral("WOL")), [c, id] {
        c->bridge().mainWol(id).then([](bridge::Outcome<void> r) { succeeded(r, "main_wol"); });
      }));
      addFavEntry(ctx, id, fav, false, out);
      if (signedIn(*ffi)) out.push_back(addToAbEntry(ctx, peer));
      out.push_back(divider());
      out.push_back(deleteEntry(ctx, peer, tab));
      break;
    }
    case PeerTabIndex::ab: {
      FFI* ffi = globalFfi(ctx);
      if (ffi == nullptr) co_return std::vector<PeerMenuEntry>{};
      addAddressBookEntries(ctx, *ffi, peer, out);
      break;
    }
    case PeerTabIndex::group: {
      FFI* ffi = globalFfi(ctx);
      if (ffi == nullptr) co_return std::vector<PeerMenuEntry>{};
      if (signedIn(*ffi)) out.push_back(addToAbEntry(ctx, peer));
      break;
    }
  }
  co_return out;
}

std::vector<std::shared_ptr<MenuEntryBase>> peerPopupEntries(const std::vector<PeerMenuEntry>& entries) {
  const QMargins padding(12, 0, 3, 0);
  std::vector<std::shared_ptr<MenuEntryBase>> out;
  for (const PeerMenuEntry& e : entries) {
    switch (e.kind) {
      case PeerMenuEntry::Kind::divider:
        out.push_back(std::make_shared<MenuEntryDivider>());
        break;
      case PeerMenuEntry::Kind::check:
        out.push_back(MenuEntrySwitch::make(e.getter, e.setter, e.label, true, {}, padding));
        break;
      case PeerMenuEntry::Kind::button: {
        const QString label = e.label;
        const QString trailing = e.trailing;
        const bool red = e.red;
        // The builder can run after the entry list is gone, so it copies the label, the mark and
        // the colour flag. The widgets it makes are owned through their Qt parents.
        auto build = [label, trailing, red](const MenuTextStyle& style, QWidget* parent) -> QWidget* {
          auto* row = new QWidget(parent);
          auto* layout = new QHBoxLayout(row);
          layout->setContentsMargins(0, 0, 0, 0);
          auto* text = new QLabel(label, row);
          text->setObjectName(QStringLiteral("peerMenuLabel"));
          text->setTextFormat(Qt::PlainText);
          QPalette p = text->palette();
          p.setColor(QPalette::WindowText, red ? QColor::fromRgba(kMenuRed) : style.colour);
          text->setPalette(p);
          QFont font = text->font();
          font.setPixelSize(style.size);
          text->setFont(font);
          // The stretch of 1 gives the label the spare width and pushes the trailing mark to the
          // far edge.
          layout->addWidget(text, 1);
          if (!trailing.isEmpty()) {
            auto* icon = new QLabel(trailing, row);
            icon->setTextFormat(Qt::PlainText);
            // The mark shares the label's palette and font, so it turns red together with the
            // text.
            icon->setPalette(p);
            icon->setFont(font);
            layout->addWidget(icon);
          }
          return row;
        };
        out.push_back(std::make_shared<MenuEntryButton>(build, e.action, padding, true));
        break;
      }
    }
  }
  return out;
}

// The future finishes with openPeerMenu, and so after the awaited showMenu call has ended.
bridge::Future<void> showPeerMenu(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab, QPoint globalPos) {
  return toFuture(ctx.tasks(), openPeerMenu(ctx, std::move(peer), tab, globalPos));
}

}  // namespace ui
