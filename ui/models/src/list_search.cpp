/*
 * Type-ahead search for lists. The event filter passes the text of key presses to
 * onListSearchKey(), whose buffer decides between stepping to the next match and a new search.
 */
#include "ui/models/list_search.hpp"

#include <QKeyEvent>

namespace ui {

ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const QString c = character.toLower();
  const int64_t now = clock_.monotonicMs();
  ListSearchAction action = ListSearchAction::search;
  // The gap is measured from the previous key, not from the start of the burst. Only a one-key
  // buffer can equal `c`: "a", "a" steps on, but "ab", "b" searches "abb".
  if (now - last_ > kBurstMs) {
    text_ = c;
  } else if (c == text_) {
    action = ListSearchAction::next;
  } else {
    text_ += c;
  }
  last_ = now;
  return action;
}

void onListSearchKey(TimeoutStringBuffer& buffer, const QString& eventText,
                     const std::function<void(const QString&)>& onNext,
                     const std::function<void(const QString&)>& onSearch) {
  if (eventText.isEmpty()) return;
  if (buffer.input(eventText) == ListSearchAction::next) {
    onNext(buffer.text());
  } else {
    onSearch(buffer.text());
  }
}

bool ListSearchActionListener::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    onListSearchKey(buffer_, static_cast<QKeyEvent*>(event)->text(), onNext_, onSearch_);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ui
