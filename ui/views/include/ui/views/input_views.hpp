#pragma once
// Views over the input rules: the password-strength bars and the adapter
// that keeps a QLineEdit's peer ID grouped while the user types.

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>

#include "ui/core/observable.hpp"
#include "ui/models/input_rules.hpp"
#include "ui/models/peer_id.hpp"

namespace ui {

// Three bars of equal width, 8 high, then the word: what
// PasswordStrengthIndicator::view() says, redrawn on every change of the
// password. The indicator must outlive the view.
class PasswordStrengthView final : public QWidget {
 public:
  explicit PasswordStrengthView(const PasswordStrengthIndicator& indicator, QWidget* parent = nullptr);

  QColor barColor(int i) const;
  QString word() const;
  bool wordVisible() const;

 private:
  void redraw();

  const PasswordStrengthIndicator& indicator_;
  std::array<QFrame*, 3> bars_{};
  QLabel* word_ = nullptr;
  QWidget* gap_ = nullptr;
  Subscription sub_;
};

// Regroups the ID in `edit` on every edit by the user (formatEditUpdate),
// keeping the caret at its distance from the end; when a controller is
// given it follows the field's value. Lives as a child of the field.
class IdFieldAdapter final : public QObject {
 public:
  explicit IdFieldAdapter(QLineEdit* edit, IDTextEditingController* controller = nullptr);

 private:
  void onEdited(const QString& text);

  QPointer<QLineEdit> edit_;
  IDTextEditingController* controller_;
  IDTextInputFormatter formatter_;
  TextFieldValue last_;
};

}  // namespace ui
