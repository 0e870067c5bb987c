// Message texts and type words from the core or a peer. The first byte
// picks the reader: `translateText` (over a fake core that answers every
// translation with its name), the link splitter with its rich text and the
// web-link rule, or the button, icon and colour rules of a type word.

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/message_box.hpp"
#include "app/host_services.hpp"

namespace {

void msgboxFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

struct MsgboxFuzzWindow {
  MsgboxFuzzWindow() {
    fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  ui::WindowContext ctx{
      bridge::WindowContext::Options{bridge::DesktopType::main, std::nullopt, {},
                                     std::make_shared<bridge::FakeHostChannel>(), fake},
      ui::WindowContext::Services{}};
};

class MsgboxFuzzLauncher final : public app::UrlLauncher {
 public:
  bool openUrl(const QString& url) override {
    const QString scheme = QUrl(url).scheme();
    msgboxFuzzCheck(scheme == u"http" || scheme == u"https");
    return true;
  }
};

MsgboxFuzzWindow& msgboxFuzzWindow() {
  static int argc = 1;
  static char name[] = "msgbox_text_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static MsgboxFuzzWindow window;
  return window;
}

void fuzzLinks(const QString& text) {
  const auto pieces = ui::splitLinks(text);
  QString joined;
  int links = 0;
  for (const ui::TextPiece& p : pieces) {
    msgboxFuzzCheck(!p.text.isEmpty());
    joined += p.text;
    if (!p.link) continue;
    ++links;
    msgboxFuzzCheck(p.text.startsWith(QLatin1String("http://")) || p.text.startsWith(QLatin1String("https://")));
    msgboxFuzzCheck(std::none_of(p.text.begin(), p.text.end(), [](QChar c) { return c.isSpace(); }));
    const QString target = ui::linkTarget(p.text);
    msgboxFuzzCheck(p.text.startsWith(target));
    MsgboxFuzzLauncher launcher;
    static_cast<void>(ui::openWebLink(&launcher, target));
  }
  // The splitter keeps every character of the (cut) text.
  msgboxFuzzCheck(joined.toUtf8().size() <= ui::kMaxDialogTextBytes);
  msgboxFuzzCheck(text.startsWith(joined));
  // Plain stretches are escaped: the only markup is one anchor per link.
  const QString rich = ui::linkedRichText(pieces);
  msgboxFuzzCheck(rich.count(QStringLiteral("<a ")) == links);
  MsgboxFuzzLauncher launcher;
  static_cast<void>(ui::openWebLink(&launcher, text));
}

void fuzzTypeRules(const QString& input) {
  const int cut = input.indexOf(QChar(u'\n'));
  const QString type = cut < 0 ? input : input.left(cut);
  const QString title = cut < 0 ? QString() : input.mid(cut + 1);
  for (bool reconnect : {false, true}) {
    const auto buttons = ui::msgBoxButtons({type, title, title, reconnect, reconnect ? std::optional<int>(3) : std::nullopt});
    // Left to right in the fixed order, each at most once.
    msgboxFuzzCheck(std::is_sorted(buttons.begin(), buttons.end()));
    msgboxFuzzCheck(std::adjacent_find(buttons.begin(), buttons.end()) == buttons.end());
  }
  static_cast<void>(ui::msgboxIcon(type));
  const QRgb colour = ui::msgboxColor(type);
  msgboxFuzzCheck(colour == 0xFFAD448E || colour == 0xFF32BEA6 || colour == 0xFFE04F5F || colour == 0xFFE23A40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  MsgboxFuzzWindow& w = msgboxFuzzWindow();
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  switch (data[0] % 3) {
    case 0:
      static_cast<void>(ui::translateText(w.ctx, text));
      break;
    case 1:
      fuzzLinks(text);
      break;
    default:
      fuzzTypeRules(text);
      break;
  }
  return 0;
}
