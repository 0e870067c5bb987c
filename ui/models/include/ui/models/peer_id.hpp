#pragma once
// Peer IDs shown grouped in threes from the right and used without blanks.
// IDs that are not integers (aliases, addresses) pass through unchanged.

#include <QString>

#include "ui/models/text_field.hpp"

namespace ui {

// The grouped form: "123456789" gives "123 456 789"; a relay marker ("\r"
// or "/r" at the end) is set aside and appended again.
QString formatID(const QString& id);
// `id` with every blank (" ") removed.
QString trimID(const QString& id);

// The home page's ID field: the text is kept grouped.
class IDTextEditingController : public TextFieldModel {
 public:
  QString id() const { return trimID(text()); }
  void setId(const QString& id) { setText(formatID(id)); }
};

// Regroups the text while the user types, keeping the caret at the same
// distance from the end of the text.
class IDTextInputFormatter {
 public:
  TextFieldValue formatEditUpdate(const TextFieldValue& oldValue, const TextFieldValue& newValue) const;
};

}  // namespace ui
