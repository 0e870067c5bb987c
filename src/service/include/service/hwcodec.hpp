#pragma once

// The hardware-codec record the service keeps: received as JSON text over
// IPC, kept in memory and in the "_hwcodec" configuration file, and the
// one-shot check that runs this executable as a child. Log target
// capture::common::hwcodec.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace libpallorin::service {

enum class CodecFormat { H264, H265, VP8, VP9, AV1 };

// FFmpeg's hardware device types, by their ordinals.
enum class HwDeviceType {
  None,
  Vdpau,
  Cuda,
  Vaapi,
  Dxva2,
  Qsv,
  VideoToolbox,
  D3d11va,
  Drm,
  OpenCl,
  MediaCodec,
  Vulkan,
};

struct CodecInfo {
  std::string name;
  std::optional<std::string> mc_name;  // memory only: never written, skipped when read
  CodecFormat format = CodecFormat::H264;
  int32_t priority = 0;
  HwDeviceType hwdevice = HwDeviceType::None;
  bool operator==(const CodecInfo&) const = default;
};

struct HwCodecConfig {
  uint64_t signature = 0;
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;
  bool operator==(const HwCodecConfig&) const = default;
};

// Compact JSON: no white space.
std::string hwcodec_config_to_json(const HwCodecConfig& config);
// Pretty JSON (the file's form): two-space indent, ": ", "[]" for an empty list.
std::string hwcodec_config_to_pretty_json(const HwCodecConfig& config);
// The whole text, or none when it is malformed in any part.
std::optional<HwCodecConfig> hwcodec_config_from_json(std::string_view text);
// Every field by name, mc_name included.
std::string debug_text(const HwCodecConfig& config);

// A malformed text stores the empty record. Writes the file, then keeps the
// record and marks it received.
void set_hwcodec_config(std::string_view json);
std::optional<HwCodecConfig> get_hwcodec_config();
bool is_hwcodec_config_received();

// Starts the check thread at most once per process, unless "enable-hwcodec"
// is "N" or a record was received.
void start_check_hwcodec();

// What the check runs and how long it waits; tests shorten the waits and
// name another program.
struct HwcodecCheckSettings {
  std::string executable;  // empty: this process's own executable
  int polls = 30;
  std::chrono::milliseconds poll_interval{1000};
  std::chrono::milliseconds after_kill{30};
};
void set_hwcodec_check_settings(HwcodecCheckSettings settings);
// The thread body (tests run it directly).
void check_hwcodec_config();

}  // namespace libpallorin::service
