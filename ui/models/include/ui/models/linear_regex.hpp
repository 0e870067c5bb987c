#pragma once
// The regular expressions that check typed and core texts: RE2 over UTF-8,
// so every match takes time linear in the text and no stack that grows with
// it. "\d" and "\w" are ASCII; "\s" is not used (RE2's lacks the vertical
// tab and the Unicode spaces), the separator classes spell their set out.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ui {

class LinearRegex {
 public:
  // A pattern RE2 refuses is a programming error: it matches nothing and
  // writes a debug line.
  explicit LinearRegex(const QString& pattern);
  ~LinearRegex();
  LinearRegex(const LinearRegex&) = delete;
  LinearRegex& operator=(const LinearRegex&) = delete;

  bool valid() const;
  // True when the pattern matches somewhere in `text` (anchors in the
  // pattern anchor it).
  bool matches(const QString& text) const;
  // The first capture group of the first match; none without a match.
  std::optional<QString> firstCapture(const QString& text) const;
  // The pieces between the matches, every piece kept (empty ones too);
  // an empty match splits nothing.
  QStringList split(const QString& text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
