// Paths of both styles. The first byte picks the styles of this side and
// the other side; the rest is two paths split at the first newline: a folder
// and a path. Checks: normalising is split joined back and is stable;
// dirname reaches a root (or "." for a relative path); a path that maps
// below the folder maps strictly below the other side's folder.

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/models/file_path_util.hpp"

namespace {

void pathFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

void pathFuzzOne(const QString& path, bool windows) {
  using ui::PathUtil;
  const QString normal = PathUtil::normalize(path, windows);
  pathFuzzCheck(PathUtil::normalize(normal, windows) == normal);
  pathFuzzCheck(PathUtil::split(normal, windows) == PathUtil::split(path, windows));
  QString up = path;
  for (qsizetype i = 0; i <= PathUtil::split(path, windows).size() + 1; ++i) up = PathUtil::dirname(up, windows);
  pathFuzzCheck(PathUtil::dirname(up, windows) == up);
  const QStringList parts = PathUtil::split(up, windows);
  pathFuzzCheck(up == QStringLiteral(".") || (parts.size() == 1 && PathUtil::rootLength(up, windows) > 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const bool windows = (data[0] & 1) != 0;
  const bool otherIsWindows = (data[0] & 2) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto cut = rest.find('\n');
  const QString folder = QString::fromUtf8(rest.substr(0, cut));
  const QString path = cut == std::string_view::npos ? QString() : QString::fromUtf8(rest.substr(cut + 1));
  pathFuzzOne(folder, windows);
  pathFuzzOne(path, windows);
  const QString otherFolder = otherIsWindows ? QStringLiteral("C:\\target\\dir") : QStringLiteral("/target/dir");
  if (ui::PathUtil::mapsBelow(folder, path, windows, otherIsWindows)) {
    const QString mapped = ui::PathUtil::getOtherSidePath(folder, path, windows, otherFolder, otherIsWindows);
    pathFuzzCheck(ui::PathUtil::isStrictlyBelow(otherFolder, mapped, otherIsWindows));
  }
  return 0;
}
