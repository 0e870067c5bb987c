// Texts that reach the window code from other windows or from stored
// options. The first byte picks the reader: a stored window frame (a frame
// that loads writes a text that loads back the same), a screen rectangle in
// window parameters (only reals are taken), the "move_tab_to_new_window"
// text (a window ID only when the first part is an integer, a type only for
// one of the seven names), and the launch arguments of a session window
// ("multi_window", the window ID before the first NUL byte, the JSON
// argument after it): a session window starts only for an ID within int and
// a "type" of 1 to 5, and its parameters are an object whose "windowId" is
// that ID. Last, a main-window method and its JSON argument (split at the
// first NUL byte) through the argument check: a refused argument never
// reaches a handler, and the logged form never shows a "password" value.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <QString>
#include <QStringList>

#include "ui/app/launch.hpp"
#include "ui/core/json.hpp"
#include "ui/core/redact.hpp"
#include "ui/windows/main_window_args.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/screen_rect.hpp"
#include "ui/windows/window_frames.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto frame = ui::LastWindowPosition::loadFromString(text);
      if (frame) {
        auto again = ui::LastWindowPosition::loadFromString(frame->toString());
        check(again.has_value() && *again == *frame);
      }
      break;
    }
    case 1: {
      auto params = ui::readJson(text, 1 << 16);
      if (!params) break;
      if (auto rect = ui::parseParamScreenRect(params.value())) {
        const auto& r = params.value()["screen_rect"];
        check(r["l"].is_number_float() && r["t"].is_number_float() && r["r"].is_number_float() &&
              r["b"].is_number_float());
        check(ui::screenRectFromJson(ui::toJson(*rect)) == rect);
      }
      break;
    }
    case 3: {
      const std::size_t nul = text.find('\0');
      const std::string id = text.substr(0, nul);
      const std::string argument = nul == std::string::npos ? std::string() : text.substr(nul + 1);
      const QStringList args{QStringLiteral("multi_window"), QString::fromUtf8(id.data(), std::ssize(id)),
                             QString::fromUtf8(argument.data(), std::ssize(argument))};
      const ui::LaunchPlan plan = ui::parseLaunchArgs(args);
      check(plan.bootArgs == args);
      check(plan.role == ui::LaunchRole::session || plan.role == ui::LaunchRole::none);
      if (!plan.windowId) {
        check(plan.role == ui::LaunchRole::none);
        break;
      }
      check(plan.params.is_object());
      check(plan.params.contains("windowId") && plan.params.at("windowId") == *plan.windowId);
      const bool session = plan.type >= 1 && plan.type <= 5;
      check((plan.role == ui::LaunchRole::session) == session);
      if (session) {
        check(plan.desktopType.has_value() && !plan.kindText.isEmpty());
        check(plan.params.contains("type") && plan.params.at("type") == plan.type);
      }
      break;
    }
    case 4: {
      const std::size_t nul = text.find('\0');
      const std::string method = text.substr(0, nul);
      if (nul == std::string::npos) break;
      auto arg = ui::readJson(text.substr(nul + 1), 1 << 16);
      if (!arg) break;
      const ui::Json& value = arg.value();
      const auto refused = ui::checkMainWindowCallArgs(method, value);
      if (refused) check(!refused->empty());
      if (!refused && method == "connect") {
        check(value.is_object() && value["id"].is_string() && value["isRDP"].is_boolean());
      }
      if (value.is_object() && value.contains("password") && value["password"].is_string() &&
          !value["password"].get<std::string>().empty()) {
        const ui::Json logged = ui::redactForLog(value);
        check(!(logged.contains("password") && logged["password"] == value["password"]));
      }
      break;
    }
    default: {
      const auto parsed = ui::parseMoveTabArgument(text);
      check(parsed.windowId.has_value() == parsed.idError.empty());
      check(parsed.type.has_value() == parsed.typeError.empty());
      if (parsed.type) check(text.find(app::windowTypeName(*parsed.type)) != std::string::npos);
      break;
    }
  }
  return 0;
}
