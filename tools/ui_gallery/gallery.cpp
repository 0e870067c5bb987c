/*
 * Shows the application's dialogs, notices and menus one at a time, with a scripted fake in place
 * of the core. GalleryCore owns the window context and the fake bridge; its handlers answer calls
 * from a few values kept in memory and post timed events back. GalleryWindow keeps a list of kinds
 * and a matching list of functions that open them, and closes what is shown before it opens the
 * next. The login page is added after construction and relies on the handlers that
 * startAccountServer sets.
 */
#include "gallery.hpp"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include "app/host_services.hpp"
#include "bridge/fake_host_channel.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/printer_model.hpp"
#include "ui/models/quality_monitor_model.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/user_model.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/login_dialog.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/views/print_job_dialog.hpp"
#include "ui/views/privacy_statement.hpp"
#include "ui/views/quality_monitor_view.hpp"
#include "ui/views/screenshot_dialog.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/views/update_dialog.hpp"
#include "ui/windows/close_confirm.hpp"

namespace ui_gallery {
namespace {

const zyk_common::log::Target kGalleryLog{"ui_gallery"};

using bridge::FakeAnswer;
using bridge::FakeJson;

// Serves as the reported total and as the cap of the progress: each poll adds a tenth, 4,800,000,
// so the tenth poll completes the file.
constexpr int64_t kGalleryDownloadTotal = 48'000'000;
const QString kGalleryReleasePage = QStringLiteral("https://example.com/tessaly/releases/tag/1.3.0");
// The gallery's notices share this tag, so closeShown can dismiss whichever is up without knowing
// which kind was opened.
const QString kGalleryNoticeTag = QStringLiteral("galleryNotice");

// Links open in the system's browser, as the host's launcher does.
class GalleryUrlLauncher final : public app::UrlLauncher {
 public:
  bool openUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
};

// Qt's file dialogs, opened without a nested loop.
class GalleryFilePicker final : public app::FilePicker {
 public:
  void saveFile(const QString& title, const QString& suggestedName, Picked done) override {
    // AnyFile accepts a name that does not exist yet, as saving needs.
    open(title, suggestedName, QFileDialog::AcceptSave, QFileDialog::AnyFile, std::move(done));
  }
  void pickFolder(const QString& title, const QString& startFolder, Picked done) override {
    open(title, startFolder, QFileDialog::AcceptOpen, QFileDialog::Directory, std::move(done));
  }

