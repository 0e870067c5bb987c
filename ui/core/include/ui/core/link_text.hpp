#pragma once
// How a link's query names are read. The link reader matches members by
// `linkQueryName`, and log redaction decides by the same name, so a member
// the reader takes as a password is always masked, however it was spelt.

#include <QString>

namespace ui {

// "%XX" escapes decoded; a malformed escape, or a result that is not UTF-8,
// keeps the text as written. "+" stays "+".
QString percentDecode(const QString& text);

// A query member's name as the link reader compares it: percent-decoded,
// then in lower case.
QString linkQueryName(const QString& rawName);

}  // namespace ui
