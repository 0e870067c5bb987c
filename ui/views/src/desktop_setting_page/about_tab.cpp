/*
 * Builds the About page in two stages. The constructor makes an empty layout and starts a
 * coroutine that fetches the version, build date, fingerprint and ID; once they arrive,
 * `showValues` builds the scroll area, text lines, links and credit band in one go. If the fetch
 * yields no values, the page stays empty. The page may be destroyed while the fetch is still
 * running, so the coroutine and the link callbacks reach it through a `QPointer`.
 */
#include "ui/views/desktop_setting_page/about_tab.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/message_box.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/privacy_statement.hpp"

namespace ui::settings {
namespace {

// Read as ARGB: alpha FF, red D7, green 19, blue 20. `name()` below writes it as "#d71920",
// without the alpha.
const QColor kAboutAccent = QColor::fromRgba(0xFFD71920);

// Plain text shows a value holding `<` or `&` as it is instead of reading it as markup. The
// interaction flags let the user select and copy values such as the fingerprint.
QLabel* aboutLine(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setContentsMargins(0, 4, 0, 4);
  return label;
}

// An underlined text that runs its action when clicked.
class AboutLink final : public QLabel {
 public:
  AboutLink(const QString& text, std::function<void()> onTap, QWidget* parent)
      : QLabel(text, parent), onTap_(std::move(onTap)) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(0, 4, 0, 4);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
  }

 protected:
  // Accepting the press makes this label the mouse grabber, so the matching release arrives here
  // and not at a parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Dragging off the link before letting go cancels the click. The base handler runs after the
    // action, so the action must leave this label alive.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    QLabel::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onTap_;
};

// The guarded pointer is taken by value and lives in the coroutine frame. It is tested after the
// wait, because the page can go away in the meantime; `ctx` is a reference and must outlive the
// fetch.
Task<void> aboutFetch(WindowContext& ctx, QPointer<About> page) {
  auto values = co_await fetchAboutValues(ctx);
  if (values && page) page->showValues(*values);
}

}  // namespace

About::About(WindowContext& ctx, QWidget* parent) : About(ctx, aboutWebsite(), parent) {}

About::About(WindowContext& ctx, QString website, QWidget* parent)
    : QWidget(parent), ctx_(ctx), website_(std::move(website)) {
  setObjectName(QStringLiteral("settingPage_about"));
  // The layout has to exist before the fetch starts, since `showValues` adds its scroll area to
  // `layout()`.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  spawn(ctx_, "aboutValues", aboutFetch(ctx_, QPointer<About>(this)));
}

void About::openPrivacyStatement() { static_cast<void>(qorGizlilikGoster(ctx_)); }

void About::openWebsite() { openWebLink(urlLauncher(ctx_), website_); }

void About::showValues(const AboutValues& values) {
  // The first values win: a second call returns here, so the page is not filled twice.
  if (card_ != nullptr) return;
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(0);

  auto* content = new QWidget();
  auto* lines = new QVBoxLayout(content);
  lines->setContentsMargins(0, 4, 0, 0);
  lines->setSpacing(0);
  // Lines appear on the page in the order of the calls. The object name is what the tests look a
  // line up by.
  auto add = [&](const char* name, const QString& text) {
    QLabel* l = aboutLine(text, content);
    l->setObjectName(QString::fromLatin1(name));
    lines->addWidget(l);
  };
  add("aboutProduct", aboutProductText());
  add("aboutDataNotice", aboutDataNotice());
  const QString sep = QStringLiteral(": ");
  // The caption is translated but the value is not, giving for example "Version: 1.4.0".
  add("aboutVersion", translate(ctx_, QStringLiteral("Version")) + sep + values.version);
  add("aboutBuildDate", translate(ctx_, QStringLiteral("Build Date")) + sep + values.buildDate);
  add("aboutFingerprint", translate(ctx_, QStringLiteral("Fingerprint")) + sep + values.fingerprint);
  add("aboutId", translate(ctx_, QStringLiteral("ID")) + sep + values.myId);
  QPointer<About> self(this);
  auto* privacy = new AboutLink(
      translate(ctx_, QStringLiteral("Privacy Statement")),
      [self] {
        if (self) self->openPrivacyStatement();
      },
      content);
  privacy->setObjectName(QStringLiteral("aboutPrivacy"));
  lines->addWidget(privacy);
  // Without an address there is nothing to open, so the link is left out.
  if (!website_.isEmpty()) {
    auto* website = new AboutLink(
        translate(ctx_, QStringLiteral("Website")),
        [self] {
          if (self) self->openWebsite();
        },
        content);
    website->setObjectName(QStringLiteral("aboutWebsite"));
    lines->addWidget(website);
  }
  auto* band = new QWidget(content);
  band->setObjectName(QStringLiteral("aboutCredit"));
  band->setAttribute(Qt::WA_StyledBackground, true);
  // The `#aboutCredit` selector keeps the accent fill on the band itself; a bare rule would also
  // reach the label inside it.
  band->setStyleSheet(QStringLiteral("QWidget#aboutCredit { background: %1; }").arg(kAboutAccent.name()));
  auto* bandRow = new QVBoxLayout(band);
  bandRow->setContentsMargins(12, 8, 12, 8);
  QLabel* credit = aboutLine(aboutCreditLine(), band);
  credit->setObjectName(QStringLiteral("aboutCreditLine"));
  credit->setStyleSheet(QStringLiteral("QLabel { color: white; }"));
  bandRow->addWidget(credit);
  lines->addSpacing(8);
  lines->addWidget(band);

  auto* card = new Card(ctx_, QStringLiteral("About Pallorin"), {content});
  card->setObjectName(QStringLiteral("aboutCard"));
  column->addWidget(card);
  column->addStretch(1);
  scroll->setWidget(body);
  layout()->addWidget(scroll);
  // Set last, this marks the page as filled for the check at the top.
  card_ = card;
}

}  // namespace ui::settings
