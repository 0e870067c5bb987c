/*
 * Checks the avatar decoder, the platform and logo pictures, the preset password rule and the
 * combo box model, all without a window or a core. Pictures are generated in memory as PNG and
 * used either as data URLs or as files in a temporary folder. The combo box runs under Qt's model
 * tester, which stops the test as soon as the model breaks the item model rules.
 */
#include "ui/models/small_views.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ui {
namespace {

// Encodes a plain red picture of the given size; the tests tell pictures apart by their size
// alone.
QByteArray smallViewsPng(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(SmallViewsAvatar, OnlyBoundedInlinePicturesDecode) {
  const QString png = QString::fromLatin1(smallViewsPng(8, 6).toBase64());
  // One pixel over the side limit yet tiny in bytes, so it is the check of the sides that refuses
  // it.
  const QString wide = QString::fromLatin1(smallViewsPng(1025, 1).toBase64());
  struct AvatarCase {
    const char* name;
    QString text;
    bool shown;
  };
  // Each refused case is meant to fail at another step: the prefix, the comma, the Base64, the
  // picture data or a limit. In the last one 1536000 characters would decode to 1152000 bytes,
  // more than the 1048576 of 1 MiB.
  const AvatarCase cases[] = {
      {"inline png", QStringLiteral("data:image/png;base64,") + png, true},
      {"blanks around", QStringLiteral("  data:image/png;base64,") + png + QStringLiteral("\n"), true},
      {"url alphabet", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(
                           smallViewsPng(8, 6).toBase64(QByteArray::Base64UrlEncoding)), true},
      {"empty", QString(), false},
      {"blanks only", QStringLiteral("   "), false},
      {"no comma", QStringLiteral("data:image/png;base64") + png, false},
      {"nothing after the comma", QStringLiteral("data:image/png;base64,"), false},
      {"bad base64", QStringLiteral("data:image/png;base64,@@@@"), false},
      {"not a picture", QStringLiteral("data:image/png;base64,aGVsbG8gd29ybGQ="), false},
      {"side over 1024", QStringLiteral("data:image/png;base64,") + wide, false},
      {"web address is not fetched", QStringLiteral("  https://example.com/a.png"), false},
      {"plain http", QStringLiteral("http://example.com/a.png"), false},
      {"other scheme", QStringLiteral("file:///etc/passwd"), false},
      {"over 1 MiB", QStringLiteral("data:image/png;base64,") + QString(1500 * 1024, QLatin1Char('A')), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = decodeAvatar(c.text);
    EXPECT_EQ(!image.isNull(), c.shown);
  }
  // The size shows that the picture itself came through and not just some image that is not null.
  EXPECT_EQ(decodeAvatar(QStringLiteral("data:image/png;base64,") + png).size(), QSize(8, 6));
}

TEST(SmallViewsPictures, PlatformNamesAndLogoChoice) {
  EXPECT_EQ(platformImageName(QString()), std::nullopt);
  EXPECT_EQ(platformImageName(QStringLiteral("Mac OS")), QStringLiteral("assets/mac.svg"));
  EXPECT_EQ(platformImageName(QStringLiteral("Linux")), QStringLiteral("assets/linux.svg"));
  EXPECT_EQ(platformImageName(QStringLiteral("Android")), QStringLiteral("assets/android.svg"));
  EXPECT_EQ(platformImageName(QStringLiteral("Windows")), QStringLiteral("assets/win.svg"));
  // A platform without a picture of its own gets the one for Windows.
  EXPECT_EQ(platformImageName(QStringLiteral("iOS")), QStringLiteral("assets/win.svg"));

  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // QFile creates no folders, so without this the writes below would fail to open.
  QDir(root.path()).mkdir(QStringLiteral("assets"));
  const auto write = [&](const char* name, const QByteArray& bytes) {
    QFile f(QDir(root.path()).filePath(QString::fromLatin1(name)));
    // A failed assertion leaves just this lambda, and the test goes on after it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  // Both candidates missing: no picture, no error.
  auto none = loadLogo(root.path(), true);
  ASSERT_TRUE(none.ok());
  // ok() alone does not mean there is a picture to show; that takes the check for null as well.
  EXPECT_TRUE(none.value().isNull());
  // Dark with only logo.png shows it.
  write("assets/logo.png", smallViewsPng(30, 10));
  auto dark = loadLogo(root.path(), true);
  ASSERT_TRUE(dark.ok());
  EXPECT_EQ(dark.value().size(), QSize(30, 10));
  write("assets/logo_light.png", smallViewsPng(40, 10));
  EXPECT_EQ(loadLogo(root.path(), false).value().size(), QSize(40, 10));
  // A file that is there but broken is an error, not a skip.
  write("assets/logo_dark.png", QByteArray("not a png"));
  // logo.png is still there and readable, so an error here proves that a broken dark logo does not
  // fall through to it.
  EXPECT_FALSE(loadLogo(root.path(), true).ok());
}

TEST(SmallViewsPresetPassword, OnlyForNAndAPresetPassword) {
  EXPECT_TRUE(presetPasswordWarningShown(true, QStringLiteral("N")));
  // Near misses count as no: the lower-case letter and the one with a blank behind it are not "N".
  for (const char* v : {"", "Y", "n", "N "}) {
    EXPECT_FALSE(presetPasswordWarningShown(true, QString::fromLatin1(v))) << v;
  }
  EXPECT_FALSE(presetPasswordWarningShown(false, QStringLiteral("N")));
}

TEST(SmallViewsComboBox, ShownValueAndChoices) {
  QStringList reported;
  ComboBoxModel model({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                      {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Two")}, QStringLiteral("zz"),
                      [&](const QString& key) { reported << key; });
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // A missing initial key shows the first value; choosing it does nothing.
  EXPECT_EQ(model.shownValue(), QStringLiteral("One"));
  // Row 0 is already shown, and the next two rows lie outside the list; none of them reaches the
  // callback.
  EXPECT_FALSE(model.choose(0));
  EXPECT_FALSE(model.choose(-1));
  EXPECT_FALSE(model.choose(7));
  // Equal display texts report the first one's key.
  EXPECT_TRUE(model.choose(2));
  EXPECT_EQ(model.shownValue(), QStringLiteral("Two"));
  // Row 1 has the same text as the one shown, so choosing it changes nothing and reports nothing.
  EXPECT_FALSE(model.choose(1));
  EXPECT_EQ(reported, QStringList{QStringLiteral("b")});
  // The data of row 2 still carries its own key "c", although choosing that row reported "b".
  EXPECT_EQ(model.data(model.index(2), Qt::UserRole).toString(), QStringLiteral("c"));
  // A rebuild shows the owner's key again; disabled ignores choices.
  model.reset(QStringLiteral("a"), false);
  EXPECT_EQ(model.shownValue(), QStringLiteral("One"));
  EXPECT_FALSE(model.choose(1));
  EXPECT_FALSE(model.flags(model.index(1)).testFlag(Qt::ItemIsEnabled));
  // Still the one report from before: neither the reset nor the refused choice called back.
  EXPECT_EQ(reported.size(), 1);

  // With no rows and no callback the model must still pass the tester, show an empty text and
  // refuse row 0.
  ComboBoxModel empty({}, {}, QString(), {});
  QAbstractItemModelTester emptyTester(&empty, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(empty.shownValue(), QString());
  EXPECT_FALSE(empty.choose(0));
}

}  // namespace
}  // namespace ui
