#include "ui/core/redact.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/redact.hpp>

#include "ui/core/link_text.hpp"

#include <algorithm>
#include <cctype>

namespace ui {
namespace {

constexpr std::string_view kMask = "***";
// Texts nested inside texts are redacted this deep; deeper ones are masked
// whole, so a crafted value cannot make redaction recurse without end.
constexpr int kMaxTextNesting = 4;
// A JSON text inside a value is looked into up to this size; a larger one
// is masked whole.
constexpr std::size_t kMaxInnerJsonBytes = std::size_t{1} << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string redactText(std::string_view text, int nesting);

Json redactValue(const Json& value, int nesting) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = isSecretName(it.key()) ? Json(kMask) : redactValue(it.value(), nesting);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(redactValue(v, nesting));
    return out;
  }
  if (value.is_string()) return Json(redactText(value.get_ref<const std::string&>(), nesting + 1));
  return value;
}

// A query name is judged as written and as the link reader reads it
// (percent-decoded, in lower case), so "pass%77ord=x" is masked as the reader
// takes it for "password".
bool isSecretQueryName(std::string_view rawName) {
  if (isSecretName(rawName)) return true;
  // Plain ASCII reads the same both ways; escapes and other letters, which
  // the reader lower-cases by Qt's rules, may not.
  const bool plainAscii = std::all_of(rawName.begin(), rawName.end(), [](char c) {
    return c != '%' && static_cast<unsigned char>(c) < 0x80;
  });
  if (plainAscii) return false;
  const QString decoded =
      linkQueryName(QString::fromUtf8(rawName.data(), static_cast<qsizetype>(rawName.size())));
  return isSecretName(decoded.toStdString());
}

// Masks the values of secret names in a query ("a=1&password=x#f").
std::string redactQuery(std::string_view query) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find_first_of("&;#", pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSecretQueryName(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1)).append(kMask);
    } else {
      out.append(pair);
    }
    if (end == query.size()) break;
    if (query[end] == '#') {
      out.append(query.substr(end));
      break;
    }
    out.push_back(query[end]);
    pos = end + 1;
  }
  return out;
}

std::string redactText(std::string_view text, int nesting) {
  if (nesting > kMaxTextNesting) return std::string(kMask);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
    auto parsed = readJson(text, kMaxInnerJsonBytes);
    if (parsed.ok()) return writeJson(redactValue(*parsed, nesting));
    if (text.size() > kMaxInnerJsonBytes) return std::string(kMask);
  }
  std::string out = zyk_common::redact_url_user_info(text);
  const std::size_t q = out.find('?');
  if (q == std::string::npos) return out;
  return out.substr(0, q + 1) + redactQuery(std::string_view(out).substr(q + 1));
}

}  // namespace

bool isSecretName(std::string_view name) {
  const std::string n = lower(name);
  return n == "switch_uuid" || n == "hash" || n == "authorization" || n == "tfacode" ||
         n == "verificationcode" || n == "secret" || n.find("password") != std::string::npos ||
         n.find("token") != std::string::npos;
}

Json redactForLog(const Json& value) { return redactValue(value, 0); }

std::string redactForLog(std::string_view text) { return redactText(text, 0); }

QString redactForLog(const QString& text) {
  return QString::fromStdString(redactText(text.toStdString(), 0));
}

std::vector<std::string> redactForLog(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool maskNext = false;
  for (const auto& a : args) {
    if (maskNext) {
      out.emplace_back(kMask);
      maskNext = false;
      continue;
    }
    maskNext = a == "--password" || a == "--switch_uuid";
    out.push_back(redactText(a, 0));
  }
  return out;
}

QStringList redactForLog(const QStringList& args) {
  std::vector<std::string> in;
  in.reserve(static_cast<std::size_t>(args.size()));
  for (const auto& a : args) in.push_back(a.toStdString());
  QStringList out;
  for (const auto& a : redactForLog(in)) out.push_back(QString::fromStdString(a));
  return out;
}

}  // namespace ui
