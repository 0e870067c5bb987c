#pragma once
// The Display tab: the card "Other Default Options", one check-box row per
// default session option. The page keeps nothing: each build reads every
// row from the core's stores, and each change rebuilds it once the store
// has answered.

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QScrollArea;

namespace ui {

class WindowContext;

namespace settings {

// One default session option: the box and its label (never dimmed),
// indented 10; inert when read-only. `onChange` gets the new value.
class DefaultOptionRow final : public QWidget {
 public:
  DefaultOptionRow(WindowContext& ctx, const QString& label, const QString& key, bool ticked, bool readOnly,
                   std::function<void(bool)> onChange, QWidget* parent = nullptr);
  QCheckBox* checkBox() const { return box_; }
  QLabel* label() const { return label_; }
  bool readOnly() const { return readOnly_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void request();

  QCheckBox* box_;
  QLabel* label_;
  bool readOnly_;
  std::function<void(bool)> onChange_;
};

class Display final : public QWidget {
 public:
  explicit Display(WindowContext& ctx, QWidget* parent = nullptr);
  ~Display() override;

  // Reads every row again.
  void rebuild();
  // The change of one row to `on`: writes, then rebuilds.
  void change(const QString& key, bool on);

 private:
  WindowContext& ctx_;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace settings
}  // namespace ui
