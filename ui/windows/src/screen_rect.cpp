/*
 * Converts a ScreenRect to and from a JSON object holding the edges l, t, r and b, and refuses
 * whatever lacks one of the four as a real number.
 */
#include "ui/windows/screen_rect.hpp"

#include <nlohmann/json.hpp>

namespace ui {

nlohmann::ordered_json toJson(const ScreenRect& rect) {
  return nlohmann::ordered_json{{"l", rect.l}, {"t", rect.t}, {"r", rect.r}, {"b", rect.b}};
}

std::optional<ScreenRect> screenRectFromJson(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  ScreenRect rect;
  for (auto [key, member] :
       {std::pair{"l", &rect.l}, std::pair{"t", &rect.t}, std::pair{"r", &rect.r}, std::pair{"b", &rect.b}}) {
    auto it = value.find(key);
    // An integer is refused as well as a missing edge: 1 fails where 1.0 passes.
    if (it == value.end() || !it->is_number_float()) return std::nullopt;
    *member = it->get<double>();
  }
  return rect;
}

std::optional<ScreenRect> parseParamScreenRect(const nlohmann::ordered_json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("screen_rect");
  if (it == params.end()) return std::nullopt;
  return screenRectFromJson(*it);
}

}  // namespace ui
