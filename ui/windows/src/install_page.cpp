/*
 * Builds the installer window: a body with the path, three options, the agreement box and the
 * action buttons, shown as the single tab of a desktop tab frame. Clicks go to the InstallerModel,
 * whose observables call back into refresh() or the path field, so the widgets follow the model's
 * state. restyle() derives the colours from the theme mode and runs again on theme or palette
 * changes. Closing passes through the window manager, whose close event first ends the session
 * object and then closes the window for good.
 */
#include "ui/windows/install_page.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/installer.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/theme.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kInstallPageLog{"ui::windows"};
const QString kInstallTabKey = QStringLiteral("install");

// The body's buttons: 14-point text, normal weight, padding 12 left and
// right and 15 top and bottom.
QPushButton* installPageButton(const QString& text, QStyle::StandardPixmap icon, bool primary, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setIcon(QApplication::style()->standardIcon(icon));
  // The shared part leaves the QPushButton rule open, so each branch below has to close it with
  // its own brace.
  QString sheet = QStringLiteral("QPushButton { font-size: 14pt; font-weight: normal; padding: 15px 12px; ");
  if (primary) {
    sheet += QStringLiteral("background: #0071ff; color: white; border: none; border-radius: 4px; } "
                            "QPushButton:disabled { background: #8fb8f0; color: #eeeeee; }");
  } else {
    sheet += QStringLiteral("}");
  }
  b->setStyleSheet(sheet);
  return b;
}

