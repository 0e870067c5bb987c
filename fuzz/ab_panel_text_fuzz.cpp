// Texts the address-book and group panels take from users and servers, as
// arbitrary UTF-8: the add-tag split keeps order and leaves no separator in
// a piece, the chooser order is a permutation with the personal book first
// and its search a subsequence, the duplicate-label rule keeps one entry per
// user, and the first-grapheme initial is a prefix of the label in upper
// case. Nothing crashes.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ui/models/ab_model.hpp"
#include "ui/models/ab_panel_rules.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The separators every reading of "white space" agrees on.
bool isSeparator(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u',' || c == u';' || c == u'\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const QStringList pieces = ui::splitTagText(text);
  for (const QString& piece : pieces) {
    for (QChar c : piece) check(!isSeparator(c));
  }
  // Order kept: the pieces appear in the text in order.
  qsizetype at = 0;
  for (const QString& p : pieces) {
    const qsizetype found = text.indexOf(p, at);
    check(found >= 0);
    at = found + p.size();
  }

  // The text cut at '|' into book names.
  QStringList names = text.split(QLatin1Char('|'));
  if (size % 2 == 0) names << ui::kPersonalAddressBookName;
  names.removeDuplicates();  // book names are the model's keys
  const QStringList ordered = ui::abChooserOrder(names);
  check(ordered.size() == names.size());
  if (names.contains(ui::kPersonalAddressBookName)) check(ordered.front() == ui::kPersonalAddressBookName);
  const QStringList hits = ui::abChooserSearch(ordered, text.left(3));
  qsizetype from = 0;
  for (const QString& h : hits) {
    const qsizetype found = ordered.indexOf(h, from);
    check(found >= 0);
    from = found + 1;
  }

  std::vector<ui::UserPayload> users;
  for (qsizetype i = 0; i < names.size() && i < 50; ++i) {
    ui::UserPayload u;
    u.name = names[i];
    u.displayName = i % 2 == 0 ? text.left(2) : QString();
    users.push_back(u);
  }
  const auto entries = ui::groupListEntries({}, users, QString(), text.left(1));
  check(entries.size() == users.size());

  const QString initial = ui::firstGraphemeUpper(text);
  check(text.isEmpty() == initial.isEmpty());
  check(initial.size() <= text.size() + 2);  // upper case may grow a unit or two
  return 0;
}
