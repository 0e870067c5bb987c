/*
 * Decodes percent escapes in link text and lowercases query names. Decoding works on UTF-8 bytes,
 * since one character may span several escapes: %C3%A9 becomes one letter.
 */
#include "ui/core/link_text.hpp"

#include <zyk_common/utf8.hpp>

#include <string>

namespace ui {
namespace {

int linkTextHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QString percentDecode(const QString& text) {
  if (!text.contains(u'%')) return text;
  const QByteArray utf8 = text.toUtf8();
  std::string out;
  out.reserve(static_cast<std::size_t>(utf8.size()));
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    // A percent sign without two hex digits after it is kept as it stands.
    if (c == '%' && i + 2 < utf8.size()) {
      const int hi = linkTextHexValue(utf8[i + 1]);
      const int lo = linkTextHexValue(utf8[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  // Escapes can spell bytes that are not UTF-8, such as %FF; the whole text then stays undecoded.
  if (!zyk_common::is_valid_utf8(out)) return text;
  return QString::fromStdString(out);
}

QString linkQueryName(const QString& rawName) { return percentDecode(rawName).toLower(); }

}  // namespace ui
