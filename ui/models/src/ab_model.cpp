#include "ui/models/ab_model.hpp"

#include <nlohmann/json.hpp>

#include <QColor>

#include <algorithm>

#include "bridge/platform_ffi.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/formatting.hpp"

namespace ui {
namespace {

const QString kAbListenerKey = QStringLiteral("AllPeersLoader");

}  // namespace

AbModel::AbModel(WindowContext& ctx) : ctx_(ctx) {
  auto opt = ctx_.bridge().mainGetLocalOption(QStringLiteral("filter-ab-by-intersection"));
  filterByIntersection.set(opt.ok() && *opt == QStringLiteral("Y"));
  peersModel_ = std::make_unique<Peers>(ctx_, QStringLiteral("address book peer"),
                                        QStringLiteral("load_address_book_peers"),
                                        [this]() -> std::optional<PeerList> { return currentAbPeers(); });
}

AbModel::~AbModel() = default;

void AbModel::addBook(std::shared_ptr<BaseAb> book) {
  const QString name = book->name();
  for (auto& [key, held] : addressbooks) {
    if (key == name) {
      held = std::move(book);
      return;
    }
  }
  addressbooks.emplace_back(name, std::move(book));
}

const BaseAb& AbModel::current() const {
  for (const auto& [key, book] : addressbooks) {
    if (key == currentName.get()) return *book;
  }
  return dummyAb;
}

BaseAb& AbModel::current() { return const_cast<BaseAb&>(std::as_const(*this).current()); }

PeerList AbModel::allPeers() const {
  PeerList out;
  for (const auto& [key, book] : addressbooks) {
    for (const auto& p : book->peers.get()) out.push_back(p->copy());
  }
  return out;
}

PeerPtr AbModel::find(const QString& id) const {
  for (const auto& p : currentAbPeers()) {
    if (p->id == id) return p;
  }
  return nullptr;
}

QStringList AbModel::getPeerTags(const QString& id) const {
  auto p = find(id);
  return p ? p->tags : QStringList();
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList out;
  for (const auto& [key, book] : addressbooks) {
    const auto& peers = book->peers.get();
    if (std::any_of(peers.begin(), peers.end(), [&](const PeerPtr& p) { return p->id == id; }))
      out.push_back(key);
  }
  return out;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList out;
  for (const auto& [key, book] : addressbooks) {
    if (book->isPersonal()) {
      out.push_back(key);
    } else if (const auto* ab = dynamic_cast<const Ab*>(book.get())) {
      if (ab->profile.rule == static_cast<int>(ShareRule::readWrite) ||
          ab->profile.rule == static_cast<int>(ShareRule::fullControl)) {
        out.push_back(key);
      }
    }
  }
  return out;
}

uint32_t AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == kUntaggedTag) return 0xFFD71920u;
  const auto& colors = current().tagColors;
  if (auto it = colors.find(tag); it != colors.end()) return it->second;
  std::vector<uint32_t> existing;
  existing.reserve(colors.size());
  for (const auto& [name, argb] : colors) existing.push_back(argb);
  return str2color2(tag, existing).rgba();
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
  const auto* ab = dynamic_cast<const Ab*>(&current());
  if (ab == nullptr || ab->personal || !ab->profile.info || !ab->profile.info->is_object())
    return std::nullopt;
  auto it = ab->profile.info->find("password");
  if (it == ab->profile.info->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return QString::fromStdString(it->get<std::string>());
}

void AbModel::addPeerUpdateListener(std::function<void()> fn) {
  for (auto& [key, held] : peerUpdateListeners) {
    if (key == kAbListenerKey) {
      held = std::move(fn);
      return;
    }
  }
  peerUpdateListeners.emplace_back(kAbListenerKey, std::move(fn));
}

void AbModel::removePeerUpdateListener() {
  std::erase_if(peerUpdateListeners, [](const auto& e) { return e.first == kAbListenerKey; });
}

void AbModel::callbackPeerUpdate() {
  // A copy: a listener may remove itself.
  const auto listeners = peerUpdateListeners;
  for (const auto& [key, fn] : listeners) {
    if (fn) fn();
  }
}

void AbModel::currentPeersChanged() {
  static_cast<void>(ctx_.platformFFI().tryHandle(Json{{"name", "load_address_book_peers"}}));
  callbackPeerUpdate();
}

bridge::Future<void> AbModel::loadCache() {
  record("loadCache");
  return bridge::Future<void>::ready({});
}

bridge::Future<bool> AbModel::changePersonalHashPassword(const QString&, const QString&) {
  record("changePersonalHashPassword");
  return bridge::Future<bool>::ready(true);
}

bridge::Future<void> AbModel::pullAb(std::optional<ForcePullAb> force, bool) {
  if (!force) return recordedCompletion("pullAb");
  return recordedCompletion(*force == ForcePullAb::listAndCurrent ? "pullAb(listAndCurrent)" : "pullAb(current)");
}

bridge::Future<void> AbModel::reset() { return recordedCompletion("reset"); }

}  // namespace ui
