/*
 * Covers the shared building blocks of the views: the preset password warning, a builder that
 * waits for a future, the combo box, pictures loaded from an asset root, and small pieces such as
 * avatar, badge and radio button. The fixture answers translate with the key itself and the
 * built-in options from a map that a test may change at any time. Asynchronous widgets are checked
 * twice, once in their waiting state and again after the queue has been drained.
 */
#include "ui/views/shared_views.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QRadioButton>
#include <QTest>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/theme.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct SharedViewsTest : ::testing::Test {
  test::TestWindow w;
  // Read on each call, so a change counts from the next query on. Asking for an unset key adds it
  // with an empty string.
  std::map<std::string, std::string> buildin;
  SharedViewsTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["name"].get<std::string>());
    });
    w.fake->setHandler("main_get_buildin_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(buildin[a["key"].get<std::string>()]);
    });
  }
};

// Encodes a plain blue picture of the given size in memory, so the tests need no image files of
// their own.
QByteArray sharedViewsPng(int wd, int ht) {
  QImage image(wd, ht, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST_F(SharedViewsTest, PresetPasswordWarningStates) {
  struct PresetCase {
    const char* name;
    std::optional<bool> isPreset;  // none: the call fails
    const char* option;
    PresetPasswordWarning::State want;
  };
  const PresetCase cases[] = {
      {"preset and N", true, "N", PresetPasswordWarning::State::shown},
      {"preset and empty", true, "", PresetPasswordWarning::State::hidden},
      {"preset and Y", true, "Y", PresetPasswordWarning::State::hidden},
      {"not preset", false, "N", PresetPasswordWarning::State::hidden},
      {"failed", std::nullopt, "N", PresetPasswordWarning::State::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    buildin["remove-preset-password-warning"] = c.option;
    // The answer is queued before the view exists, so it is there whenever the view asks for it.
    if (c.isPreset) {
      w.fake->push("is_preset_password", FakeJson(*c.isPreset));
    } else {
      w.fake->push("is_preset_password", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("down")));
    }
    PresetPasswordWarning view(*w.ctx);
    // Nothing has been drained yet, so even a ready answer leaves the view waiting with its
    // progress widget.
    EXPECT_EQ(view.state(), PresetPasswordWarning::State::waiting);
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("progress")), nullptr);
    test::drain();
    EXPECT_EQ(view.state(), c.want);
    if (c.want == PresetPasswordWarning::State::shown) {
      EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Security Alert"));
      EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("body"))->text(), QStringLiteral("preset_password_warning"));
    }
    if (c.want == PresetPasswordWarning::State::error) {
      EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("error"))->text().startsWith(QStringLiteral("Error: ")));
    }
    // Only an option of exactly N lets the warning show. With an empty option or Y it stays hidden
    // even though the password is the preset one.
    if (c.want == PresetPasswordWarning::State::hidden) {
      EXPECT_TRUE(view.isHidden());
    }
  }
}

