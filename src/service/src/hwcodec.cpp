#include <service/hwcodec.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <zyk_common/config.hpp>
#include <zyk_common/config/record_file.hpp>
#include <zyk_common/json_escape.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/utf8.hpp>

extern char** environ;

namespace libpallorin::service {

namespace {

const zyk_common::log::Target kHwcodecLog{"capture::common::hwcodec"};

constexpr std::array<std::string_view, 5> kFormatNames = {"H264", "H265", "VP8", "VP9", "AV1"};
constexpr std::array<std::string_view, 12> kDeviceNames = {
    "AV_HWDEVICE_TYPE_NONE",         "AV_HWDEVICE_TYPE_VDPAU",      "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",        "AV_HWDEVICE_TYPE_DXVA2",      "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA",    "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",       "AV_HWDEVICE_TYPE_MEDIACODEC", "AV_HWDEVICE_TYPE_VULKAN"};

// ---- A small JSON reader: the whole text or nothing ----

struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  std::string text;  // a number's literal, or a string's value
  std::vector<Json> items;
  std::vector<std::string> keys;  // for objects, beside items; repeats kept
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool parse_document(Json& out) {
    if (!zyk_common::is_valid_utf8(s_)) return false;
    if (!value(out, 0)) return false;
    skip_ws();
    return pos_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool value(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    skip_ws();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == 'n') return out.kind = Json::Kind::Null, literal("null");
    if (c == 't') return out.kind = Json::Kind::Bool, out.text = "true", literal("true");
    if (c == 'f') return out.kind = Json::Kind::Bool, out.text = "false", literal("false");
    if (c == '"') return out.kind = Json::Kind::String, string(out.text);
    if (c == '[') {
      out.kind = Json::Kind::Array;
      ++pos_;
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
      for (;;) {
        out.items.emplace_back();
        if (!value(out.items.back(), depth + 1)) return false;
        skip_ws();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == ']') return ++pos_, true;
        return false;
      }
    }
    if (c == '{') {
      out.kind = Json::Kind::Object;
      ++pos_;
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
      for (;;) {
        skip_ws();
        out.keys.emplace_back();
        if (pos_ >= s_.size() || s_[pos_] != '"' || !string(out.keys.back())) return false;
        skip_ws();
        if (pos_ >= s_.size() || s_[pos_] != ':') return false;
        ++pos_;
        out.items.emplace_back();
        if (!value(out.items.back(), depth + 1)) return false;
        skip_ws();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (s_[pos_] == '}') return ++pos_, true;
        return false;
      }
    }
    return number(out);
  }
  bool number(Json& out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == digits) return false;
    if (s_[digits] == '0' && pos_ - digits > 1) return false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      size_t frac = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == frac) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      size_t exp = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == exp) return false;
    }
    out.kind = Json::Kind::Number;
    out.text = std::string(s_.substr(start, pos_ - start));
    return true;
  }
  bool hex4(uint32_t& v) {
    if (pos_ + 4 > s_.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool string(std::string& out) {
    ++pos_;  // the opening quote
    out.clear();
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

template <typename I>
bool integer_of(const Json& j, I& out) {
  if (j.kind != Json::Kind::Number) return false;
  if (j.text.find_first_of(".eE") != std::string::npos) return false;
  auto [end, ec] = std::from_chars(j.text.data(), j.text.data() + j.text.size(), out);
  return ec == std::errc() && end == j.text.data() + j.text.size();
}

template <size_t N>
bool enum_of(const Json& j, const std::array<std::string_view, N>& names, int& out) {
  const std::string* name = nullptr;
  if (j.kind == Json::Kind::String) {
    name = &j.text;
  } else if (j.kind == Json::Kind::Object && j.keys.size() == 1 && j.items[0].kind == Json::Kind::Null) {
    name = &j.keys[0];
  } else {
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == *name) {
      out = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool codec_of(const Json& j, CodecInfo& out) {
  const Json* fields[4] = {nullptr, nullptr, nullptr, nullptr};
  static constexpr std::string_view kKeys[4] = {"name", "format", "priority", "hwdevice"};
  if (j.kind == Json::Kind::Array) {
    if (j.items.size() != 4) return false;
    for (int i = 0; i < 4; ++i) fields[i] = &j.items[static_cast<size_t>(i)];
  } else if (j.kind == Json::Kind::Object) {
    for (size_t k = 0; k < j.keys.size(); ++k) {
      for (int i = 0; i < 4; ++i) {
        if (j.keys[k] == kKeys[i]) {
          if (fields[i]) return false;
          fields[i] = &j.items[k];
        }
      }
    }
    for (const Json* f : fields)
      if (!f) return false;
  } else {
    return false;
  }
  if (fields[0]->kind != Json::Kind::String) return false;
  out.name = fields[0]->text;
  int format = 0, device = 0;
  if (!enum_of(*fields[1], kFormatNames, format)) return false;
  if (!integer_of(*fields[2], out.priority)) return false;
  if (!enum_of(*fields[3], kDeviceNames, device)) return false;
  out.format = static_cast<CodecFormat>(format);
  out.hwdevice = static_cast<HwDeviceType>(device);
  return true;
}

bool codec_list_of(const Json& j, std::vector<CodecInfo>& out) {
  if (j.kind != Json::Kind::Array) return false;
  for (const Json& item : j.items) {
    CodecInfo info;
    if (!codec_of(item, info)) return false;
    out.push_back(std::move(info));
  }
  return true;
}

// ---- Writers ----

std::string json_string(std::string_view text) {
  std::string out;
  zyk_common::json::append_quoted(out, text);
  return out;
}

std::string write_config(const HwCodecConfig& c, bool pretty) {
  const std::string colon = pretty ? ": " : ":";
  auto nl = [&](int level) {
    return pretty ? "\n" + std::string(static_cast<size_t>(level) * 2, ' ') : std::string();
  };
  auto list = [&](const std::vector<CodecInfo>& codecs) {
    if (codecs.empty()) return std::string("[]");
    std::string out = "[";
    for (size_t i = 0; i < codecs.size(); ++i) {
      const CodecInfo& k = codecs[i];
      out += nl(2) + "{";
      out += nl(3) + "\"name\"" + colon + json_string(k.name) + ",";
      out += nl(3) + "\"format\"" + colon + json_string(kFormatNames[static_cast<size_t>(k.format)]) + ",";
      out += nl(3) + "\"priority\"" + colon + std::to_string(k.priority) + ",";
      out += nl(3) + "\"hwdevice\"" + colon + json_string(kDeviceNames[static_cast<size_t>(k.hwdevice)]);
      out += nl(2) + "}";
      if (i + 1 < codecs.size()) out += ",";
    }
    return out + nl(1) + "]";
  };
  std::string out = "{";
  out += nl(1) + "\"signature\"" + colon + std::to_string(c.signature) + ",";
  out += nl(1) + "\"ram_encode\"" + colon + list(c.ram_encode) + ",";
  out += nl(1) + "\"ram_decode\"" + colon + list(c.ram_decode);
  return out + nl(0) + "}";
}

// ---- Process-wide state ----

std::mutex g_cache_mutex;
std::optional<HwCodecConfig> g_cache;
std::mutex g_received_mutex;
bool g_received = false;
std::once_flag g_check_once;
std::mutex g_settings_mutex;
HwcodecCheckSettings g_settings;

}  // namespace

std::string hwcodec_config_to_json(const HwCodecConfig& config) { return write_config(config, false); }
std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config) { return write_config(config, true); }

std::optional<HwCodecConfig> hwcodec_config_from_json(std::string_view text) {
  Json root;
  if (!Parser(text).parse_document(root)) return std::nullopt;
  HwCodecConfig out;
  const Json* fields[3] = {nullptr, nullptr, nullptr};
  static constexpr std::string_view kKeys[3] = {"signature", "ram_encode", "ram_decode"};
  if (root.kind == Json::Kind::Array) {
    if (root.items.size() > 3) return std::nullopt;
    for (size_t i = 0; i < root.items.size(); ++i) fields[i] = &root.items[i];
  } else if (root.kind == Json::Kind::Object) {
    for (size_t k = 0; k < root.keys.size(); ++k) {
      for (int i = 0; i < 3; ++i) {
        if (root.keys[k] == kKeys[i]) {
          if (fields[i]) return std::nullopt;
          fields[i] = &root.items[k];
        }
      }
    }
  } else {
    return std::nullopt;
  }
  if (fields[0] && !integer_of(*fields[0], out.signature)) return std::nullopt;
  if (fields[1] && !codec_list_of(*fields[1], out.ram_encode)) return std::nullopt;
  if (fields[2] && !codec_list_of(*fields[2], out.ram_decode)) return std::nullopt;
  return out;
}

std::string debug_text(const HwCodecConfig& config) {
  auto list = [](const std::vector<CodecInfo>& codecs) {
    std::string out = "[";
    for (size_t i = 0; i < codecs.size(); ++i) {
      const CodecInfo& k = codecs[i];
      if (i) out += ", ";
      out += "CodecInfo { name: " + json_string(k.name) +
             ", mc_name: " + (k.mc_name ? "Some(" + json_string(*k.mc_name) + ")" : std::string("None")) +
             ", format: " + std::string(kFormatNames[static_cast<size_t>(k.format)]) +
             ", priority: " + std::to_string(k.priority) +
             ", hwdevice: " + std::string(kDeviceNames[static_cast<size_t>(k.hwdevice)]) + " }";
    }
    return out + "]";
  };
  return "HwCodecConfig { signature: " + std::to_string(config.signature) +
         ", ram_encode: " + list(config.ram_encode) + ", ram_decode: " + list(config.ram_decode) + " }";
}

void set_hwcodec_config(std::string_view json) {
  HwCodecConfig record = hwcodec_config_from_json(json).value_or(HwCodecConfig{});
  ZLOG_INFO(kHwcodecLog, "set hwcodec config");
  ZLOG_DEBUG(kHwcodecLog, "{}", debug_text(record));
  std::optional<std::string> value =
      zyk_common::config::toml_basic_string(hwcodec_config_to_pretty_json(record));
  std::optional<std::string> document;
  if (value) document = "config = " + *value + "\n";
  zyk_common::config::detail::store_record_text("_hwcodec", document);
  {
    std::lock_guard lock(g_cache_mutex);
    g_cache = std::move(record);
  }
  std::lock_guard lock(g_received_mutex);
  g_received = true;
}

std::optional<HwCodecConfig> get_hwcodec_config() {
  {
    std::lock_guard lock(g_received_mutex);
    if (!g_received) return std::nullopt;
  }
  std::lock_guard lock(g_cache_mutex);
  return g_cache;
}

bool is_hwcodec_config_received() {
  std::lock_guard lock(g_received_mutex);
  return g_received;
}

void set_hwcodec_check_settings(HwcodecCheckSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(settings);
}

bool start_check_hwcodec() {
  if (zyk_common::config::get_option("enable-hwcodec") == "N") return false;
  if (is_hwcodec_config_received()) return false;
  bool started = false;
  std::call_once(g_check_once, [&] {
    std::thread(check_hwcodec_config).detach();
    started = true;
  });
  return started;
}

void check_hwcodec_config() {
  HwcodecCheckSettings settings;
  {
    std::lock_guard lock(g_settings_mutex);
    settings = g_settings;
  }
  std::string exe = settings.executable;
  if (exe.empty()) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0) return;
    exe.assign(buf, static_cast<size_t>(n));
  }
  auto slash = exe.rfind('/');
  if (slash == std::string::npos || slash + 1 == exe.size()) return;

  std::string arg0 = exe, arg1 = "--check-hwcodec-config";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return;

  std::optional<int> status;
  auto poll_once = [&]() -> int {  // 1 exited, 0 running, -1 error
    int w = 0;
    pid_t r = ::waitpid(child, &w, WNOHANG);
    if (r == child) {
      status = w;
      return 1;
    }
    return r == 0 ? 0 : -1;
  };
  auto status_text = [](int w) {
    if (WIFEXITED(w)) return "exit status: " + std::to_string(WEXITSTATUS(w));
    if (WIFSIGNALED(w)) return "signal: " + std::to_string(WTERMSIG(w));
    return "status: " + std::to_string(w);
  };
  for (int i = 0; i < settings.polls && !status; ++i) {
    std::this_thread::sleep_for(settings.poll_interval);
    poll_once();
  }
  if (!status && ::kill(child, SIGKILL) != 0) {
    ZLOG_DEBUG(kHwcodecLog, "{}, libpallorin::service::hwcodec:{}:{}:{}", std::strerror(errno), __FILE__, __LINE__,
               1);
  }
  std::this_thread::sleep_for(settings.after_kill);
  if (status) {
    ZLOG_INFO(kHwcodecLog, "Check hwcodec config, exit with: {}", status_text(*status));
    return;
  }
  int r = poll_once();
  if (r < 0) {
    ZLOG_ERROR(kHwcodecLog, "Check hwcodec config, error attempting to wait: {}", std::strerror(errno));
  } else if (r == 1) {
    ZLOG_INFO(kHwcodecLog, "Check hwcodec config, exit with: {}", status_text(*status));
  } else {
    ZLOG_INFO(kHwcodecLog, "Check hwcodec config, status not ready yet, let's really wait");
    int w = 0;
    pid_t waited = ::waitpid(child, &w, 0);
    ZLOG_INFO(kHwcodecLog, "Check hwcodec config, wait result: {}",
              waited == child ? status_text(w) : std::string(std::strerror(errno)));
  }
}

}  // namespace libpallorin::service
