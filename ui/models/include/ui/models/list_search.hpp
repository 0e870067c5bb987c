#pragma once
// Type-ahead search in a long list: typed characters collect into a search
// text that starts afresh after a pause of more than 1500 ms; typing the
// same single character again steps to the next match.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "ui/core/clock.hpp"

namespace ui {

enum class ListSearchAction { search, next };

// Lives as long as the list view that owns it; the clock must outlive it.
class TimeoutStringBuffer {
 public:
  static constexpr int64_t kBurstMs = 1500;

  explicit TimeoutStringBuffer(const Clock& clock) : clock_(clock), last_(clock.monotonicMs()) {}

  ListSearchAction input(const QString& character);
  const QString& text() const { return text_; }

 private:
  const Clock& clock_;
  QString text_;
  int64_t last_;
};

// What the list's keyboard listener does with one key event's text: nothing
// without a character; else the buffer's action decides between the
// next-match and the search callback, each given the buffer's text.
void onListSearchKey(TimeoutStringBuffer& buffer, const QString& eventText,
                     const std::function<void(const QString&)>& onNext,
                     const std::function<void(const QString&)>& onSearch);

// The list's keyboard listener: an event filter installed on the list view
// that feeds the text of every key press to `onListSearchKey`. Key events
// without text pass through; the filter never consumes an event.
class ListSearchActionListener final : public QObject {
 public:
  ListSearchActionListener(TimeoutStringBuffer& buffer, std::function<void(const QString&)> onNext,
                           std::function<void(const QString&)> onSearch, QObject* parent = nullptr)
      : QObject(parent), buffer_(buffer), onNext_(std::move(onNext)), onSearch_(std::move(onSearch)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TimeoutStringBuffer& buffer_;
  std::function<void(const QString&)> onNext_;
  std::function<void(const QString&)> onSearch_;
};

}  // namespace ui
