/*
 * Answers questions about a remote peer's displays and platform, and converts cached session data
 * to and from JSON text. The display lookups share the list and currentDisplay, where -1 means all
 * displays, but they differ in what an index outside the list gives. Platform additions are looked
 * up by key, and a value is read only after its type is checked. Cached data is accepted as a
 * whole or not at all.
 */
#include "ui/models/peer_info.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "ui/core/log.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPeerInfoLog{"ui::models"};
// 8 MiB, handed to readJson as the limit.
constexpr std::size_t kCachedPeerDataMaxBytes = 8 << 20;

// Halves away from zero.
int64_t peerInfoRoundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

const Json* peerInfoAddition(const std::map<std::string, Json>& table, const char* key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

// A scale of 1 or less counts as 1. The product must be rounded before comparing: 1366 at scale
// 1.25 gives 1707.5, which matches a width of 1708.
bool Display::isOriginalResolution() const {
  const double s = scale > 1.0 ? scale : 1.0;
  return width == peerInfoRoundHalfAway(originalWidth * s) &&
         height == peerInfoRoundHalfAway(originalHeight * s);
}

QString Resolution::toString() const { return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height); }

// An index outside the list, -1 included, falls back to the first display; only an empty list
// gives nothing.
std::optional<Display> PeerInfo::tryGetDisplay() const {
  const auto& list = displays.get();
  if (list.empty()) return std::nullopt;
  if (currentDisplay >= 0 && currentDisplay < static_cast<int>(list.size())) return list[currentDisplay];
  return list.front();
}

// Stricter than tryGetDisplay(): -1 or an index outside the list gives nothing instead of the
// first display. Without an argument the current display is used.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const int d = display.value_or(currentDisplay);
  const auto& list = displays.get();
  if (list.empty() || d == -1 || d < 0 || d >= static_cast<int>(list.size())) return std::nullopt;
  return list[d];
}

// -1 gives the whole list, a valid index a list of one, and any other index an empty list.
std::vector<Display> PeerInfo::getCurDisplays() const {
  const auto& list = displays.get();
  if (currentDisplay == -1) return list;
  if (currentDisplay < 0 || currentDisplay >= static_cast<int>(list.size())) return {};
  return {list[currentDisplay]};
}

std::optional<DisplayRect> PeerInfo::getDisplayRect(int display) const {
  auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  // Two corners, not a position and a size: x 1920 with width 1280 gives 1920 and 3200.
  return DisplayRect{d->x, d->y, d->x + d->width, d->y + d->height};
}

// The result is at least 1.0, also for an index outside the list, so dividing by it cannot hit
// zero.
double PeerInfo::scaleOfDisplay(int display) const {
  const auto& list = displays.get();
  if (display < 0 || display >= static_cast<int>(list.size())) return 1.0;
  return list[display].scale > 1.0 ? list[display].scale : 1.0;
}

bool PeerInfo::cursorEmbedded() const {
  auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

bool PeerInfo::isWayland() const {
  const Json* v = peerInfoAddition(platformAdditions, "is_wayland");
  // get<bool>() throws on other types, so the type check must come first. A missing value or the
  // text "true" counts as false.
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

bool PeerInfo::isInstalled() const {
  // Other platforms count as installed without a look at the additions; on Windows a missing flag
  // means not installed.
  if (platform != QStringLiteral("Windows")) return true;
  const Json* v = peerInfoAddition(platformAdditions, "is_installed");
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

bool PeerInfo::isPallorinIdd() const {
  const Json* v = peerInfoAddition(platformAdditions, "idd_impl");
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == "pallorin_idd";
}

bool PeerInfo::isTervaneIdd() const {
  const Json* v = peerInfoAddition(platformAdditions, "idd_impl");
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == "tervane_idd";
}

std::vector<int> PeerInfo::PallorinVirtualDisplays() const {
  std::vector<int> out;
  const Json* v = peerInfoAddition(platformAdditions, "pallorin_virtual_displays");
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& e : *v) {
    // Elements of another type are skipped without rejecting the list: [1, "2", 3] gives 1 and 3.
    if (e.is_number_integer()) out.push_back(e.get<int>());
  }
  return out;
}

int PeerInfo::tervaneVirtualDisplayCount() const {
  const Json* v = peerInfoAddition(platformAdditions, "tervane_virtual_displays");
  return v != nullptr && v->is_number_integer() ? v->get<int>() : 0;
}

bool PeerInfo::hidesRemoteCursor() const {
  // The key's presence decides; its value, even false or null, is not read.
  return peerInfoAddition(platformAdditions, "qor_imlec_isareti") != nullptr;
}

// The member names and types written here must match what fromString() demands, or the cached text
// is rejected on reading.
QString CachedPeerData::toString() const {
  Json perms = Json::object();
  for (const auto& [k, v] : *permissions) perms[k.toStdString()] = v;
  Json out = Json::object();
  out["updatePrivacyMode"] = updatePrivacyMode;
  out["peerInfo"] = peerInfo;
  out["lastCursorId"] = lastCursorId;
  out["permissions"] = std::move(perms);
  out["secure"] = secure;
  out["direct"] = direct;
  out["streamType"] = streamType.toStdString();
  return QString::fromStdString(writeJson(out));
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  auto fail = [](const std::string& why) -> std::optional<CachedPeerData> {
    ZLOG_DEBUG(kPeerInfoLog, "Failed to parse CachedPeerData: {}", why);
    return std::nullopt;
  };
  auto parsed = readJson(text.toStdString(), kCachedPeerDataMaxBytes);
  if (!parsed) return fail(parsed.error().text);
  const Json& obj = parsed.value();
  if (!obj.is_object()) return fail("not an object");
  auto member = [&obj](const char* key) -> const Json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  CachedPeerData out;
  // The three object members share one check. The first that is missing or not an object ends the
  // parse, and its name goes to the log.
  for (auto [key, target] :
       {std::pair{"updatePrivacyMode", &out.updatePrivacyMode}, std::pair{"peerInfo", &out.peerInfo},
        std::pair{"lastCursorId", &out.lastCursorId}}) {
    const Json* v = member(key);
    if (v == nullptr || !v->is_object()) return fail(std::string("\"") + key + "\" is not an object");
    *target = *v;
  }
  const Json* perms = member("permissions");
  if (perms == nullptr || !perms->is_object()) return fail("\"permissions\" is not an object");
  for (auto& [k, v] : perms->items()) {
    // One permission of the wrong type rejects the whole text rather than being dropped quietly.
    if (!v.is_boolean()) return fail("permission \"" + k + "\" is not a boolean");
    (*out.permissions)[QString::fromStdString(k)] = v.get<bool>();
  }
  const Json* isSecure = member("secure");
  const Json* isDirect = member("direct");
  const Json* stream = member("streamType");
  // All three members are checked for presence and type before any is read, as the pointers may be
  // null and get() throws on a wrong type.
  if (isSecure == nullptr || !isSecure->is_boolean()) return fail("\"secure\" is not a boolean");
  if (isDirect == nullptr || !isDirect->is_boolean()) return fail("\"direct\" is not a boolean");
  if (stream == nullptr || !stream->is_string()) return fail("\"streamType\" is not a text");
  out.secure = isSecure->get<bool>();
  out.direct = isDirect->get<bool>();
  out.streamType = QString::fromStdString(stream->get<std::string>());
  return out;
}

}  // namespace ui
