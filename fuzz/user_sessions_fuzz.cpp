// The remote computer's user-session list as the core sends it: any text
// either gives no dialog or the list in order, and a list only when every
// item of a JSON array has text "sid" and "name".

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <QString>

#include "ui/models/session_dialog_forms.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString why;
  const auto list = ui::parseUserSessions(text, &why);
  check(list.has_value() == why.isEmpty());
  if (!list) return 0;
  const QByteArray bytes = text.toUtf8();
  const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  check(doc.is_array() && !doc.empty() && doc.size() == list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    check(doc[i].is_object() && doc[i]["sid"].is_string() && doc[i]["name"].is_string());
    check((*list)[i].sid == QString::fromStdString(doc[i]["sid"].get<std::string>()));
    check((*list)[i].name == QString::fromStdString(doc[i]["name"].get<std::string>()));
  }
  return 0;
}
