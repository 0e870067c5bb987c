/*
 * Builds the rows for RDP session sharing and for the two whitelists. Both whitelist rows come
 * from one builder driven by a static spec; they read their state back through a refresh callback
 * that is also handed to the dialog. The RDP row instead keeps the value read when it was built
 * and relies on the caller's redraw to replace it. The callbacks hold the window context by plain
 * pointer, so it must outlive the rows and the dialogs they open.
 */
#include "ui/views/desktop_setting_page/security_rows.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/views/desktop_setting_page/security_dialogs.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/file_manager_page.hpp"

namespace ui::settings {
namespace {

const QColor kWarningAmber = QColor::fromRgba(0xFFFFA000);

// A row that runs `onClick` on a press anywhere inside it.
class ClickableRow final : public QWidget {
 public:
  explicit ClickableRow(QWidget* parent) : QWidget(parent) {}
  // Stays empty on a locked row, which is how a press there comes to do nothing.
  std::function<void()> onClick;

 protected:
  // Acts on release, and only with the pointer still inside, so dragging off the row cancels the
  // press.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
      onClick();
    QWidget::mouseReleaseEvent(event);
  }
};

QLabel* rowText(WindowContext& ctx, const char* text, bool enabled, QWidget* parent) {
  auto* label = new QLabel(translate(ctx, QString::fromLatin1(text)), parent);
  label->setObjectName(QStringLiteral("rowText"));
  // With the default format QLabel would render a translation that looks like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  // Drawn in the disabled colour while the tab is locked.
  paintSettingsLabel(label, enabled);
  return label;
}

// `redraw` is taken by value so that it lives in the coroutine across the wait. It runs after the
// write has been awaited, so a rebuilt row reads the value afterwards.
Task<void> setShareRdp(WindowContext& ctx, bool on, std::function<void()> redraw) {
  co_await ctx.bridge().mainSetShareRdp(on);
  if (redraw) redraw();
}

struct WhitelistRowSpec {
  // Used to ask whether the option is fixed; the tick itself comes from `notEmpty`.
  const char* key;
  const char* tip;
  const char* text;
  const char* name;
  bool (*notEmpty)(WindowContext&);
  void (*open)(WindowContext&, std::function<void()>);
};

QWidget* whitelistRow(WindowContext& ctx, bool enabled, const WhitelistRowSpec& spec, QWidget* parent) {
  auto* row = new ClickableRow(parent);
  row->setObjectName(QString::fromLatin1(spec.name));
  row->setToolTip(translate(ctx, QString::fromLatin1(spec.tip)));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 0, 0, 0);
  line->setSpacing(6);
  auto* box = new QCheckBox(row);
  box->setObjectName(QStringLiteral("whitelistBox"));
  // A failed query counts as not fixed. A fixed option greys the box alone: the row's press
  // handler below depends on `enabled`.
  const bridge::Outcome<bool> fixed = isOptionFixed(ctx, QString::fromLatin1(spec.key));
  box->setEnabled(enabled && !(fixed.ok() && fixed.value()));
  line->addWidget(box);
  auto* warning = new QLabel(row);
  warning->setObjectName(QStringLiteral("whitelistWarning"));
  warning->setPixmap(fileManagerIcon(QStringLiteral("assets/warning.svg"), 18, kWarningAmber));
  line->addWidget(warning);
  line->addWidget(rowText(ctx, spec.text, enabled, row));
  line->addStretch();

  // The row's state: whether the list holds entries, read again on refresh.
  QPointer<QCheckBox> boxView(box);
  // The dialog keeps `refresh` and may call it after the row is gone; the guarded pointers are
  // then null and the updates are skipped.
  QPointer<QLabel> warningView(warning);
  WindowContext* c = &ctx;
  auto notEmpty = spec.notEmpty;
  auto refresh = [c, boxView, warningView, notEmpty] {
    const bool on = notEmpty(*c);
    // setChecked does not emit clicked, so a refresh cannot open the dialog again.
    if (boxView) boxView->setChecked(on);
    if (warningView) warningView->setVisible(on);
  };
  refresh();
  if (enabled) {
    auto open = spec.open;
    // The value the box would take is not used: the dialog decides.
    auto show = [c, refresh, open] { open(*c, refresh); };
    row->onClick = show;
    // Qt has already flipped the box when clicked arrives, so the stored state is put back before
    // the dialog opens. With an empty list, a click ticks the box, refresh() unticks it, and it is
    // ticked again only by a later refresh that finds entries.
    QObject::connect(box, &QCheckBox::clicked, row, [refresh, show](bool) {
      refresh();
      show();
    });
  }
  return row;
}

bool readIpWhitelist(WindowContext& ctx) { return whitelistNotEmpty(ctx); }
bool readIdWhitelist(WindowContext& ctx) { return idWhitelistNotEmpty(ctx); }

}  // namespace

QWidget* shareRdp(WindowContext& ctx, bool enabled, std::function<void()> redraw, QWidget* parent) {
  auto* row = new ClickableRow(parent);
  row->setObjectName(QStringLiteral("shareRdpRow"));
  const bridge::Outcome<bool> read = ctx.bridge().mainIsShareRdp();
  // A failed read is shown as off.
  const bool on = read.ok() && read.value();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 0, 0, 0);
  auto* box = new QCheckBox(row);
  box->setObjectName(QStringLiteral("shareRdpBox"));
  box->setChecked(on);
  box->setEnabled(enabled);
  line->addWidget(box);
  line->addWidget(rowText(ctx, "Enable RDP session sharing", enabled, row));
  line->addStretch();
  if (enabled) {
    WindowContext* c = &ctx;
    // Asks for the opposite of the value read at build time, whatever the box shows now. A row
    // built as on sends false, and sends false again if pressed twice before a redraw replaces it.
    auto toggle = [c, on, redraw] { spawn(*c, "setShareRdp", setShareRdp(*c, !on, redraw)); };
    row->onClick = toggle;
    QObject::connect(box, &QCheckBox::clicked, row, [toggle](bool) { toggle(); });
  }
  // Not offered on this platform; its state is read all the same.
  row->setVisible(!isMacOS);
  return row;
}

// Takes no redraw callback, since the row updates itself through the refresh passed to the dialog.
QWidget* whitelist(WindowContext& ctx, bool enabled, QWidget* parent) {
  static constexpr WhitelistRowSpec spec{"whitelist",    "whitelist_tip",  "Use IP Whitelisting",
                                         "whitelistRow", &readIpWhitelist, &changeWhiteList};
  return whitelistRow(ctx, enabled, spec, parent);
}

QWidget* idWhitelist(WindowContext& ctx, bool enabled, QWidget* parent) {
  static constexpr WhitelistRowSpec spec{"id-whitelist",   "id_whitelist_tip", "Use ID whitelisting",
                                         "idWhitelistRow", &readIdWhitelist,   &changeIdWhiteList};
  return whitelistRow(ctx, enabled, spec, parent);
}

}  // namespace ui::settings
