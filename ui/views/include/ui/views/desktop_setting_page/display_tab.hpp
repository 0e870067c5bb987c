#pragma once
// The Display tab: the card "Other Default Options", one check-box row per
// default session option. The page keeps nothing: each build reads every
// row from the core's stores, and each change rebuilds it once the store
// has answered.

#include <QCheckBox>
#include <QString>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace ui {

class WindowContext;

namespace settings {

// One default session option: the box and its translated label, one
// check box as wide as the row; a click anywhere on it asks for the change
// (`onChange` gets the new value) and the box keeps the stored value until
// the page is built again. Inert when read-only, its label never dimmed.
class DefaultOptionRow final : public QCheckBox {
 public:
  DefaultOptionRow(WindowContext& ctx, const QString& label, const QString& key, bool ticked, bool readOnly,
                   std::function<void(bool)> onChange, QWidget* parent = nullptr);
  bool readOnly() const { return readOnly_; }

 protected:
  bool hitButton(const QPoint& pos) const override;
  void nextCheckState() override;
  void paintEvent(QPaintEvent* event) override;

 private:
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
