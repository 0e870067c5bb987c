/*
 * Models a check box bound to one server or local option. The constructor reads the option, and
 * toggle() writes it, reads it back and reports the result. The shown state is the stored one,
 * flipped when reverse is set.
 */
#include "ui/models/desktop_setting_page/setting_controls.hpp"

#include <zyk_common/log.hpp>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kSettingControlsLog{"ui::models::settings"};

}  // namespace

OptionCheckModel::OptionCheckModel(WindowContext& ctx, QString optionKey, bool enabled, OptionCheckParams params)
    : ctx_(ctx), key_(std::move(optionKey)), enabled_(enabled), params_(std::move(params)) {
  auto fixed = isOptionFixed(ctx_, key_);
  if (!fixed) ZLOG_DEBUG(kSettingControlsLog, "main_is_option_fixed: {}", fixed.error().toString().toStdString());
  fixed_ = fixed && fixed.value();
  // A fake value is shown as it is, without reading the option, and the box is disabled.
  if (params_.fakeValue) {
    enabled_ = false;
    shown_.setQuietly(*params_.fakeValue);
  } else {
    shown_.setQuietly(readStored() != params_.reverse);
  }
}

bool OptionCheckModel::readStored() const {
  auto r = params_.isServer ? ctx_.bridge().mainGetOptionSync(key_) : ctx_.bridge().mainGetLocalOption(key_);
  if (!r) {
    ZLOG_DEBUG(kSettingControlsLog, "reading {}: {}", key_.toStdString(), r.error().toString().toStdString());
    // A failed read gives whatever option2bool makes of an empty value for this key.
    return option2bool(key_, QString());
  }
  return option2bool(key_, r.value());
}

void OptionCheckModel::toggle(std::optional<bool> value) {
  spawn(ctx_, "OptionCheckBox", toggleTask(value));
}

Task<void> OptionCheckModel::toggleTask(std::optional<bool> value) {
  auto self = shared_from_this();
  if (!value || !interactive()) co_return;
  // With reverse set, ticking the box stores false.
  const bool store = *value != params_.reverse;
  // Named first: g++ 12 mishandles a conditional's temporary inside co_await.
  bridge::Future<void> write =
      params_.isServer ? mainSetBoolOption(ctx_, key_, store) : mainSetLocalBoolOption(ctx_, key_, store);
  auto written = co_await write;
  if (!written) {
    ZLOG_DEBUG(kSettingControlsLog, "writing {}: {}", key_.toStdString(), written.error().toString().toStdString());
  }
  // Read back even after a failed write, so the box shows what is really stored.
  const bool stored = readStored();
  shown_.set(stored != params_.reverse);
  // The callback gets the stored value, not the shown one.
  if (params_.update) params_.update(stored);
}

}  // namespace ui::settings