 private:
  // Both pickers end here. done is called once per dialog: with the chosen path, or with nullopt
  // when the dialog is closed without a choice.
  static void open(const QString& title, const QString& start, QFileDialog::AcceptMode accept,
                   QFileDialog::FileMode mode, Picked done) {
    // The dialog has no parent and deletes itself on closing. It is also the context object of
    // both connections, so they end with it.
    auto* dialog = new QFileDialog(nullptr, title, start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(accept);
    dialog->setFileMode(mode);
    // Shared by the two callbacks because an accepted dialog emits fileSelected and then finished.
    // Without the flag the caller would get the path and after it a cancellation.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
      *answered = true;
      if (done) done(path);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
      if (!*answered && done) done(std::nullopt);
      *answered = true;
    });
    dialog->open();
  }
};

// The English texts of the keys these dialogs translate; other texts are
// their own English.
const std::pair<const char*, const char*> kGalleryEnglish[] = {
    {"dont-show-again-tip", "Don't show again"},
    {"download-new-version-failed-tip", "Download failed. You can try again or download it from the release page."},
    {"print-incoming-job-confirm-tip", "You received a print job from the remote device. Print it here?"},
    {"save-settings-tip", "Save settings"},
    {"screenshot-action-tip", "Save the screenshot to a file or copy it to the clipboard."},
    {"use-the-default-printer-tip", "Use the default printer"},
    {"use-the-selected-printer-tip", "Use the selected printer"},
    {"verification_tip", "A verification code has been sent to the registered email address; enter it to continue signing in."},
    {"network_error_tip", "Please check your network connection, then click retry."},
    {"logout_tip", "Are you sure you want to log out?"},
};

// A missing argument and one that is not a string both give an empty string, so the handlers can
// compare the result without checking the type first.
std::string galleryArg(const FakeJson& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

GalleryCore::GalleryCore(std::shared_ptr<ui::Clock> clock, std::shared_ptr<ui::Timers> timers)
    : fake_(std::make_shared<bridge::FakeBridge>()) {
  // The sink and the context need each other: the context takes the sink among its services, and
  // the sink is attached once the context exists.
  auto toasts = std::make_shared<ui::OverlayToastSink>();
  ctx_ = std::make_unique<ui::WindowContext>(
      bridge::WindowContext::Options{bridge::DesktopType::main, std::nullopt, {},
                                     std::make_shared<bridge::FakeHostChannel>(), fake_},
      ui::WindowContext::Services{std::move(clock), std::move(timers), nullptr, nullptr, nullptr, toasts});
  toasts->attach(*ctx_);
  ctx_->registry().putPermanent<app::UrlLauncher>(QString(), std::make_shared<GalleryUrlLauncher>());
  ctx_->registry().putPermanent<app::FilePicker>(QString(), std::make_shared<GalleryFilePicker>());
  // Runs last because the scripted handlers reach the context's timers through postEvent.
  script();
}

GalleryCore::~GalleryCore() = default;

// Adds what the login page needs: a loopback server with one account that asks for an email code,
// and the handlers that point the interface at it. The GalleryCore constructor does not call this,
// so it has to be called before a sign-in is tried.
void GalleryCore::startAccountServer() {
  accountServer_ = std::make_unique<ui::testing::FakeAccountServer>();
  ui::UserPayload demo;
  demo.name = QStringLiteral("demo");
  demo.displayName = QStringLiteral("Demo User");
  demo.email = QStringLiteral("demo@example.org");
  accountServer_->addAccount({demo, QStringLiteral("demo"), ui::testing::FakeAccountServer::CodeCheck::email});
  accountServer_->setLoginOptions(nlohmann::json::array({"oidc/github"}));
  // Requests go straight to the server, not through the core.
  localOptions_["enable-ui-http-on-core"] = "N";
  // The handler captures a copy of the URL text, so it does not reach into the server object when
  // it is called.
  const std::string base = accountServer_->baseUrl().toStdString();
  fake_->setHandler("main_get_api_server", [base](const FakeJson&) -> FakeAnswer { return FakeJson(base); });
  fake_->setHandler("main_get_proxy_status", [](const FakeJson&) -> FakeAnswer { return FakeJson(false); });
  fake_->setHandler("main_get_login_device_info", [](const FakeJson&) -> FakeAnswer {
    // The answer is a string that holds JSON text, not a JSON object; the sign-in result, the
    // printer names and the download progress are passed the same way.
    return FakeJson(R"({"os":"linux","type":"client","name":"gallery"})");
  });
  // The browser sign-in, as the core runs it: a request, the wait for the
  // browser, then the signed-in body (the core stores token and user).
  fake_->setHandler("main_account_auth", [this](const FakeJson&) -> FakeAnswer {
    // authStep_ counts the polls of a running sign-in, starting at 0; a negative value means that
    // none is running.
    authStep_ = 0;
    return FakeJson();
  });
  fake_->setHandler("main_account_auth_cancel", [this](const FakeJson&) -> FakeAnswer {
    // Later polls now get the empty string until a new sign-in starts.
    authStep_ = -1;
    return FakeJson();
  });
  fake_->setHandler("main_account_auth_result", [this](const FakeJson&) -> FakeAnswer {
    if (authStep_ < 0) return FakeJson("");
    // Poll 0 answers "Requesting" without a URL, polls 1 to 3 answer "Waiting" with one, and poll
    // 4, the fifth call, carries the signed-in body. After that the step is -1 and further polls
    // get an empty string.
    const int step = authStep_++;
    FakeJson st{{"state_msg", step == 0 ? "Requesting account auth" : "Waiting account auth"},
                {"failed_msg", ""},
                {"url", step == 0 ? FakeJson() : FakeJson("https://sso.example.org/login?client=gallery")},
                {"url_launched", step == 0 ? FakeJson() : FakeJson(false)},
                {"auth_body", nullptr}};
    if (step >= 4) {
      const FakeJson user{{"name", "demo"}, {"display_name", "Demo User"}, {"avatar", ""}, {"status", 1}};
      st["state_msg"] = "Login account auth";
      // The token comes from the loopback server and is not made up here, because the requests
      // that follow go straight to that server.
      st["auth_body"] = {{"access_token", accountServer_->issueToken(QStringLiteral("demo")).toStdString()},
                         {"type", "access_token"},
                         {"user", user}};
      // These two entries are what main_get_local_option returns from now on. The map holds plain
      // strings, so the user record is stored as JSON text.
      localOptions_["access_token"] = st["auth_body"]["access_token"].get<std::string>();
      localOptions_["user_info"] = user.dump();
      authStep_ = -1;
    }
    return FakeJson(st.dump());
  });
}

// Delivers an event as if the core had sent it, after a delay on the context's timers. A handler
// can therefore return its own answer before the event it caused arrives. The event is moved into
// the timer's function, since the caller's copy is gone by then.
void GalleryCore::postEvent(int64_t ms, FakeJson event) {
  ui::WindowContext* c = ctx_.get();
  ctx_->timers().singleShot(ms, [c, event = std::move(event)] {
    c->platformFFI().tryHandle(event).then([name = galleryArg(event, "name")](bridge::Outcome<bool> r) {
      // An event that fails or finds no handler is just logged; the gallery goes on without it.
      if (!r || !r.value()) ZLOG_DEBUG(kGalleryLog, "no handler took the event {}", name);
    });
  });
}

void GalleryCore::script() {
  // Texts come back as written, with the placeholders of the application's
  // name filled in.
  fake_->setHandler("translate", [](const FakeJson& a) -> FakeAnswer {
    // A key from the table gives its English text. Other text is returned with the braces around a
    // placeholder removed and the words inside kept: "About {Name}" becomes "About Name".
    QString text = QString::fromStdString(galleryArg(a, "name"));
    for (const auto& [key, english] : kGalleryEnglish) {
      if (text == QLatin1String(key)) return FakeJson(english);
    }
    text.replace(QRegularExpression(QStringLiteral("\\{([^{}]*)\\}")), QStringLiteral("\\1"));
    return FakeJson(text.toStdString());
  });
  fake_->setHandler("main_get_app_name_sync", [](const FakeJson&) -> FakeAnswer { return FakeJson("Tessaly"); });
  // An option that was not set reads as an empty string, not as null. startAccountServer and the
  // sign-in write to the same map, so their values are seen here too.
  fake_->setHandler("main_get_local_option", [this](const FakeJson& a) -> FakeAnswer {
    auto it = localOptions_.find(galleryArg(a, "key"));
    return FakeJson(it == localOptions_.end() ? std::string() : it->second);
  });
  fake_->setHandler("main_set_local_option", [this](const FakeJson& a) -> FakeAnswer {
    localOptions_[galleryArg(a, "key")] = galleryArg(a, "value");
    return FakeJson();
  });
  fake_->setHandler("main_get_printer_names", [](const FakeJson&) -> FakeAnswer {
    return FakeJson(R"(["Office laser","Label printer","Photo printer"])");
  });
  // The update download: the file of the version, then a tenth more at
  // every poll until the whole file is there; unpacking takes a second.
  auto downloadData = [this](const FakeJson& a) -> FakeAnswer {
    // A key with this prefix asks for the file's name; each other key is taken as a progress poll
    // and moves the download on.
    if (galleryArg(a, "key").rfind("download-file-", 0) == 0) return FakeJson("tessaly-1.3.0.dmg");
    // Once cancelled, polls get this error text in place of the progress, until a new download
    // clears the flag.
    if (downloadCancelled_) return FakeJson("error:Downloader not found");
    // Progress depends on the number of polls and not on time. The cap keeps polls after the tenth
    // at the full size.
    downloaded_ = std::min(kGalleryDownloadTotal, downloaded_ + kGalleryDownloadTotal / 10);
    return FakeJson(
        nlohmann::json{{"total_size", kGalleryDownloadTotal}, {"downloaded_size", downloaded_}}.dump());
  };
  fake_->setHandler("main_get_common_sync", downloadData);
  fake_->setHandler("main_get_common", downloadData);
  // Handles the commands of the update. Starting and unpacking are answered at once, and their
  // outcome follows as an event; other keys do nothing.
  fake_->setHandler("main_set_common", [this](const FakeJson& a) -> FakeAnswer {
    const std::string key = galleryArg(a, "key");
    if (key == "download-new-version") {
      // Both values are reset, so an update opened again starts from zero even if the last one was
      // cancelled or completed.
      downloaded_ = 0;
      downloadCancelled_ = false;
      postEvent(100, FakeJson{{"name", "download-new-version"}, {"id", "gallery-1"}});
    } else if (key == "cancel-downloader") {
      downloadCancelled_ = true;
    } else if (key == "extract-update-dmg") {
      postEvent(1000, FakeJson{{"name", "extract-update-dmg"}, {"err", nullptr}});
    }
    return FakeJson();
  });
}

// The window works on the core's context for its whole life, so the core must outlive it. The
// kinds are registered first and the list is filled from them afterwards.
GalleryWindow::GalleryWindow(GalleryCore& core, QWidget* parent)
    : QWidget(parent), core_(core), ctx_(core.ctx()), ffi_(std::make_shared<ui::FFI>(core.ctx())) {
  setObjectName(QStringLiteral("uiGallery"));
  setWindowTitle(QStringLiteral("Tessaly UI gallery"));
  ctx_.registry().putPermanent<ui::FFI>(QString(), ffi_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The theme switch stays above the overlay, in reach while a dialog
  // shades the page.
  auto* themeRow = new QHBoxLayout();
  themeRow->setContentsMargins(9, 6, 9, 0);
  themes_ = new QButtonGroup(this);
  auto* light = new QRadioButton(QStringLiteral("Light"), this);
  light->setObjectName(QStringLiteral("galleryLight"));
  auto* dark = new QRadioButton(QStringLiteral("Dark"), this);
  dark->setObjectName(QStringLiteral("galleryDark"));
  // Each button's id is the number of its theme mode. This lets a click be cast back to a mode and
  // lets setTheme find the button for a mode.
  themes_->addButton(light, static_cast<int>(ui::ThemeMode::light));
  themes_->addButton(dark, static_cast<int>(ui::ThemeMode::dark));
  themeRow->addWidget(light);
  themeRow->addWidget(dark);
  themeRow->addStretch();
  layout->addLayout(themeRow);
  overlay_ = new ui::OverlayHost(ctx_, ui::OverlayHost::Role::root, QString(), this);
  layout->addWidget(overlay_, 1);

  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("galleryPage"));
  auto* row = new QHBoxLayout(page);
  list_ = new QListWidget(page);
  list_->setObjectName(QStringLiteral("galleryKinds"));
  list_->setMinimumWidth(260);
  list_->setMaximumWidth(320);
  row->addWidget(list_);

  auto* stage = new QWidget(page);
  stage->setObjectName(QStringLiteral("galleryStage"));
  auto* hint = new QLabel(QStringLiteral("Choose a kind on the left: it opens here as it does in the application."),
                          stage);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignCenter);
  auto* stageLayout = new QVBoxLayout(stage);
  stageLayout->addWidget(hint);
  row->addWidget(stage, 1);
  // The monitor stands at the top left of the remote screen; here, of the
  // stage. Hidden until its show flag is set.
  auto* monitor = new ui::QualityMonitor(ffi_->qualityMonitorModel, stage);
  // The monitor is a child of the stage but not in its layout, so it is placed by hand and can lie
  // over the hint.
  monitor->move(8, 8);
  overlay_->setContent(page);

  // Kinds, in the order of the list.
  ui::OverlayDialogManager& mgr = ffi_->dialogManager();
  // The openers run after this constructor has returned. They copy this pointer and refer to the
  // manager inside ffi_, so what they use lives on in the window and the core.
  ui::WindowContext* c = &ctx_;
  // The box closes itself; without an `onSubmit` its OK would close the
  // window's connection, which the gallery does not have.
  auto box = [this, &mgr](QString type, QString title, QString text, QString link = {},
                          ui::MsgBoxOptions options = {}) {
    // An empty function replaces a missing one, so kinds that pass onSubmit = {} are covered as
    // well as those that pass no options.
    if (!options.onSubmit) options.onSubmit = [] {};
    ui::msgBox(session_, type, title, text, link, mgr, std::move(options));
  };
  addKind(QStringLiteral("msgbox_info"), QStringLiteral("Message box: info"), [box] {
    box(QStringLiteral("custom-info"), QStringLiteral("Info"), QStringLiteral("The peer has been notified."));
  });
  addKind(QStringLiteral("msgbox_success"), QStringLiteral("Message box: success"), [box] {
    box(QStringLiteral("custom-success"), QStringLiteral("Success"),
        QStringLiteral("Connected. See https://example.com/help for the next steps."));
  });
  addKind(QStringLiteral("msgbox_error"), QStringLiteral("Message box: error, reconnect"), [box] {
    // There is no connection to renew, so the reconnect action just clears the dialogs.
    box(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Failed to connect: timeout"),
        {},
        {.onSubmit = {},
         .reconnect = [](ui::OverlayDialogManager& m, const bridge::SessionId&, bool) { m.dismissAll(); },
         .reconnectTimeout = 5});
  });
  addKind(QStringLiteral("msgbox_password"), QStringLiteral("Message box: input password"), [box] {
    box(QStringLiteral("input-password"), QStringLiteral("Password Required"),
        QStringLiteral("Please enter the password."));
  });
  addKind(QStringLiteral("msgbox_countdown"), QStringLiteral("Message box: count-down OK (3s)"), [box] {
    box(QStringLiteral("custom-info"), QStringLiteral("Restarting"),
        QStringLiteral("The remote service restarts when the count-down ends."), {},
        {.onSubmit = {}, .reconnect = {}, .reconnectTimeout = std::nullopt, .submitTimeout = 3});
  });
  addKind(QStringLiteral("msgbox_connecting"), QStringLiteral("Message box: connecting"), [box] {
    box(QStringLiteral("connecting"), QStringLiteral("Connecting..."), QStringLiteral("Connection in progress..."));
  });
  addKind(QStringLiteral("msgbox_link"), QStringLiteral("Message box: error with link"), [box] {
    box(QStringLiteral("custom-nocancel-nook-hasclose-error"), QStringLiteral("Error"),
        QStringLiteral("No build for this machine."), kGalleryReleasePage);
  });
  addKind(QStringLiteral("loading"), QStringLiteral("Loading"),
          [&mgr] { ui::showLoading(mgr, QStringLiteral("Connecting...")); });
  addKind(QStringLiteral("toast"), QStringLiteral("Notice: toast"), [c] {
    ui::ToastOptions options;
    options.tag = kGalleryNoticeTag;
    c->toasts().showNotice(QStringLiteral("Copied to clipboard"), options);
  });
  addKind(QStringLiteral("notice_error"), QStringLiteral("Notice: error, click closes"), [c] {
    c->toasts().showNotice(QStringLiteral("Failed to send the file: the peer refused it"),
                           {.durationMs = 10000, .error = true, .loading = false, .closeOnClick = true,
                            .tag = kGalleryNoticeTag});
  });
  addKind(QStringLiteral("notice_loading"), QStringLiteral("Notice: loading"), [c] {
    c->toasts().showNotice(QStringLiteral("Waiting for the peer..."),
                           {.durationMs = 10000, .error = false, .loading = true, .closeOnClick = false,
                            .tag = kGalleryNoticeTag});
  });
  addKind(QStringLiteral("update_download"), QStringLiteral("Update download"),
          [c] { ui::handleUpdate(*c, kGalleryReleasePage); });
  addKind(QStringLiteral("print_job"), QStringLiteral("Print job"), [this, c, &mgr] {
    ui::showPrintJobDialog(mgr, c->bridge(), session_, ui::PrintJob{1, QStringLiteral("/tmp/report.pdf")});
  });
  // The last argument is the peer's error text: empty here for the normal dialog, filled in the
  // next kind.
  addKind(QStringLiteral("screenshot"), QStringLiteral("Screenshot"),
          [this, c, &mgr] { ui::showScreenshotResult(mgr, c->bridge(), session_, QString()); });
  addKind(QStringLiteral("screenshot_error"), QStringLiteral("Screenshot: peer error"), [this, c, &mgr] {
    ui::showScreenshotResult(mgr, c->bridge(), session_, QStringLiteral("The peer could not take the screenshot."));
  });
  // The returned value is dropped, as nothing in the gallery depends on the answer; the close
  // confirmation below does the same.
  addKind(QStringLiteral("privacy_statement"), QStringLiteral("Privacy statement"),
          [c] { static_cast<void>(ui::qorGizlilikGoster(*c)); });
  addKind(QStringLiteral("close_confirm"), QStringLiteral("Close confirmation"),
          [c, &mgr] { static_cast<void>(ui::closeConfirmDialog(*c, mgr)); });
  addKind(QStringLiteral("quality_monitor"), QStringLiteral("Quality monitor"), [this] {
    // The sample figures are set before the show flag, so the monitor does not appear with empty
    // or older values.
    ffi_->qualityMonitorModel->data.set({QStringLiteral("1.2Mb/s"), QStringLiteral("30"), QStringLiteral("40"),
                                         QStringLiteral("2000"), QStringLiteral("VP9"), QStringLiteral("4:2:0")});
    ffi_->qualityMonitorModel->show.set(true);
  });
  addKind(QStringLiteral("menu"), QStringLiteral("Popup menu"), [this, c] {
    // Returns a function that builds the label later, when the menu supplies its text style and
    // the parent widget. The text is captured by value because this opener has returned by then,
    // and the label belongs to the parent.
    auto label = [](QString text) {
      return [text](const ui::MenuTextStyle& style, QWidget* into) -> QWidget* {
        auto* l = new QLabel(text, into);
        l->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                             .arg(style.colour.name(QColor::HexArgb))
                             .arg(style.size));
        return l;
      };
    };
    auto disabled = std::make_shared<ui::Observable<bool>>(false);
    // Held as a shared pointer so that the switch entry can be given an aliasing one: it points at
    // the show member but shares ownership of the whole model, which keeps the flag valid as long
    // as the entry exists.
    std::shared_ptr<ui::QualityMonitorModel> quality = ffi_->qualityMonitorModel;
    // The insets the application's menus give their entries.
    const QMargins insets(12, 0, 3, 0);
    std::vector<std::shared_ptr<ui::MenuEntryBase>> entries{
        std::make_shared<ui::MenuEntryButton>(label(QStringLiteral("Refresh")), [] {}, insets, true),
        std::make_shared<ui::MenuEntryButton>(label(QStringLiteral("Restart remote device")), [] {}, insets,
                                              true),
        std::make_shared<ui::MenuEntryButton>(label(QStringLiteral("Insert Ctrl + Alt + Del (not supported)")),
                                              [] {}, insets, true, disabled),
        std::make_shared<ui::MenuEntryDivider>(),
        std::make_shared<ui::MenuEntrySwitchSync>(
            [quality](bool on) {
              // The switch writes the same flag that it displays, so menu and monitor cannot
              // disagree. The change is immediate, hence the future that is already complete.
              quality->show.set(on);
              return bridge::Future<void>::ready({});
            },
            std::shared_ptr<ui::Observable<bool>>(quality, &quality->show), QStringLiteral("Show quality monitor"),
            false, nullptr, insets),
        std::make_shared<ui::MenuEntryDivider>(),
        std::make_shared<ui::MenuEntryButton>(label(QStringLiteral("Close")), [] {}, insets, true),
    };
    // The anchor is taken from the selected row, which open has set before it calls this function.
    // The rectangle has a position but no extent, so the menu is placed at a point.
    const QPoint at = anchorOfSelected();
    static_cast<void>(ui::showMenu(*c, ui::buildMenuItems(*c, entries, ui::MenuConfig{}), QRect(at, QSize())));
  });

