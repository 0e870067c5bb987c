#pragma once
// The text of a dialog's field: a text field model that tells when its value
// changes. The dialog owns it and reads it when it submits; the field's
// view binds to it.

#include <utility>

#include "ui/core/observable.hpp"
#include "ui/models/text_field.hpp"

namespace ui {

class DialogTextController : public TextFieldModel {
 public:
  void setValue(TextFieldValue value) override {
    if (value == this->value()) return;
    TextFieldModel::setValue(std::move(value));
    changed_.notify();
  }
  const Notifier& changed() const { return changed_; }

 private:
  Notifier changed_;
};

}  // namespace ui
