#pragma once
// The model of an editable text field: its text, selection and composing
// range, in UTF-16 units. Views bind a QLineEdit to it; rules that reshape
// typed text act on it without a widget.

#include <QString>

namespace ui {

struct TextRange {
  int start = -1;  // -1: none
  int end = -1;
  bool isValid() const { return start >= 0 && end >= 0; }
  bool isCollapsed() const { return start == end; }
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct TextSelection {
  int base = -1;    // where the selection was started
  int extent = -1;  // where the caret is
  static TextSelection collapsed(int at) { return {at, at}; }
  int start() const { return base < extent ? base : extent; }
  int end() const { return base < extent ? extent : base; }
  bool isValid() const { return base >= 0 && extent >= 0; }
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

struct TextFieldValue {
  QString text;
  TextSelection selection;
  TextRange composing;
  friend bool operator==(const TextFieldValue&, const TextFieldValue&) = default;
};

// A text field's value that notifies when it changes.
class TextFieldModel {
 public:
  virtual ~TextFieldModel() = default;
  const TextFieldValue& value() const { return value_; }
  virtual void setValue(TextFieldValue value) { value_ = std::move(value); }
  const QString& text() const { return value_.text; }
  // Sets the text with the caret at its end, no composing range.
  void setText(const QString& text) {
    setValue({text, TextSelection::collapsed(static_cast<int>(text.size())), {}});
  }

 private:
  TextFieldValue value_;
};

// Sets the field's text with no selection and no composing range; when the
// field had a non-empty valid selection before, the whole new text is
// selected afterwards.
void updateTextAndPreserveSelection(TextFieldModel& field, const QString& text);

}  // namespace ui
