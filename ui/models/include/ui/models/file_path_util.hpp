#pragma once
// Paths of one side of a file transfer, in the side's own style: POSIX
// (separator "/", root "/") or Windows (separator "\", "/" accepted too;
// roots "C:\", "\\server\share\" and the bare "\"). Both sides may differ,
// so every operation names the style it works in; the host's own rules
// (std::filesystem) are never used.
//
// No operation resolves "." or ".." parts: a path is taken as written.
// Separators are made uniform and doubled ones collapse; a trailing
// separator goes, except in a root.

#include <QString>
#include <QStringList>

namespace ui {

class PathUtil {
 public:
  // `b` on `a` with one separator between them; an absolute `b` replaces
  // `a` (a Windows "\x" keeps `a`'s drive or share). An empty part leaves
  // the other one.
  static QString join(const QString& a, const QString& b, bool windows);
  // The root (normalised: "/", "C:\", "\\server\share\", "\") if any, then
  // the names; "" gives none.
  static QStringList split(const QString& path, bool windows);
  // The path without its last name; a root is its own parent, a single
  // relative name has ".".
  static QString dirname(const QString& path, bool windows);
  // A new name for an entry: not empty; Windows refuses < > : " / \ | ? *,
  // POSIX refuses "/" and NUL.
  static bool validName(const QString& name, bool windows);
  // The path of `path` (under `folder` on this side) below `otherFolder`
  // on the other side, written in the other side's style.
  static QString getOtherSidePath(const QString& folder, const QString& path, bool windows,
                                  const QString& otherFolder, bool otherIsWindows);

  // Whether `path` lies strictly below `folder` with no "." or ".." among
  // the extra names, so that mapping it never leaves the folder.
  static bool isStrictlyBelow(const QString& folder, const QString& path, bool windows);
  // `isStrictlyBelow`, and every extra name is one plain name in the other
  // side's style as well (a "\" or ":" would split or root it on a Windows
  // side), so `getOtherSidePath` keeps it below the other side's folder.
  static bool mapsBelow(const QString& folder, const QString& path, bool windows, bool otherIsWindows);
  // `split` joined back: the path in its normalised form.
  static QString normalize(const QString& path, bool windows);
  // Length of the path's root as written (0: relative).
  static qsizetype rootLength(const QString& path, bool windows);
  static bool isSeparator(QChar c, bool windows) {
    return c == u'/' || (windows && c == u'\\');
  }
};

}  // namespace ui
