/*
 * Checks the type-ahead buffer and its event filter on a virtual clock, so pauses are exact and
 * need no waiting. Callbacks write "next" or "search" plus the buffer text into a list that is
 * compared as a whole.
 */
#include "ui/models/list_search.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include <string>
#include <vector>

namespace ui {
namespace {

// Types into one buffer; `afterMs` passes before the key, so it is the gap the buffer measures.
struct Typist {
  VirtualClock clock;
  TimeoutStringBuffer buffer{clock};
  std::vector<std::string> seen;
  void type(const char* text, int64_t afterMs = 0) {
    clock.advance(afterMs);
    onListSearchKey(
        buffer, QString::fromUtf8(text), [&](const QString& t) { seen.push_back("next " + t.toStdString()); },
        [&](const QString& t) { seen.push_back("search " + t.toStdString()); });
  }
};

TEST(ListSearchTest, BurstsCollectAndTheSameLetterStepsToTheNextMatch) {
  Typist t;
  t.type("a");
  t.type("a", 100);
  // The limit is inclusive: 1500 ms still extends "a" to "ab", while 1501 ms below starts afresh.
  t.type("b", 1500);  // exactly 1500 ms: the same burst
  t.type("b", 10);
  t.type("A", 1501);  // a pause: fresh, lower case
  t.type("");         // no character: ignored
  EXPECT_EQ(t.seen, (std::vector<std::string>{"search a", "next a", "search ab", "search abb", "search a"}));
}

TEST(ListSearchTest, TheListenerFeedsKeyPressTextOnly) {
  VirtualClock clock;
  TimeoutStringBuffer buffer(clock);
  std::vector<std::string> seen;
  QObject list;
  ListSearchActionListener listener(
      buffer, [&](const QString& t) { seen.push_back("next " + t.toStdString()); },
      [&](const QString& t) { seen.push_back("search " + t.toStdString()); });
  list.installEventFilter(&listener);
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  // Shift carries no text and the release is no KeyPress, so only the two presses of "a" count,
  // and the second one steps on.
  for (QKeyEvent* e : {&a, &shift, &release, &a}) QCoreApplication::sendEvent(&list, e);
  EXPECT_EQ(seen, (std::vector<std::string>{"search a", "next a"}));
}

}  // namespace
}  // namespace ui
