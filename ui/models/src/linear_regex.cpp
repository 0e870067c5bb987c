/*
 * Wraps RE2 for QString callers. The constructor compiles the pattern once, and the queries
 * convert their text to UTF-8, search it and turn byte ranges back into QString. A pattern that
 * fails to compile leaves an object that matches nothing and splits nothing, so callers need no
 * exception handling.
 */
#include "ui/models/linear_regex.hpp"

#include <re2/re2.h>

#include <string>

#include "ui/core/log.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRegexLog{"ui::models"};

RE2::Options linearOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  // RE2 would otherwise write its own error for a bad pattern; the LinearRegex constructor logs it
  // instead.
  o.set_log_errors(false);
  // Room for the DFA on megabyte texts; RE2 falls back to its linear NFA
  // when the budget runs out.
  o.set_max_mem(int64_t{8} << 20);
  return o;
}

}  // namespace

struct LinearRegex::Impl {
  explicit Impl(const std::string& pattern) : re(pattern, linearOptions()) {}
  RE2 re;
};

LinearRegex::LinearRegex(const QString& pattern) : impl_(std::make_unique<Impl>(pattern.toStdString())) {
  if (!impl_->re.ok()) ZLOG_DEBUG(kRegexLog, "bad pattern {}: {}", pattern.toStdString(), impl_->re.error());
}

LinearRegex::~LinearRegex() = default;

bool LinearRegex::valid() const { return impl_->re.ok(); }

bool LinearRegex::matches(const QString& text) const {
  if (!valid()) return false;
  const std::string utf8 = text.toStdString();
  return RE2::PartialMatch(utf8, impl_->re);
}

std::optional<QString> LinearRegex::firstCapture(const QString& text) const {
  if (!valid() || impl_->re.NumberOfCapturingGroups() < 1) return std::nullopt;
  const std::string utf8 = text.toStdString();
  // Points into `utf8`, so that string must outlive the conversion below. A group that took no
  // part in the match gives an empty string, not nullopt.
  re2::StringPiece group;
  if (!RE2::PartialMatch(utf8, impl_->re, &group)) return std::nullopt;
  return QString::fromUtf8(group.data(), static_cast<qsizetype>(group.size()));
}

// Cuts at non-empty matches: "," on "a,b" matches at byte 1, giving "a", and the rest from byte 2
// gives "b". A separator at either end yields an empty piece there.
QStringList LinearRegex::split(const QString& text) const {
  const std::string utf8 = text.toStdString();
  QStringList pieces;
  if (!valid()) {
    pieces << text;
    return pieces;
  }
  const re2::StringPiece all(utf8);
  std::size_t start = 0;  // start of the current piece
  std::size_t from = 0;   // where the next search begins
  re2::StringPiece match;
  while (from <= all.size() && impl_->re.Match(all, from, all.size(), RE2::UNANCHORED, &match, 1)) {
    const auto at = static_cast<std::size_t>(match.data() - all.data());
    if (match.empty()) {
      // An empty match splits nothing; step over one code point.
      if (at >= all.size()) break;
      from = at + 1;
      while (from < all.size() && (static_cast<unsigned char>(all[from]) & 0xC0) == 0x80) ++from;
      continue;
    }
    pieces << QString::fromUtf8(all.data() + start, static_cast<qsizetype>(at - start));
    start = at + match.size();
    from = start;
  }
  pieces << QString::fromUtf8(all.data() + start, static_cast<qsizetype>(all.size() - start));
  return pieces;
}

}  // namespace ui
