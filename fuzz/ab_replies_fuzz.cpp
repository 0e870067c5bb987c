// Replies of the address-book and device-group requests. The first byte
// picks the reader: a page into each list reader (groups, users, peers,
// shared profiles, book peers), the tags list, the legacy document, or a
// change reply. Nothing may crash, and a list stays whole or keeps the
// items read before the failure, each index equal to its list.

#include <QCoreApplication>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ui/models/ab_model.hpp"
#include "ui/models/zyks.hpp"

namespace {

void abRepliesCheck(bool ok) {
  if (!ok) std::abort();
}

// Reads every item of the page's "data" with `read` when "total" is there.
template <class Read>
void abRepliesPage(const QString& body, Read read) {
  auto obj = ui::jsonDecodeRespMap(body, 200);
  if (!obj.ok()) return;
  if (!obj->contains("total") || !ui::jsonInteger(*obj, "total")) return;
  auto data = obj->find("data");
  if (data == obj->end() || !data->is_array()) return;
  for (const auto& item : *data) {
    if (!read(item)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString body =
      QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  switch (data[0] % 8) {
    case 0:
      abRepliesPage(body, [](const ui::Json& item) { return ui::DeviceGroupPayload::fromJson(item).ok(); });
      break;
    case 1:
      abRepliesPage(body, [](const ui::Json& item) { return ui::UserPayload::fromJson(item).ok(); });
      break;
    case 2:
      abRepliesPage(body, [](const ui::Json& item) {
        auto p = ui::PeerPayload::fromJson(item);
        if (p.ok()) abRepliesCheck(p->toPeer() != nullptr);
        return p.ok();
      });
      break;
    case 3:
      abRepliesPage(body, [](const ui::Json& item) { return ui::AbProfile::fromJson(item).ok(); });
      break;
    case 4:
      abRepliesPage(body, [](const ui::Json& item) { return ui::Peer::fromJson(item).ok(); });
      break;
    case 5: {
      auto list = ui::jsonDecodeRespList(body, 200);
      if (!list.ok()) break;
      for (const auto& item : *list) {
        if (!ui::AbTag::fromJson(item).ok()) break;
      }
      break;
    }
    case 6: {
      // The legacy document: the lists and colours stay consistent.
      auto doc = ui::readJson(body.toStdString(), ui::kMaxAbReplyBytes);
      if (!doc.ok()) break;
      auto book = std::make_shared<ui::LegacyAb>();
      static_cast<void>(book->deserialize(*doc));
      for (const auto& tag : book->tags.get()) abRepliesCheck(book->tagColors.get().contains(tag));
      for (const auto& p : book->peers.get()) abRepliesCheck(p != nullptr);
      const ui::Json again = book->serialize();
      abRepliesCheck(again.is_object() && again["peers"].size() == book->peers.get().size());
      break;
    }
    default: {
      const int status = size > 1 ? 200 + data[1] % 4 * 100 : 200;
      const QString text = ui::jsonDecodeActionResp(body, status);
      abRepliesCheck(text.isEmpty() == (status == 200 && body.isEmpty()));
      break;
    }
  }
  return 0;
}