  // Row n of the list, kinds_[n] and openers_[n] belong together. Sorting the list or inserting a
  // row would make a click open the wrong kind.
  for (const GalleryKind& k : kinds_) {
    auto* item = new QListWidgetItem(k.label, list_);
    item->setData(Qt::UserRole, k.id);
  }
  QObject::connect(list_, &QListWidget::itemActivated, this,
                   [this](QListWidgetItem* item) { open(static_cast<std::size_t>(list_->row(item))); });
  // A click opens the kind too where the style does not take it as the
  // activation already.
  QObject::connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // Without this return one click would open the kind twice in such a style, once for each
    // signal.
    if (list_->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, list_) != 0) return;
    open(static_cast<std::size_t>(list_->row(item)));
  });
  QObject::connect(themes_, &QButtonGroup::idClicked, this,
                   [this](int id) { setTheme(static_cast<ui::ThemeMode>(id)); });

  // The whole window, overlays included, follows the window's theme.
  new ui::ThemeApplier(ctx_, this);
  // Going through setTheme checks the matching radio button as well, so the switch and the theme
  // agree from the start.
  setTheme(ui::ThemeMode::light);
  resize(1100, 720);
}

GalleryWindow::~GalleryWindow() {
  // Dialogs go before the session object that manages them.
  closeShown();
  // As a child widget the overlay would otherwise be deleted by the base class destructor, which
  // runs after members such as ffi_ are gone. Deleting it here also takes it off the window's list
  // of children, so it is not deleted again.
  delete overlay_;
}

