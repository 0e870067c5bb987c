#pragma once
// The rules of message boxes: which buttons a type word gives, its icon and
// colour, the tag, the translation of the text, the split of a text into
// plain stretches and links, and the count-down of a timed button. The
// widgets (ui/views/message_box.hpp) only draw what these answer.

#include <QRgb>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace app {
class UrlLauncher;
}

namespace ui {

class WindowContext;

// Buttons of a message box, left to right in this order when present.
enum class MsgBoxButton { jumpLink, reconnect, close, cancel, ok };

struct MsgBoxButtonInput {
  QString type;
  QString title;
  QString link;
  bool hasReconnect = false;
  std::optional<int> reconnectTimeout;
};
std::vector<MsgBoxButton> msgBoxButtons(const MsgBoxButtonInput& in);

enum class MsgBoxIcon { none, cancel, hourglass, check, shield, info };
MsgBoxIcon msgboxIcon(const QString& type);
QRgb msgboxColor(const QString& type);

// Session UUID text, type, title, text and link joined by "-".
QString msgBoxTag(const QString& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link);

// The translation rule of message-box texts.
QString translateText(WindowContext& ctx, const QString& text);

// A text cut into plain stretches and web addresses ("http://" or
// "https://" up to the next white space). Texts over 64 KiB are cut there
// first.
struct TextPiece {
  QString text;
  bool link = false;
  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};
inline constexpr int kMaxDialogTextBytes = 64 * 1024;
std::vector<TextPiece> splitLinks(const QString& text);
// The rich text of a text with links: plain stretches HTML-escaped, each
// link an anchor (blue, underlined).
QString linkedRichText(const std::vector<TextPiece>& pieces);
// What a tapped link opens: the link without its trailing run of
// ".,;!?".
QString linkTarget(const QString& link);
// Opens `url` through the launcher only when it parses as an http or https
// URL with a host; anything else is refused with a debug line. A throwing
// launcher counts as false.
bool openWebLink(app::UrlLauncher* launcher, const QString& url);
// The window's URL launcher (registered by start-up), or null.
app::UrlLauncher* urlLauncher(WindowContext& ctx);

// The count-down of a timed dialog button: every second one is taken off;
// at the first tick that finds 0 left the timer stops and, with
// `submitOnTimeout`, the action runs. The timer starts at `start` and
// stops when the count-down goes.
class CountDown {
 public:
  CountDown(Timers& timers, int seconds, bool submitOnTimeout, std::function<void()> onPressed);
  ~CountDown();
  CountDown(const CountDown&) = delete;
  CountDown& operator=(const CountDown&) = delete;

  void start();
  const Observable<int>& secondsLeft() const { return left_; }
  bool running() const { return timer_ != 0 && timers_.isActive(timer_); }
  // "label (5s)"
  static QString label(const QString& translated, int secondsLeft);

 private:
  void tick();
  Timers& timers_;
  bool submitOnTimeout_;
  std::function<void()> onPressed_;
  Observable<int> left_;
  TimerId timer_ = 0;
};

}  // namespace ui
