/*
 * Takes paths apart and puts them together in POSIX or Windows style, chosen by a flag on each
 * call, not by the platform the program runs on. rootLength decides how much of a path is root,
 * split yields that root and the names after it, and join adds one piece at a time, so normalize
 * and dirname are a split followed by joins. The folder comparisons work on split parts, so
 * doubled or trailing separators make no difference. Only text is handled: the disk is not
 * consulted, and "." and ".." stay ordinary names.
 */
#include "ui/models/file_path_util.hpp"

namespace ui {

namespace {

qsizetype filePathNextSeparator(const QString& path, qsizetype from, bool windows) {
  for (qsizetype i = from; i < path.size(); ++i) {
    if (PathUtil::isSeparator(path[i], windows)) return i;
  }
  return -1;
}

// Gives one spelling per root so that roots compare as parts: "c:/" becomes "c:\" and
// "//server/share" becomes "\\server\share\". Letter case is kept.
QString filePathRootText(const QString& path, qsizetype rootLength, bool windows) {
  if (!windows) return QStringLiteral("/");
  if (rootLength == 1) return QStringLiteral("\\");
  QString root = path.left(rootLength);
  root.replace(u'/', u'\\');
  if (!root.endsWith(u'\\')) root += u'\\';
  return root;
}

bool filePathSameName(const QString& a, const QString& b, bool windows) {
  return a.compare(b, windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// Starts from an empty text, for which join returns the first part unchanged. `count` must not
// exceed the size of `parts`.
QString filePathJoinAll(const QStringList& parts, qsizetype count, bool windows) {
  QString out;
  for (qsizetype i = 0; i < count; ++i) out = PathUtil::join(out, parts[i], windows);
  return out;
}

}  // namespace

// Counts the leading characters that form the root, 0 for a relative path. In Windows style "C:\x"
// gives 3, "\x" gives 1 and "\\srv\share\a" gives 12, while a bare "C:" gives 0 and counts as a
// name.
qsizetype PathUtil::rootLength(const QString& path, bool windows) {
  if (path.isEmpty()) return 0;
  if (!windows) return path[0] == u'/' ? 1 : 0;
  const qsizetype n = path.size();
  if (n >= 2 && isSeparator(path[0], true) && isSeparator(path[1], true)) {
    // "\\server\share\": both names belong to the root.
    const qsizetype serverEnd = filePathNextSeparator(path, 2, true);
    if (serverEnd < 0) return n;
    const qsizetype shareEnd = filePathNextSeparator(path, serverEnd + 1, true);
    return shareEnd < 0 ? n : shareEnd + 1;
  }
  if (isSeparator(path[0], true)) return 1;
  const char16_t letter = path[0].unicode();
  const bool isLetter = (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
  if (n >= 3 && isLetter && path[1] == u':' && isSeparator(path[2], true)) return 3;
  return 0;
}

QString PathUtil::join(const QString& a, const QString& b, bool windows) {
  if (b.isEmpty()) return a;
  if (a.isEmpty()) return b;
  const qsizetype rootB = rootLength(b, windows);
  if (rootB > 0) {
    // "\x" on a drive or share stays on that drive or share.
    if (windows && rootB == 1) {
      const qsizetype rootA = rootLength(a, true);
      if (rootA > 1) {
        // `b` brings its own separator, so those ending the root go first: "C:\Users" and "\x"
        // give "C:" + "\x".
        QString base = a.left(rootA);
        while (!base.isEmpty() && isSeparator(base.back(), true)) base.chop(1);
        return base + b;
      }
    }
    return b;
  }
  // A separator already there is kept as written, so "C:/Users/" and "a" give "C:/Users/a"; only
  // normalize unifies the style.
  if (isSeparator(a.back(), windows)) return a + b;
  return a + (windows ? u'\\' : u'/') + b;
}

QStringList PathUtil::split(const QString& path, bool windows) {
  QStringList parts;
  const qsizetype root = rootLength(path, windows);
  if (root > 0) parts.append(filePathRootText(path, root, windows));
  qsizetype start = root;
  while (start < path.size()) {
    qsizetype end = filePathNextSeparator(path, start, windows);
    if (end < 0) end = path.size();
    // An empty stretch between two separators adds no part: "/a//b/" gives "/", "a", "b".
    if (end > start) parts.append(path.mid(start, end - start));
    start = end + 1;
  }
  return parts;
}

QString PathUtil::normalize(const QString& path, bool windows) {
  const QStringList parts = split(path, windows);
  return filePathJoinAll(parts, parts.size(), windows);
}

QString PathUtil::dirname(const QString& path, bool windows) {
  const QStringList parts = split(path, windows);
  if (parts.isEmpty()) return QStringLiteral(".");
  const bool rooted = rootLength(path, windows) > 0;
  // A single part is either the root, which is its own parent, or a lone name, whose parent is
  // ".".
  if (parts.size() == 1) return rooted ? parts[0] : QStringLiteral(".");
  return filePathJoinAll(parts, parts.size() - 1, windows);
}

// Judges the characters only, so ".." passes in both styles.
bool PathUtil::validName(const QString& name, bool windows) {
  if (name.isEmpty()) return false;
  for (const QChar c : name) {
    if (windows) {
      switch (c.unicode()) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'/':
        case u'\\':
        case u'|':
        case u'?':
        case u'*':
          return false;
        default:
          break;
      }
    } else if (c == u'/' || c.unicode() == 0) {
      return false;
    }
  }
  return true;
}

// With folder "/h/u", path "/h/v/x" and other folder "/r", the parts "/" and "h" are common, "u"
// costs one "..", and "v" and "x" follow: "/r/../v/x".
QString PathUtil::getOtherSidePath(const QString& folder, const QString& path, bool windows,
                                   const QString& otherFolder, bool otherIsWindows) {
  const QStringList base = split(folder, windows);
  const QStringList target = split(path, windows);
  qsizetype common = 0;
  while (common < base.size() && common < target.size() &&
         filePathSameName(base[common], target[common], windows)) {
    ++common;
  }
  // The relative path: up out of what `folder` has beyond the common part,
  // then down into the rest of `path`.
  QString out = otherFolder;
  const bool baseRooted = rootLength(folder, windows) > 0;
  for (qsizetype i = common; i < base.size(); ++i) {
    // Reached when the roots differ, such as two drives. A root is no level that ".." could leave.
    if (i == 0 && baseRooted) continue;
    out = join(out, QStringLiteral(".."), otherIsWindows);
  }
  const bool targetRooted = rootLength(path, windows) > 0;
  for (qsizetype i = common; i < target.size(); ++i) {
    // Joining a root would throw away `otherFolder`, as an absolute second part wins in join.
    if (i == 0 && targetRooted) continue;
    out = join(out, target[i], otherIsWindows);
  }
  return out;
}

bool PathUtil::isStrictlyBelow(const QString& folder, const QString& path, bool windows) {
  const QStringList base = split(folder, windows);
  const QStringList target = split(path, windows);
  if (base.isEmpty() || target.size() <= base.size()) return false;
  if ((rootLength(folder, windows) > 0) != (rootLength(path, windows) > 0)) return false;
  for (qsizetype i = 0; i < base.size(); ++i) {
    if (!filePathSameName(base[i], target[i], windows)) return false;
  }
  for (qsizetype i = base.size(); i < target.size(); ++i) {
    // Such parts could lead out again: "/a/x/../../y" begins with "/a" but ends up at "/y".
    if (target[i] == u"." || target[i] == u"..") return false;
  }
  return true;
}

// Tells whether each name below `folder` would still be one single name on the other side.
// "a\..\..\x" is one POSIX name, but a Windows side would read four parts.
bool PathUtil::mapsBelow(const QString& folder, const QString& path, bool windows, bool otherIsWindows) {
  if (!isStrictlyBelow(folder, path, windows)) return false;
  const QStringList target = split(path, windows);
  const qsizetype first = split(folder, windows).size();
  for (qsizetype i = first; i < target.size(); ++i) {
    for (const QChar c : target[i]) {
      if (c.unicode() == 0 || c == u'/' || (otherIsWindows && (c == u'\\' || c == u':'))) return false;
    }
  }
  return true;
}

}  // namespace ui
