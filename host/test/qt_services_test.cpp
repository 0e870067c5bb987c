/*
 * Checks which links may be handed to the desktop and how the save dialog is set up and answered.
 * Nothing is opened: the link rules are asked through a static function, and the dialog is found
 * among the application's windows and cancelled by the test.
 */
#include "host/qt_services.hpp"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <optional>

namespace host {
namespace {

TEST(QtUrlLauncherTest, OpensOnlyWebLinksWithAHostAndTheOwnScheme) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/download", true},
      {"HTTP://Example.com", true},
      {"tessaly://connect/123456789", true},
      {"TESSALY://connect/1", true},
      {"http:///no-host", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"no link at all", false},
      {"", false},
      {"http://exa mple.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(QtUrlLauncher::allowed(QString::fromUtf8(c.url), QStringLiteral("tessaly")), c.allowed);
  }
  // Without an own scheme only the web opens.
  EXPECT_FALSE(QtUrlLauncher::allowed(QStringLiteral("tessaly://connect/1"), QString()));
  EXPECT_FALSE(QtUrlLauncher::allowed(QStringLiteral("other://x"), QStringLiteral("tessaly")));
}

TEST(QtFilePickerTest, SaveOfTypesOffersOnlyThoseAndAnswersNoneOnCancel) {
  QtFilePicker picker;
  int answers = 0;
  // Starts with a value, so that finding none at the end proves the callback set it.
  std::optional<QString> picked = QStringLiteral("unset");
  picker.saveFileOfTypes(QStringLiteral("Save as..."), QStringLiteral("screenshot_1.png"), {QStringLiteral("png")},
                         [&](std::optional<QString> path) {
                           ++answers;
                           picked = std::move(path);
                         });
  QFileDialog* dialog = nullptr;
  // The picker hands out no dialog, so it is looked up among the visible top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
  }
  ASSERT_NE(dialog, nullptr);  // shown without a nested loop
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save as..."));
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("*.png")});
  EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("png"));
  // Rejecting is what Cancel does. The answer has to arrive within this call, and only once.
  dialog->reject();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(picked, std::nullopt);
}

}  // namespace
}  // namespace host
