#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "state.hpp"
#include "subsystem.hpp"
#include "value_tree.hpp"
#include "worker.hpp"

namespace standin {
namespace {

using nlohmann::json;

// Four dotted parts of three decimal digits each: "1.2.3" -> 1002003000.
int64_t version_number(const std::string& v) {
  int64_t n = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    int64_t part = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') part = part * 10 + (v[i++] - '0');
    n = n * 1000 + part;
    ++parts;
    if (i < v.size() && v[i] == '.') ++i;
  }
  return n;
}

UiCObject scalar_int(int64_t v) {
  UiCObject n{};
  n.kind = UI_KIND_INT64;
  n.v.i64 = v;
  return n;
}

bool answer_sync(const OpInfo& op, const CallArgs& a, WireSyncReturn& result) {
  const std::string_view name = op.name;
  if (name == "translate") {
    result = sync_value(a[0].text, true);
  } else if (name == "is_custom_client") {
    result = sync_value(false, true);
  } else if (name == "version_to_number") {
    result = sync_value(json::object({{"i64", version_number(a[0].text)}}), true);
  } else if (name == "get_local_ui_option") {
    std::lock_guard lock(state().m);
    auto it = state().ui_options.find(a[0].text);
    result = sync_value(it == state().ui_options.end() ? std::string() : it->second, true);
  } else if (name == "session_get_rgba_size") {
    std::lock_guard lock(state().m);
    const Frame* f = find_frame(a[0].uuid.data(), nullptr, static_cast<int32_t>(a[1].unum));
    result = pooled_result(scalar_int(f ? f->size : 0), true);
  } else if (name == "session_next_rgba" || name == "session_register_gpu_texture" ||
             name == "session_register_pixelbuffer_texture") {
    result = pooled_result(UiCObject{}, true);
  } else {
    return false;
  }
  return true;
}

bool answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  if (name == "start_global_event_stream" || name == "session_start" ||
      name == "session_start_with_displays") {
    return true;  // the stream stays open; items come from scripts and standin_post
  }
  if (name == "main_start_ipc_url_server" || name == "cm_init" || name == "main_device_id" ||
      name == "main_device_name" || name == "main_set_home_dir" || name == "main_init") {
    post_done(port);
    return true;
  }
  if (name == "set_local_ui_option") {
    {
      std::lock_guard lock(state().m);
      state().ui_options[a[0].text] = a[1].text;
    }
    post_done(port);
    return true;
  }
  if (name == "session_get_cursor_shape") {
    post_value(port, json::array({0, nullptr}));
    return true;
  }
  if (name == "session_get_custom_image_quality") {
    post_value(port, json::array({0, {{"ext_i32", {50}}}}));
    return true;
  }
  return false;
}

}  // namespace

const Subsystem kStartupSubsystem{answer_sync, answer_async};

}  // namespace standin
