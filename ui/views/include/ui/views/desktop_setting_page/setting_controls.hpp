#pragma once
// The controls every settings page is built from: the option check box,
// the titled card, the radio row, the action button, the labelled sub-row
// and the set-permanent-password sub-button. Every text passes through
// `translate`; the rules live in ui/models (setting_controls.hpp).

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/models/desktop_setting_page/setting_controls.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace ui {

class WindowContext;

namespace settings {

// The colour of a disabled control's text: the window text at 60 %;
// nothing (the default colour) while enabled.
std::optional<QColor> settingsDisabledTextColor(const QWidget* w, bool enabled);
// Paints `label` by the rule above.
void paintSettingsLabel(QLabel* label, bool enabled);
// The style sheet of a setting button on a row with palette `row`: a shade
// of the card while enabled, an outline with faded text while disabled.
QString settingButtonStyle(const QPalette& row);
// Gives `row` the tooltip `text`, shown once the pointer has rested on the
// row for `delayMs` of the window's timers (not after Qt's own delay).
void setHoverTip(WindowContext& ctx, QWidget* row, const QString& text, int64_t delayMs);

// A settings page's frameless, resizable scroll area, filling `page`.
QScrollArea* addPageScrollArea(QWidget* page);

// Puts a page's freshly built `body` into `scroll`, back at the `scrolled`
// position. The old body is hidden and deleted later: a redraw may start
// from a click inside it.
void replacePageBody(QScrollArea* scroll, QWidget* body, int scrolled);

// A check box bound to one option, indented 10.
class OptionCheckBox final : public QWidget {
 public:
  OptionCheckBox(WindowContext& ctx, const QString& label, const QString& optionKey, bool enabled,
                 OptionCheckParams params = {}, QWidget* parent = nullptr);

  OptionCheckModel& model() { return *model_; }
  QCheckBox* checkBox() const { return box_; }
  QLabel* label() const { return label_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void showValue(bool value);

  std::shared_ptr<OptionCheckModel> model_;
  QCheckBox* box_;
  QLabel* label_;
  Subscription sub_;
};

// The rounded surface of a card, in the palette's base and mid colours
// (follows a change of theme).
class SettingSurface final : public QWidget {
 public:
  explicit SettingSurface(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A titled section: the title (20 px) above the children on a rounded
// surface at most 540 wide, 15 from the left and top.
class Card final : public QWidget {
 public:
  static constexpr int kMaxWidth = 540;
  static constexpr int kOutside = 15;
  Card(WindowContext& ctx, const QString& title, const std::vector<QWidget*>& children, QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  // Adds a child at the end.
  void add(QWidget* child);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  QLabel* title_;
};

// One choice of a group: a radio button then the label (15 from it),
// indented 10. Made by `radio<T>`.
class Radio final : public QWidget {
 public:
  Radio(WindowContext& ctx, const QString& label, bool selected, std::function<void()> onChosen,
        QWidget* parent = nullptr);
  QRadioButton* button() const { return button_; }
  QLabel* label() const { return label_; }
  bool enabledRow() const { return static_cast<bool>(onChosen_); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onChosen_;
  QRadioButton* button_;
  QLabel* label_;
};

template <class T>
Radio* radio(WindowContext& ctx, T value, T groupValue, const QString& label, std::function<void(T)> onChanged,
             QWidget* parent = nullptr) {
  auto rule = std::make_shared<RadioRule<T>>(std::move(value), std::move(groupValue), std::move(onChanged));
  std::function<void()> chosen;
  if (rule->enabled()) chosen = [rule] { rule->choose(); };
  return new Radio(ctx, label, rule->selected(), std::move(chosen), parent);
}

struct ButtonOptions {
  bool enabled = true;
  QString style{};  // a style sheet for the button
  QString tip{};    // a text key; shown as the button's tooltip
};

// An action button, indented 15; disabled when not enabled (no action).
class Button final : public QWidget {
 public:
  Button(WindowContext& ctx, const QString& label, std::function<void()> onPressed, ButtonOptions options = {},
         QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QPushButton* button_;
  bool ownStyle_ = false;  // the caller's style sheet, kept as given
};

// "<label>: " (dimmed when disabled), a gap of 10 and the child, indented
// 48 under the check box it belongs to.
class SubLabeledWidget final : public QWidget {
 public:
  SubLabeledWidget(WindowContext& ctx, const QString& label, QWidget* child, bool enabled, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};

// "Set permanent password", indented 48; when enabled it opens the
// permanent-password dialog.
class SubButton final : public QWidget {
 public:
  SubButton(WindowContext& ctx, bool enabled, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QPushButton* button_;
};

}  // namespace settings
}  // namespace ui
