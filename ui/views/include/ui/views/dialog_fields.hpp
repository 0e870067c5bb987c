#pragma once
// The text-entry controls of dialogs: a labelled text field, a password
// field with its eye button, and the six-character code fields that call
// their ready action by themselves. The text lives in a
// `DialogTextController` that the dialog owns and reads when it submits.
//
// Focus: a shown field whose dialog has no focused child takes the focus;
// the password field (with its flag) and the code fields ask again 50 ms
// after they are first shown. A field going away cancels its timers and
// gives the focus up.

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QValidator>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/dialog_text_controller.hpp"

class QHBoxLayout;
class QVBoxLayout;

namespace ui {

class WindowContext;

class DialogTextField : public QWidget {
 public:
  struct Options {
    QString title{};
    std::optional<QString> errorText{};
    std::optional<QString> hintText{};
    std::optional<QString> helperText{};
    QIcon prefixIcon{};
    QToolButton* suffixButton = nullptr;  // taken over
    bool obscureText = false;
    Qt::InputMethodHints inputHints = Qt::ImhNone;
    QValidator* inputFilter = nullptr;  // taken over; applied to every edit
    std::optional<int> maxLength{};
  };

  DialogTextField(DialogTextController& controller, Options options, QWidget* parent = nullptr);
  ~DialogTextField() override;

  void setErrorText(const std::optional<QString>& text);
  void setObscureText(bool on);
  QLineEdit* edit() const { return edit_; }
  QLabel* caption() const { return caption_; }
  // The error and helper texts, made (hidden and empty) on first use.
  QLabel* errorLabel();
  QLabel* helperLabel();
  // The icon the edit paints at its start (none: no room kept for one).
  QIcon prefixIcon() const;
  void setPrefixIcon(const QIcon& icon);

 protected:
  void showEvent(QShowEvent* event) override;
  // Places `button` (taken over) at the right of the edit.
  void addSuffixButton(QToolButton* button);

 private:
  void syncFromController();

  DialogTextController& controller_;
  QVBoxLayout* layout_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QLabel* caption_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QLabel* helper_ = nullptr;
  QLabel* error_ = nullptr;
  Subscription listener_;
  bool syncing_ = false;
};

// A text field for a password: the lock at the start of its edit, the
// text hidden until the eye button beside it shows it.
class PasswordField : public DialogTextField {
 public:
  struct Options {
    bool autoFocus = false;
    std::optional<QString> hintText{};  // default "Enter your password"
    std::optional<QString> errorText{};
    std::optional<QString> title{};     // default "Password"
  };
  PasswordField(WindowContext& ctx, DialogTextController& controller, Options options, QWidget* parent = nullptr);
  ~PasswordField() override;

  bool passwordVisible() const { return visible_; }
  DialogTextField* field() { return this; }
  QToolButton* eyeButton() const { return eye_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void toggle();

  WindowContext& ctx_;
  QToolButton* eye_ = nullptr;
  bool autoFocus_ = false;
  bool visible_ = false;
  bool shownOnce_ = false;
  TimerId focusTimer_ = 0;
};

// The common base of the code fields: trims every change, calls the
// change handler only when the trimmed text differs from the last one, and
// shows the dialog's error text over its own error cell.
class ValidationField : public QWidget {
 public:
  ~ValidationField() override;
  virtual bool isReady() const = 0;
  // The dialog's error text; while set it hides the field's own message.
  void setDialogError(const std::optional<QString>& text);
  const std::optional<QString>& errorCell() const { return errorCell_; }
  DialogTextField* field() const { return field_; }

 protected:
  ValidationField(WindowContext& ctx, DialogTextController& controller, QWidget* parent);
  void build(DialogTextField::Options options);
  // Runs on a change of the trimmed text.
  virtual void onChanged() = 0;
  void setErrorCell(std::optional<QString> text);
  void showEvent(QShowEvent* event) override;

  WindowContext& ctx_;
  DialogTextController& controller_;

 private:
  void refreshError();

  DialogTextField* field_ = nullptr;
  std::optional<QString> errorCell_;
  std::optional<QString> dialogError_;
  QString lastSeen_;
  Subscription listener_;
  bool shownOnce_ = false;
  TimerId focusTimer_ = 0;
};

// Drops every character but "0"-"9" from each edit, pastes included.
class DigitsOnlyValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

class Dialog2FaField final : public ValidationField {
 public:
  struct Options {
    std::optional<QString> title{};  // default "2FA code"
    std::optional<QString> errorText{};
    std::function<void()> readyCallback{};
  };
  Dialog2FaField(WindowContext& ctx, DialogTextController& controller, std::function<void()> onChanged,
                 Options options, QWidget* parent = nullptr);
  bool isAllDigits() const;
  bool isReady() const override;

 protected:
  void onChanged() override;

 private:
  std::function<void()> changed_;
  std::function<void()> ready_;
  QString lengthMessage_;
};

class DialogEmailCodeField final : public ValidationField {
 public:
  DialogEmailCodeField(WindowContext& ctx, DialogTextController& controller, std::optional<QString> errorText,
                       std::function<void()> onChanged, std::function<void()> onReady, QWidget* parent = nullptr);
  bool isReady() const override;

 protected:
  void onChanged() override;

 private:
  std::function<void()> changed_;
  std::function<void()> ready_;
  QString lengthMessage_;
};

}  // namespace ui
