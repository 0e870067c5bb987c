// ui_gallery on a real X server: its pictures of every dialog kind and menu,
// light and dark, each showing something and each different; and clear
// errors for a bad command line.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A run that times out, crashes or cannot start keeps exitCode at -1, which matches none of the
// codes the tests expect (0 or 2); errors then holds the reason from QProcess instead of the
// program's own stderr.
struct GalleryRun {
  int exitCode = -1;
  QString errors;
};

GalleryRun runGallery(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(UI_GALLERY_PATH), arguments);
  GalleryRun run;
  // The limit is two minutes. A crash also counts as finished, so the exit status is checked as
  // well before the exit code is read.
  if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished();
    run.errors = QStringLiteral("did not finish: ") + process.errorString();
    return run;
  }
  run.exitCode = process.exitCode();
  run.errors = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// More than one colour and not all transparent.
bool galleryTestShowsSomething(const QImage& image) {
  QSet<QRgb> colours;
  bool opaque = false;
  // Sampling every third pixel in both directions is enough to tell a drawn window from a flat
  // one. A null image has no rows, so it yields no colours and false.
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      const QRgb p = image.pixel(x, y);
      opaque = opaque || qAlpha(p) != 0;
      colours.insert(p);
    }
  }
  return opaque && colours.size() > 1;
}

TEST(UiGalleryTest, WritesADistinctPictureOfEveryKindInBothThemes) {
  int argc = 1;
  char name[] = "ui_gallery_test";
  char* argv[] = {name, nullptr};
  // The application object keeps references to argc and argv, so both are locals that outlive it.
  QCoreApplication app(argc, argv);
  const QString dir = QStringLiteral(SCREENSHOT_DIR);
  // Pictures left by an earlier run would satisfy the checks below and upset the final count; the
  // gallery creates the folder again itself.
  QDir(dir).removeRecursively();

  const GalleryRun run = runGallery({QStringLiteral("--screenshot"), dir});
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

  // The kinds a newcomer looks for.
  const char* const kinds[] = {
      "msgbox_info",     "msgbox_success", "msgbox_error",      "msgbox_password",   "msgbox_countdown",
      "msgbox_connecting", "msgbox_link",  "loading",           "toast",             "notice_error",
      "notice_loading",  "update_download", "print_job",        "screenshot",        "screenshot_error",
      "privacy_statement", "close_confirm", "quality_monitor",  "menu",
  };
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    QSet<QByteArray> distinct;
    for (const char* kind : kinds) {
      SCOPED_TRACE(kind);
      const QString path = QDir(dir).filePath(QStringLiteral("%1_%2.png").arg(QLatin1String(kind), QLatin1String(theme)));
      QImage image(path);
      ASSERT_FALSE(image.isNull()) << path.toStdString();
      EXPECT_TRUE(galleryTestShowsSomething(image));
      // With four bytes per pixel the rows have no padding, so equal pictures give equal bytes
      // whatever format the PNG was loaded in.
      image = image.convertToFormat(QImage::Format_ARGB32);
      distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));

      // The theme restyles what is open, not only the window around it.
      const QString other = QDir(dir).filePath(
          QStringLiteral("%1_%2.png").arg(QLatin1String(kind), QLatin1String(theme[0] == 'l' ? "dark" : "light")));
      // The gallery has exited by now, so both themes' files are on disk even during the light
      // pass. A missing dark file would pass here as a null image, but the dark pass asserts that
      // it loads.
      EXPECT_NE(QImage(other).convertToFormat(QImage::Format_ARGB32), image);
    }
    // Each kind opened something of its own.
    EXPECT_EQ(distinct.size(), static_cast<qsizetype>(std::size(kinds)));
  }
  // 19 kinds in two themes make 38 files. A kind added to the gallery but not to the list above
  // fails here.
  EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*.png")}).size(), static_cast<qsizetype>(2 * std::size(kinds)));
}

// The login page on its loopback account server: the provider list, then
// "demo"/"demo" and the e-mail code sign in.
TEST(UiGalleryTest, LoginPageSignsInOnTheLoopbackServer) {
  const QString dir = QStringLiteral(SCREENSHOT_DIR "_login");
  const GalleryRun run = runGallery({QStringLiteral("login"), QStringLiteral("--screenshot"), dir});
  EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
  for (const char* name : {"login_light.png", "login_code_light.png"}) {
    EXPECT_FALSE(QImage(QDir(dir).filePath(QString::fromLatin1(name))).isNull()) << name;
  }
}

// The first two cases fail inside the option parser. "--screenshot=" parses with an empty value
// and is refused by main's own check, and "login stray" names the second argument because the
// first is valid.
TEST(UiGalleryTest, BadCommandLinesGetAClearError) {
  struct GalleryArgsCase {
    QStringList arguments;
    const char* error;
  };
  const GalleryArgsCase cases[] = {
      {{QStringLiteral("--bogus")}, "Unknown option 'bogus'"},
      {{QStringLiteral("--screenshot")}, "Missing value after '--screenshot'"},
      {{QStringLiteral("--screenshot="), }, "--screenshot needs a folder"},
      {{QStringLiteral("stray")}, "unexpected argument stray"},
      {{QStringLiteral("login"), QStringLiteral("stray")}, "unexpected argument stray"},
  };
  for (const GalleryArgsCase& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    const GalleryRun run = runGallery(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.errors.contains(QLatin1String(c.error))) << run.errors.toStdString();
  }
}

}  // namespace
