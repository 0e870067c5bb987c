#pragma once
// The maker's privacy statement, shown from the installer page and the
// About tab. Its text is fixed and not translated.

#include <QString>

namespace ui {

class WindowContext;

inline constexpr const char* kPrivacyStatementTitle = "Gizlilik Beyanı";
// The seven paragraphs, separated by one empty line.
QString privacyStatementText();

}  // namespace ui