TEST_F(SharedViewsTest, FutureBuilderShowsOnlyAValue) {
  bridge::Promise<std::optional<QString>> value;
  bridge::Promise<std::optional<QString>> none;
  bridge::Promise<std::optional<QString>> failed;
  // Dereferences without a check, so it depends on futureBuilder never calling it for an empty
  // optional.
  const auto builder = [](const std::optional<QString>& v) -> QWidget* { return new QLabel(*v); };
  std::unique_ptr<QWidget> a(futureBuilder<std::optional<QString>>(value.future(), builder));
  std::unique_ptr<QWidget> b(futureBuilder<std::optional<QString>>(none.future(), builder));
  std::unique_ptr<QWidget> c(futureBuilder<std::optional<QString>>(failed.future(), builder));
  EXPECT_EQ(a->findChild<QLabel*>(), nullptr);
  // Must exist before the promises are settled, or the line logged for the failed one would be
  // missed.
  test_support::LogCapture log;
  value.settle(std::optional<QString>(QStringLiteral("ready")));
  none.settle(std::optional<QString>());
  failed.settle(bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("broken")));
  test::drain();
  ASSERT_NE(a->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(a->findChild<QLabel*>()->text(), QStringLiteral("ready"));
  EXPECT_EQ(b->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(c->findChild<QLabel*>(), nullptr);
  // The failure shows nothing in the widget and is logged exactly once. The empty value must not
  // be logged with it.
  EXPECT_EQ(log.count_containing("broken"), 1u);
}

TEST_F(SharedViewsTest, ComboBoxShowsTheInitialKeyAndReportsChoices) {
  QStringList reported;
  ComboBox box(*w.ctx, {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("Alpha"), QStringLiteral("Beta")},
               QStringLiteral("b"), [&](const QString& k) { reported << k; });
  // Checks the model's consistency on every later change and aborts at the first breach.
  QAbstractItemModelTester tester(&box.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(box.comboBox()->currentText(), QStringLiteral("Beta"));
  EXPECT_EQ(box.comboBox()->height(), 42);
  // Stands for a choice by the user: Qt emits activated for those, not when code sets the index.
  Q_EMIT box.comboBox()->activated(0);
  EXPECT_EQ(reported, QStringList{QStringLiteral("a")});
  EXPECT_EQ(box.comboBox()->currentText(), QStringLiteral("Alpha"));
  box.rebuild(QStringLiteral("b"), false);
  EXPECT_EQ(box.comboBox()->currentText(), QStringLiteral("Beta"));
  EXPECT_FALSE(box.comboBox()->isEnabled());
  // The signal can be emitted even on a disabled box, so the handler itself has to ignore it.
  // Neither the report nor the shown text may change.
  Q_EMIT box.comboBox()->activated(0);
  EXPECT_EQ(reported.size(), 1);
  EXPECT_EQ(box.comboBox()->currentText(), QStringLiteral("Beta"));
}

TEST_F(SharedViewsTest, ComboBoxTextFollowsThePaletteOfTheWindowItJoins) {
  ComboBox box(*w.ctx, {QStringLiteral("a")}, {QStringLiteral("Alpha")}, QStringLiteral("a"), [](const QString&) {});
  QWidget darkWindow;
  QPalette dark = darkWindow.palette();
  dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
  darkWindow.setPalette(dark);
  box.setParent(&darkWindow);
  // The colour is written with its alpha first, so an opaque 0xEEEEEE becomes #ffeeeeee. Joining
  // the window must be enough to refresh the style sheet.
  EXPECT_TRUE(box.comboBox()->styleSheet().contains(QStringLiteral("color:#ffeeeeee")))
      << box.comboBox()->styleSheet().toStdString();
  // Takes the box out again because darkWindow is destroyed first and would delete its child,
  // which lives on the stack.
  box.setParent(nullptr);
}

TEST_F(SharedViewsTest, PicturesFromTheAssetRoot) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QDir(root.path()).mkdir(QStringLiteral("assets"));
  LogoView empty(*w.ctx, root.path());
  EXPECT_FALSE(empty.hasPicture());
  EXPECT_TRUE(empty.isHidden());

  QFile f(QDir(root.path()).filePath(QStringLiteral("assets/logo.png")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(sharedViewsPng(600, 60));
  // Closing flushes the data, so the next LogoView reads a complete file.
  f.close();
  themeMode(*w.ctx).set(ThemeMode::dark);
  LogoView logo(*w.ctx, root.path());
  ASSERT_TRUE(logo.hasPicture());
  // Scaled down to 300 wide with its proportions kept: 600 x 60 becomes 300 x 30.
  EXPECT_EQ(logo.pixmap().size(), QSize(300, 30));

  // With no platform name there is still a widget of the requested size, so a layout keeps its
  // space.
  std::unique_ptr<QWidget> none(getPlatformImage(root.path(), QString(), 40));
  EXPECT_EQ(none->size(), QSize(40, 40));
  std::unique_ptr<QWidget> ios(getPlatformImage(root.path(), QStringLiteral("iOS")));
  // A name without a picture of its own falls back to the Windows one. The property records the
  // choice even though this root has no such file.
  EXPECT_EQ(ios->property("asset").toString(), QStringLiteral("assets/win.svg"));
  EXPECT_EQ(ios->size(), QSize(50, 50));

  // The pictures of the program draw.
  const QString assets = QStringLiteral(VIEWS_ASSET_ROOT);
  for (const char* platform : {"Mac OS", "Linux", "Android", "Windows"}) {
    std::unique_ptr<QWidget> picture(getPlatformImage(assets, QString::fromLatin1(platform)));
    auto* label = qobject_cast<QLabel*>(picture.get());
    ASSERT_NE(label, nullptr) << platform;
    EXPECT_FALSE(label->pixmap().isNull()) << platform;
  }
  EXPECT_EQ(loadIcon(assets, 32).size(), QSize(32, 32));
  // This root holds nothing but logo.png, so a missing icon has to give a null result.
  EXPECT_TRUE(loadIcon(root.path(), 32).isNull());

  EXPECT_EQ(iconHardDrive().size(), QSize(200, 200));
  EXPECT_TRUE(iconHardDrive().hasAlphaChannel());
}

TEST_F(SharedViewsTest, AvatarBadgePoweredAndRadio) {
  const QString inlined = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(sharedViewsPng(20, 10).toBase64());
  std::unique_ptr<QWidget> avatar(buildAvatarWidget(inlined, 32));
  EXPECT_EQ(avatar->objectName(), QStringLiteral("avatar"));
  // The 20 x 10 picture doesn't set the size; the avatar is the square that was asked for.
  EXPECT_EQ(avatar->size(), QSize(32, 32));
  auto* fallback = new QLabel(QStringLiteral("A"));
  std::unique_ptr<QWidget> web(buildAvatarWidget(QStringLiteral("  https://example.com/a.png"), 32, {}, fallback));
  // A web address isn't loaded here, and the fallback itself is returned, not a copy. The
  // unique_ptr therefore owns it.
  EXPECT_EQ(web.get(), fallback);
  std::unique_ptr<QWidget> noComma(buildAvatarWidget(QStringLiteral("data:image/png"), 32));
  // A data URL without a comma has no payload, and with no fallback given the result is an empty
  // widget of no size.
  EXPECT_EQ(noComma->size(), QSize(0, 0));

  Observable<int> count(0);
  UnreadBadge badge(&count);
  EXPECT_TRUE(badge.isHidden());
  // Going from 0 to 120 shows the badge by itself, with the full number and no upper cut-off.
  count.set(120);
  EXPECT_FALSE(badge.isHidden());
  EXPECT_EQ(badge.text(), QStringLiteral("120"));
  EXPECT_FALSE(badge.wordWrap());
  UnreadBadge nothing(nullptr);
  EXPECT_TRUE(nothing.isHidden());

  auto launcher = std::make_shared<test::FakeUrlLauncher>();
  // Registered before the link is built, so the click is recorded in the fake and no browser
  // opens.
  w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
  buildin["hide-powered-by-me"] = "Y";
  std::unique_ptr<QWidget> hidden(loadPowered(*w.ctx));
  EXPECT_EQ(hidden->size(), QSize(0, 0));
  buildin["hide-powered-by-me"] = "";
  std::unique_ptr<QWidget> link(loadPowered(*w.ctx));
  auto* label = qobject_cast<QLabel*>(link.get());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("powered_by_me"));
  EXPECT_TRUE(label->font().underline());
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(launcher->opened, QStringList{QStringLiteral("https://www.varnholt.com")});

  QString chosen;
  // The radio's own value is grid while the group stands at list, so it starts unchecked and
  // reports grid when clicked.
  std::unique_ptr<QWidget> radio(getRadio(new QLabel(QStringLiteral("Grid")), QStringLiteral("grid"),
                                          QStringLiteral("list"), [&](const QString& v) { chosen = v; }));
  auto* button = radio->findChild<QRadioButton*>();
  EXPECT_FALSE(button->isChecked());
  button->click();
  EXPECT_EQ(chosen, QStringLiteral("grid"));
}

}  // namespace
}  // namespace ui