// A row that flips its option at a tap anywhere on it.
class InstallOptionRow final : public QWidget {
 public:
  InstallOptionRow(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {}

 protected:
  // A plain QWidget ignores presses, which would send the matching release to a parent instead;
  // accepting the press makes this row the receiver of the release.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the row cancels the tap: on a row 300 wide, a press at x 50 released at x
    // 320 does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

}  // namespace

// The model comes first because the field and the boxes read their starting values from it; the
// listeners come last because refresh() and restyle() touch widgets that must exist by then.
InstallPageBody::InstallPageBody(WindowContext& ctx, std::function<void()> showPrivacyStatement, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      model_(std::make_unique<InstallerModel>(ctx)),
      showPrivacyStatement_(std::move(showPrivacyStatement)) {
  setObjectName(QStringLiteral("install"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(30, 20, 30, 20);
  column->setSpacing(12);

  auto* title = new QLabel(translate(ctx, QStringLiteral("Installation")), this);
  title->setObjectName(QStringLiteral("installTitle"));
  title->setTextFormat(Qt::PlainText);
  QFont headline = title->font();
  headline.setPointSize(24);
  headline.setBold(true);
  title->setFont(headline);
  column->addWidget(title);

  auto* pathRow = new QHBoxLayout();
  auto* pathLabel = new QLabel(translate(ctx, QStringLiteral("Installation Path")) + QStringLiteral(":"), this);
  pathLabel->setTextFormat(Qt::PlainText);
  pathRow->addWidget(pathLabel);
  pathField_ = new QLineEdit(model_->path.get(), this);
  pathField_->setObjectName(QStringLiteral("installPath"));
  pathField_->setReadOnly(true);
  pathRow->addWidget(pathField_, 1);
  const QString changeText = translate(ctx, QStringLiteral("Change Path"));
  changePath_ = installPageButton(changeText, QStyle::SP_DirIcon, false, this);
  changePath_->setObjectName(QStringLiteral("changePath"));
  connect(changePath_, &QPushButton::clicked, this, [this, changeText] { model_->changePath(changeText); });
  pathRow->addWidget(changePath_);
  column->addLayout(pathRow);

  column->addWidget(optionRow(translate(ctx, QStringLiteral("Create start menu shortcuts")), model_->startMenu,
                              startMenu_));
  column->addWidget(optionRow(translate(ctx, QStringLiteral("Create desktop icon")), model_->desktopIcon,
                              desktopIcon_));
  // For an app named Tessaly the translation key becomes Install {Tessaly} Printer, braces
  // included.
  column->addWidget(optionRow(
      translate(ctx, QStringLiteral("Install {") + ctx.appName() + QStringLiteral("} Printer")), model_->printer,
      printer_));
  startMenu_->setObjectName(QStringLiteral("startMenuShortcuts"));
  desktopIcon_->setObjectName(QStringLiteral("desktopIcon"));
  printer_->setObjectName(QStringLiteral("installPrinter"));

  agreement_ = new QWidget(this);
  agreement_->setObjectName(QStringLiteral("agreementBox"));
  agreement_->setAttribute(Qt::WA_StyledBackground);
  auto* agreementRow = new QHBoxLayout(agreement_);
  agreementRow->setContentsMargins(12, 12, 12, 12);
  auto* info = new QLabel(agreement_);
  info->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
  info->setAlignment(Qt::AlignTop);
  agreementRow->addWidget(info);
  auto* agreementText = new QVBoxLayout();
  auto* tip = new QLabel(translate(ctx, QStringLiteral("agreement_tip")), agreement_);
  tip->setTextFormat(Qt::PlainText);
  tip->setWordWrap(true);
  agreementText->addWidget(tip);
  auto* link = new QPushButton(translate(ctx, QStringLiteral("End-user license agreement")) + QStringLiteral(" ↗"),
                               agreement_);
  link->setObjectName(QStringLiteral("agreementLink"));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setToolTip(QStringLiteral("Gizlilik beyanını görüntüle"));
  link->setStyleSheet(QStringLiteral("QPushButton { text-decoration: underline; color: #0071ff; border: none; "
                                     "text-align: left; padding: 0; }"));
  connect(link, &QPushButton::clicked, this, [this] {
    if (showPrivacyStatement_) showPrivacyStatement_();
  });
  agreementText->addWidget(link, 0, Qt::AlignLeft);
  agreementRow->addLayout(agreementText, 1);
  column->addWidget(agreement_);
  column->addStretch(1);

  auto* bottom = new QHBoxLayout();
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("installProgress"));
  progress_->setRange(0, 0);  // indeterminate
  progress_->setTextVisible(false);
  bottom->addWidget(progress_, 1);
  // Takes over the stretch of the hidden progress bar, so the buttons stay at the right edge;
  // refresh() shows exactly one of the two.
  progressGap_ = new QWidget(this);
  progressGap_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bottom->addWidget(progressGap_, 1);
  cancel_ = installPageButton(translate(ctx, QStringLiteral("Cancel")), QStyle::SP_DialogCloseButton, false, this);
  cancel_->setObjectName(QStringLiteral("installCancel"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // This only asks for the close. The session is ended in onWindowEvent(), when the window
    // manager reports the close event.
    if (model_->buttonsEnabled.get()) windowManager(ctx_).close();
  });
  install_ =
      installPageButton(translate(ctx, QStringLiteral("Accept and Install")), QStyle::SP_DialogApplyButton, true, this);
  install_->setObjectName(QStringLiteral("acceptAndInstall"));
  connect(install_, &QPushButton::clicked, this, [this] { model_->acceptAndInstall(); });
  runWithout_ =
      installPageButton(translate(ctx, QStringLiteral("Run without install")), QStyle::SP_ComputerIcon, false, this);
  runWithout_->setObjectName(QStringLiteral("runWithoutInstall"));
  runWithout_->setVisible(model_->runWithoutInstallVisible());
  connect(runWithout_, &QPushButton::clicked, this, [this] { model_->runWithoutInstall(); });
  bottom->addWidget(cancel_);
  bottom->addWidget(install_);
  bottom->addWidget(runWithout_);
  column->addLayout(bottom);

  for (Observable<bool>* o : {&model_->startMenu, &model_->desktopIcon, &model_->printer, &model_->showProgress,
                              &model_->buttonsEnabled}) {
    subscriptions_.push_back(o->listen([this] { refresh(); }));
  }
  subscriptions_.push_back(model_->path.listen([this] { pathField_->setText(model_->path.get()); }));
  subscriptions_.push_back(themeMode(ctx).listen([this] { restyle(); }));
  refresh();
  restyle();
  windowManager(ctx_).addListener(this);
}

// The window manager would otherwise go on sending events to a destroyed body.
InstallPageBody::~InstallPageBody() { windowManager(ctx_).removeListener(this); }

// An option can be flipped from the box or from the rest of the row, and both ways end in the
// model's toggle(). The lambdas keep a reference to option, so it has to outlive the row's use;
// the callers pass members of model_.
QWidget* InstallPageBody::optionRow(const QString& label, Observable<bool>& option, QCheckBox*& box) {
  auto* row = new InstallOptionRow([this, &option] { model_->toggle(option); }, this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  box = new QCheckBox(row);
  box->setChecked(option.get());
  // The box shows the model's value; a press asks the model to flip it.
  connect(box, &QCheckBox::clicked, this, [this, &option, b = box] {
    // Qt has flipped the box before clicked arrives, so it is first put back. With the option off,
    // the click turns the box on, this line turns it off, toggle() sets the option on and
    // refresh() checks the box. If the model declines, the box already shows the right value.
    b->setChecked(option.get());
    model_->toggle(option);
  });
  layout->addWidget(box);
  auto* text = new QLabel(label, row);
  text->setTextFormat(Qt::PlainText);
  layout->addWidget(text, 1);
  return row;
}

// setChecked() does not emit clicked, so writing the boxes here cannot lead back into toggle().
void InstallPageBody::refresh() {
  const bool enabled = model_->buttonsEnabled.get();
  startMenu_->setChecked(model_->startMenu.get());
  desktopIcon_->setChecked(model_->desktopIcon.get());
  printer_->setChecked(model_->printer.get());
  // The option rows themselves are not disabled, so a tap beside a box still reaches toggle()
  // during an install, and the model has to ignore it.
  for (QWidget* w : std::initializer_list<QWidget*>{startMenu_, desktopIcon_, printer_, changePath_, cancel_,
                                                     install_, runWithout_}) {
    w->setEnabled(enabled);
  }
  progress_->setVisible(model_->showProgress.get());
  progressGap_->setVisible(!model_->showProgress.get());
}

// The system mode is first resolved to the current appearance. With a dark appearance, mode
// becomes dark, texts turn #eeeeee and unchecked boxes #333333.
void InstallPageBody::restyle() {
  ThemeMode mode = themeMode(ctx_).get();
  if (mode == ThemeMode::system) {
    mode = ctx_.appearance().current() == Appearance::dark ? ThemeMode::dark : ThemeMode::light;
  }
  const bool dark = mode == ThemeMode::dark;
  const QString text = dark ? QStringLiteral("#eeeeee") : QStringLiteral("#1f1f1f");
  // Texts and the option boxes follow the window's mode; the agreement box
  // is light grey, or a translucent dark grey in the dark mode.
  setStyleSheet(QStringLiteral("QLabel { color: %1; } "
                               "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid grey; "
                               "border-radius: 3px; background: %2; } "
                               "QCheckBox::indicator:checked { background: #0071ff; border-color: #0071ff; } "
                               "QCheckBox::indicator:disabled { background: %3; } "
                               "QCheckBox::indicator:checked:disabled { background: #8fb8f0; }")
                    .arg(text, dark ? QStringLiteral("#333333") : QStringLiteral("white"),
                         dark ? QStringLiteral("#444444") : QStringLiteral("#dddddd")));
  agreement_->setStyleSheet(
      dark ? QStringLiteral("#agreementBox { background: rgba(60, 60, 60, 0.5); border: 1px solid grey; "
                            "border-radius: 8px; }")
           : QStringLiteral("#agreementBox { background: #f0f0f0; border: 1px solid grey; border-radius: 8px; }"));
}

// Only the theme mode has a listener, so a palette change is the cue to look at the system
// appearance again. Setting a style sheet can itself raise a palette change, and restyling_ stops
// that from recursing.
void InstallPageBody::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !restyling_) {
    restyling_ = true;
    restyle();
    restyling_ = false;
  }
}

// Runs the close sequence once. The final wm.close() can raise another close event, and closing_,
// which is not reset here, makes that one return at once.
void InstallPageBody::onWindowEvent(app::WindowEvent event) {
  if (event != app::WindowEvent::close || closing_) return;
  closing_ = true;
  if (auto* ffi = ctx_.registry().tryFind<FFI>(QString())) {
    // The window does not wait for the session to finish closing, and the outcome is dropped.
    ffi->close().then([](bridge::Outcome<void>) {});
  } else {
    ZLOG_DEBUG(kInstallPageLog, "install page closes without a session object");
  }
  app::WindowManager& wm = windowManager(ctx_);
  // Prevention has to be lifted before the second close, or that close could be held back like the
  // first.
  wm.setPreventClose(false);
  wm.close();
}

InstallPage::InstallPage(WindowContext& ctx, std::function<void()> showPrivacyStatement, QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::main)) {
  setObjectName(QStringLiteral("installPage"));
  // Registered before the body and the frame are built, so a lookup during their construction
  // already finds the controller; both entries are the same object.
  ctx_.registry().put<DesktopTabController>(QString(), controller_);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller_));
  body_ = new InstallPageBody(ctx, std::move(showPrivacyStatement), this);
  TabInfo tab;
  tab.key = kInstallTabKey;
  tab.label = kInstallTabKey;
  tab.closable = false;
  tab.page = body_;
  controller_->add(std::move(tab));
  frame_ = new DesktopTab(ctx_, *controller_, DesktopTabOptions{}, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame_);
}

InstallPage::~InstallPage() {
  // Each entry is removed only while it still points to this page's controller, so a page that
  // registered later keeps its own.
  if (ctx_.registry().tryFind<TabHost>(QString()) == controller_.get()) ctx_.registry().remove<TabHost>(QString());
  if (ctx_.registry().tryFind<DesktopTabController>(QString()) == controller_.get()) {
    ctx_.registry().remove<DesktopTabController>(QString());
  }
  // Members are destroyed before QWidget deletes its children, so a frame left to Qt could outlive
  // the controller it refers to.
  delete frame_;  // with the body it shows, before the controller
  frame_ = nullptr;
}

}  // namespace ui