// Extends both lists together to keep their indexes equal. It does not add a row to the list
// widget: the constructor does that for its kinds in one loop, and openLoginPage for its own.
void GalleryWindow::addKind(QString id, QString label, std::function<void()> openKind) {
  kinds_.push_back({std::move(id), std::move(label)});
  openers_.push_back(std::move(openKind));
}

// Gives the global point 40 pixels in from the left edge of the selected row, at its bottom. A row
// at the top left that is 20 high has its bottom at 19, so the point is (40, 19) in the viewport.
// With no selection an empty rectangle at the origin is used.
QPoint GalleryWindow::anchorOfSelected() const {
  QListWidgetItem* item = list_->currentItem();
  const QRect r = item != nullptr ? list_->visualItemRect(item) : QRect(QPoint(0, 0), QSize(0, 0));
  return list_->viewport()->mapToGlobal(QPoint(r.left() + 40, r.bottom()));
}

// Returns the gallery to its bare page, whichever kind was open. open calls it before each kind,
// and the destructor before the overlay goes.
void GalleryWindow::closeShown() {
  ffi_->dialogManager().dismissAll();
  ctx_.toasts().dismissNotice(kGalleryNoticeTag);
  ffi_->qualityMonitorModel->show.set(false);
  // An open menu closes as it does at a press outside it.
  for (QWidget* backdrop : overlay_->findChildren<QWidget*>(QStringLiteral("menuBackdrop"))) {
    // The press must land on the backdrop outside the menu. It is tried near the top left corner;
    // if a menu covers that point, the opposite corner is used, which is (1098, 598) for a
    // backdrop of 1100 by 600.
    QPoint outside(1, 1);
    for (QWidget* menu : backdrop->findChildren<QWidget*>(QStringLiteral("popupMenu"))) {
      if (menu->geometry().contains(outside)) outside = QPoint(backdrop->width() - 2, backdrop->height() - 2);
    }
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(outside), backdrop->mapToGlobal(QPointF(outside)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the press before it returns, so the event can live on the stack and the
    // menu has received it before the next kind opens.
    QCoreApplication::sendEvent(backdrop, &press);
  }
}

// An index outside the list is ignored. This also covers a row of -1, which becomes a very large
// number when cast to size_t.
void GalleryWindow::open(std::size_t index) {
  if (index >= openers_.size()) return;
  closeShown();
  // Moves the selection when the kind is opened from code, as openLoginPage does. It has to
  // precede the opener, because the menu kind takes its anchor from the selected row. Changing the
  // row emits neither of the signals that call open, so this does not recurse.
  if (list_->currentRow() != static_cast<int>(index)) list_->setCurrentRow(static_cast<int>(index));
  ZLOG_DEBUG(kGalleryLog, "open {}", kinds_[index].id.toStdString());
  openers_[index]();
}

// Adds the login kind at the end and opens it at once. Each call adds another entry, so it is
// meant to be called once.
void GalleryWindow::openLoginPage() {
  ui::WindowContext* c = &ctx_;
  // The opener and the callback hold their own share of the session object, so it is still there
  // when the dialog's answer arrives.
  std::shared_ptr<ui::FFI> ffi = ffi_;
  addKind(QStringLiteral("login"), QStringLiteral("Login (loopback account server)"), [c, ffi] {
    ui::loginDialog(*c, *ffi).then([c, ffi](bridge::Outcome<std::optional<bool>> r) {
      const QString name = ffi->userModel->userName.get();
      // The answer is an optional bool: comparing it with true rejects both an empty one and
      // false, so a dialog that ended without a sign-in shows no notice.
      if (r && r.value() == true && !name.isEmpty()) {
        ui::ToastOptions options;
        options.tag = kGalleryNoticeTag;
        c->toasts().showNotice(QStringLiteral("Signed in as ") + name, options);
      }
    });
  });
  // The constructor's loop has already run, so the row is added by hand. It becomes the last row,
  // matching the last index of kinds_.
  auto* item = new QListWidgetItem(kinds_.back().label, list_);
  item->setData(Qt::UserRole, kinds_.back().id);
  open(kinds_.size() - 1);
}

QString GalleryWindow::signedInName() const { return ffi_->userModel->userName.get(); }

void GalleryWindow::setTheme(ui::ThemeMode mode) {
  // Checking a button from code does not emit idClicked, so this does not call setTheme again. A
  // mode without a button leaves the switch as it is but is still applied.
  if (QAbstractButton* b = themes_->button(static_cast<int>(mode))) b->setChecked(true);
  static_cast<void>(ui::changeDarkMode(ctx_, mode));
}

}  // namespace ui_gallery
