/*
 * Builds text records stamped with local time and appends them to files in the user's data folder.
 * Free text passes through a shared blanking step first, so a finished record holds no line break
 * except the one its builder adds at the end. The append walks down from the home folder one level
 * at a time through open descriptors, and any failed step ends it with false.
 */
#include "ui/models/cm_summary_files.hpp"

#include <QDateTime>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zyk_common/posix_file.hpp"

namespace ui {
namespace {

bool cmIsBlanked(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

QString cmBlankWith(const QString& text, bool comma) {
  QString out;
  out.reserve(text.size());
  // Going by code points keeps a character stored as a surrogate pair in one piece.
  for (char32_t c : text.toUcs4()) {
    if (cmIsBlanked(c) || (comma && c == U',')) {
      out.append(QLatin1Char(' '));
    } else {
      out.append(QString::fromUcs4(&c, 1));
    }
  }
  return out;
}

// Opens (making it when missing) `name` below `dir` as a folder of ours,
// never through a link.
zyk_common::UniqueFd cmOpenOwnFolder(int dir, const char* name) {
  // A folder that already exists is fine here; the checks below decide whether it can be used.
  if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return {};
  zyk_common::UniqueFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  return fd;
}

}  // namespace

QString cmLineTime(int64_t wallUs) {
  int64_t ms = wallUs / 1000;
  int64_t us = wallUs % 1000;
  // Division truncates towards zero, so times before the epoch need a borrow: -1 gives ms 0 and us
  // -1, corrected to ms -1 and us 999.
  if (us < 0) {
    us += 1000;
    ms -= 1;
  }
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
  QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // The fraction has three digits, or six when microseconds are left over: 1500 ends in ".001500".
  if (us != 0) text += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
  return text;
}

QString cmBlankControls(const QString& text) { return cmBlankWith(text, false); }

QString cmRatedName(const QString& name, const QString& peerId) {
  QString rated = cmBlankWith(name.isEmpty() ? peerId : name, true);
  if (!rated.isEmpty()) {
    const QChar first = rated.front();
    // Spreadsheet programs read these first characters as the start of a formula; the quote makes
    // the name plain text.
    if (first == u'=' || first == u'+' || first == u'-' || first == u'@') rated.prepend(QLatin1Char('\''));
  }
  return rated;
}

std::string cmRatingLine(int64_t wallUs, const QString& name, const QString& peerId, int stars) {
  return (cmLineTime(wallUs) + QLatin1Char(',') + cmRatedName(name, peerId) + QLatin1Char(',') +
          QString::number(stars) + QLatin1Char('\n'))
      .toStdString();
}

std::string cmDebugLine(int64_t wallUs, const QString& text) {
  return (cmLineTime(wallUs) + QLatin1Char(' ') + cmBlankControls(text) + QLatin1Char('\n')).toStdString();
}

std::string cmDataFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return std::string(home) + "/Library/Application Support/Tessaly";
}

// Expects the home folder itself, not the result of cmDataFolder(), because the folders below it
// are added here.
bool cmAppendLine(const std::string& home, const char* fileName, const std::string& line) {
  if (home.empty()) return false;
  zyk_common::UniqueFd dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  for (const char* part : {"Library", "Application Support", "Tessaly"}) {
    zyk_common::UniqueFd next = cmOpenOwnFolder(dir.get(), part);
    if (!next.valid()) return false;
    dir = std::move(next);
  }
  // The mode given to mkdirat affects new folders only, so an existing one is narrowed here.
  if (::fchmod(dir.get(), 0700) != 0) return false;
  zyk_common::UniqueFd file(
      ::openat(dir.get(), fileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return false;
  return zyk_common::write_all(file.get(), line).ok();
}

}  // namespace ui
