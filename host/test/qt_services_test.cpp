#include "host/qt_services.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace host
