#pragma once
// The frame nearly every dialog is built from (`CustomAlertDialog`), the
// standard dialog button and the loading dialog.
//
// Keys reaching the frame (from any control inside it): Escape runs
// `onCancel` and is always consumed; Enter submits while Tab was not pressed
// since this frame was built and `onSubmit` is given; Tab moves the focus to
// the next control inside the frame (cycling) and from then on Enter is
// left to the focused control. A throwing `onSubmit` or `onCancel` is
// logged and dropped.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/models/overlay.hpp"
#include "ui/models/theme.hpp"

class QTextLayout;

namespace ui {

class WindowContext;
class OverlayDialogManager;

class CustomAlertDialog final : public QWidget {
 public:
  struct Options {
    QWidget* title = nullptr;  // optional
    std::optional<Padding> titlePadding;
    QWidget* content = nullptr;
    std::vector<QWidget*> actions;
    std::function<void()> onSubmit;
    std::function<void()> onCancel;
    int maxContentWidth = 500;
  };

  CustomAlertDialog(Options options, QWidget* parent = nullptr);
  // The frame in two steps: first the empty frame, then its title, content
  // and actions made with the frame as their parent, then `build` once.
  // Widgets born under their final parent are polished once; moving them in
  // afterwards restyles each of them again.
  explicit CustomAlertDialog(QWidget* parent);
  ~CustomAlertDialog() override;

  void build(Options options);

  bool hasSubmit() const { return static_cast<bool>(onSubmit_); }
  bool hasCancel() const { return static_cast<bool>(onCancel_); }
  const DialogKeyRules& keyRules() const { return keys_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool handleKey(QKeyEvent* event);
  void focusNextInside();
  static void runGuarded(const std::function<void()>& fn, const char* what);

  std::function<void()> onSubmit_;
  std::function<void()> onCancel_;
  DialogKeyRules keys_;
};

// A label that keeps its size answers. A dialog's layouts ask the same
// size questions many times while it opens, polishing in between, and a
// label without a text document (a plain, non-selectable text) shapes its
// whole text again for every answer once Qt has dropped its own. The
// answers here stay for as long as what they depend on (text, font,
// margins, wrapping, format, alignment, maximum width) stays the same.
// An unwrapped plain text is measured once for both hints: QLabel would
// lay it out three times for the same size. A wrapped plain text is shaped
// once and only its lines laid out again for a width they do not fit in
// (QLabel shapes it anew for each of five or more measures).
class KeptSizeLabel : public QLabel {
 public:
  explicit KeptSizeLabel(QWidget* parent = nullptr);
  KeptSizeLabel(const QString& text, QWidget* parent);
  ~KeptSizeLabel() override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 private:
  struct LayoutInputs {
    QString text;  // held, so an equal data pointer always means the same text
    QFont font;
    QMargins margins;
    int margin = 0;
    int indent = 0;
    bool wordWrap = false;
    Qt::TextFormat format = Qt::AutoText;
    Qt::Alignment alignment{};
    int maximumWidth = 0;
    bool operator==(const LayoutInputs& o) const;
  };
  void refreshKept() const;
  bool measuredOnce() const;
  bool wrapsShapedOnce() const;
  QSize oneLineSize() const;
  // QLabel's size of the wrapped text for `width` (-1: its preferred size).
  QSize wrappedSize(int width) const;
  // The text's bounding size with its lines `width` wide.
  QSize wrappedTextSize(int width) const;
  struct LaidText {
    QSize size;
    qreal widest = 0;
    int lines = 0;
  };
  LaidText layOutShaped(qreal lineWidth) const;

  // Filled from the front after each reset, then overwritten round.
  static constexpr int kKept = 4;
  struct KeptHeight {
    int width = 0;
    int height = 0;
  };
  mutable LayoutInputs inputs_;
  mutable QSize keptHint_;
  mutable QSize keptMinimum_;
  mutable KeptHeight kept_[kKept];
  mutable int keptCount_ = 0;
  mutable int next_ = 0;
  mutable std::unique_ptr<QTextLayout> shaped_;  // the wrapped text, shaped
  mutable LaidText unwrapped_;                     // its lines as unbounded
  mutable int linesAtZero_ = -1;                   // lines at width 0 (-1: not yet)
};

// A title in 21-point type for dialogs.
QWidget* dialogTitle(WindowContext& ctx, const QString& untranslated, QWidget* parent = nullptr);

// The standard dialog button, drawn by itself: a box with corners of 4,
// filled with the accent (white label) or outlined in it (accent label), and
// its label centred with 16 px at each side and 6 px above and below. A
// disabled button turns pale (filled) or grey (outlined); hover and press
// leave it as it is; keyboard focus gets the style's focus frame. It carries
// no style sheet, so the window's theme sheet does not reach its looks. An
// icon stands left of the label, as high as the label's text; a single-
// coloured one (the usual glyph) takes the label's colour.
class DialogButton final : public QPushButton {
 public:
  DialogButton(const QString& text, bool outline, QWidget* parent = nullptr);

  bool isOutline() const { return outline_; }
  // In the theme of the button's palette (dark when its window colour is).
  QColor backgroundColor() const;
  QColor labelColor() const;
  QColor borderColor() const;  // transparent but for an outlined button in dark

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect labelRect() const;
  int iconSide() const { return fontMetrics().height(); }
  QPixmap shownIcon() const;
  bool isDark() const;
  int borderWidth() const { return outline_ ? 1 : 0; }

  bool outline_;
};

struct DialogButtonOptions {
  bool isOutline = false;
  // An icon's resource or file path, or a path below the program's folder
  // (as "assets/close.svg"); empty for none.
  QString icon{};
};

// The standard dialog button: the label is `translate(text)`; without
// `onPressed` the button is disabled. Give it its final parent here: a
// button moved under another parent later is polished again.
QPushButton* dialogButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed,
                          DialogButtonOptions options = {}, QWidget* parent = nullptr);

// Shows the loading dialog: a counter tag, not dismissed by the shade; its
// Cancel (and Escape) dismiss every dialog, then run `onCancel`. Answers
// the tag.
QString showLoading(OverlayDialogManager& manager, const QString& text, std::function<void()> onCancel = {});

}  // namespace ui
