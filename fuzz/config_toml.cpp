// Bytes through the text-level readers of Tessaly.toml, Tessaly2.toml and
// Tessaly_local.toml.
// Every record read must write TOML that reads back equal (the clear `id`
// of older files is never written, so it is left out of the comparison).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/record_file.hpp>

namespace {

template <typename Record>
void round_trip(std::string_view bytes, void (*normalise)(Record&)) {
  Record record;
  if (zyk_common::config::read_record_text(bytes, record)) return;  // refused: fine
  normalise(record);
  auto text = zyk_common::config::write_record_toml(record);
  if (!text) std::abort();  // a record read from valid UTF-8 is always writable
  Record back;
  if (zyk_common::config::read_record_text(*text, back)) std::abort();
  normalise(back);
  if (!(back == record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  round_trip<zyk_common::config::Config>(bytes, [](zyk_common::config::Config& c) { c.id.clear(); });
  round_trip<zyk_common::config::Config2>(bytes, [](zyk_common::config::Config2&) {});
  round_trip<zyk_common::config::LocalConfig>(bytes, [](zyk_common::config::LocalConfig&) {});
  return 0;
}
