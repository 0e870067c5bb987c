/*
 * Groups numeric ids in threes for display and keeps the caret in place while one is typed. Spaces
 * are stripped before grouping, so already grouped text comes out the same.
 */
#include "ui/models/peer_id.hpp"

#include <algorithm>

#include "ui/core/json.hpp"

namespace ui {

QString formatID(const QString& id) {
  QString s = trimID(id);
  QString marker;
  if (s.endsWith(QStringLiteral("\\r")) || s.endsWith(QStringLiteral("/r"))) {
    marker = s.right(2);
    s.chop(2);
  }
  // Text that does not parse as an integer goes back exactly as given, spaces and marker included.
  if (!parseInteger(s.toStdString())) return id;
  if (s.size() <= 3) return s + marker;
  // The first group takes the remainder: 10 digits split as 1, 3, 3, 3, and 9 digits as 3, 3, 3.
  const qsizetype lead = s.size() % 3 == 0 ? 3 : s.size() % 3;
  QString out = s.left(lead);
  for (qsizetype i = lead; i < s.size(); i += 3) {
    out += QLatin1Char(' ');
    out += s.mid(i, 3);
  }
  return out + marker;
}

QString trimID(const QString& id) {
  QString out = id;
  out.remove(QLatin1Char(' '));
  return out;
}

TextFieldValue IDTextInputFormatter::formatEditUpdate(const TextFieldValue& oldValue,
                                                      const TextFieldValue& newValue) const {
  if (newValue.text.isEmpty()) {
    TextFieldValue v = newValue;
    v.text.clear();
    return v;
  }
  if (newValue.text == oldValue.text) return newValue;
  const QString text = formatID(newValue.text);
  // Going from 12 to 13 units moves a caret at 6 to 7; a negative result is clamped to 0 below.
  const int caret =
      static_cast<int>(text.size()) + newValue.selection.extent - static_cast<int>(newValue.text.size());
  return TextFieldValue{text, TextSelection::collapsed(std::max(caret, 0)), newValue.composing};
}

void updateTextAndPreserveSelection(TextFieldModel& field, const QString& text) {
  const TextSelection before = field.value().selection;
  const bool hadSelection = before.isValid() && before.start() < before.end();
  TextFieldValue v{text, {}, {}};
  if (hadSelection) v.selection = TextSelection{0, static_cast<int>(text.size())};
  field.setValue(std::move(v));
}

}  // namespace ui
