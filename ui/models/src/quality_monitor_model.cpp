/*
 * Keeps the figures of the quality monitor and whether it is shown. updateQualityStatus merges one
 * event into a copy of the data, so members that are missing or empty keep their earlier values,
 * then stores the copy and tells the listeners. checkShowQualityMonitor sets show from a session
 * toggle. The model must be owned by a shared_ptr, because the pending answer reaches it through
 * weak_from_this.
 */
#include "ui/models/quality_monitor_model.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "ui/core/window_context.hpp"

namespace ui {
namespace {

// A member present as a non-empty text; none when absent or empty. Throws
// when it is of another kind.
std::optional<QString> qualityText(const Json& evt, const char* key) {
  auto it = evt.find(key);
  if (it == evt.end()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return QString::fromStdString(text);
}

// A frame rate as its text: numbers as the core wrote them, texts as they are.
QString qualityFpsText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(writeJson(value));
}

}  // namespace

void QualityMonitorModel::updateQualityStatus(const Json& evt, std::optional<PeerDisplays> displays) {
  QualityMonitorData next = data.get();
  try {
    if (!evt.is_object()) throw std::invalid_argument("not an object");
    if (auto v = qualityText(evt, "speed")) next.speed = v;
    if (auto v = qualityText(evt, "fps")) {
      // The rates arrive as JSON inside a text, keyed by display index, as in {"0":30,"1":12}.
      auto parsed = readJson(v->toStdString(), 1 << 16);
      if (!parsed || !parsed.value().is_object()) throw std::invalid_argument("fps is not an object");
      const Json& fps = parsed.value();
      if (!displays) {
        next.fps.reset();
      } else if (displays->currentDisplay == -1) {
        // An empty object keeps the earlier rate instead of turning it into a row of zeros.
        if (!fps.empty()) {
          QString joined;
          // Three displays with {"0":60,"2":"7"} give "60 0 7".
          for (int i = 0; i < displays->displayCount; ++i) {
            if (i > 0) joined += u' ';
            auto member = fps.find(std::to_string(i));
            joined += member == fps.end() ? QStringLiteral("0") : qualityFpsText(*member);
          }
          next.fps = joined;
        }
      } else if (auto member = fps.find(std::to_string(displays->currentDisplay)); member != fps.end()) {
        next.fps = qualityFpsText(*member);
      }
    }
    if (auto v = qualityText(evt, "delay")) next.delay = v;
    if (auto v = qualityText(evt, "target_bitrate")) next.targetBitrate = v;
    if (auto v = qualityText(evt, "codec_format")) next.codecFormat = v;
    if (auto v = qualityText(evt, "chroma")) next.chroma = v;
  } catch (const std::exception&) {
    // What was read before the failure is kept, but listeners are not told: a good speed followed
    // by a numeric delay stores the speed and never reaches chroma.
    data.setQuietly(std::move(next));
    return;
  }
  // Stored and told, even when nothing changed.
  data.setQuietly(std::move(next));
  data.touch();
}

bridge::Future<void> QualityMonitorModel::checkShowQualityMonitor(WindowContext& ctx,
                                                                   const bridge::SessionId& sessionId) {
  bridge::Promise<void> promise;
  auto future = promise.future();
  ctx.bridge()
      .sessionGetToggleOption(sessionId, QStringLiteral("show-quality-monitor"))
      .then([weak = weak_from_this(), promise](bridge::Outcome<std::optional<bool>> r) {
        // An error, an answer without a value and false all hide the monitor.
        if (auto self = weak.lock()) self->show.set(r && r.value() && *r.value());
        // Settled even when the model is gone or the answer is an error, so a waiting caller is
        // released.
        promise.settle(bridge::Outcome<void>());
      });
  return future;
}

}  // namespace ui
