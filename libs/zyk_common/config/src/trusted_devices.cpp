/*
 * Keeps the trusted devices as an encrypted JSON text in Config2, with a cache of the parsed list
 * in front. A read tries the cache, then decrypts and parses the Config2 text and drops expired
 * devices; a store writes JSON, checks its size, encrypts it, and updates Config2 and then the
 * cache. The field table kTrustedDevice drives both the JSON writer and the event-based reader. A
 * generation counter ties reads and stores together, and where both locks are held, Config2's is
 * taken before the cache's.
 */
#include <zyk_common/config/trusted_devices.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal.hpp"
#include <platform/services.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/record_fields.hpp>
#include <zyk_common/json_escape.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/password_security.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::config {

namespace {

const log::Target kTrustedDevicesLog{"zyk_common::config"};

using fields::FieldDesc;
using fields::Kind;
using fields::kTrustedDevice;

constexpr size_t kFieldCount = kTrustedDevice.fields.size();

// The reader and writer below know these kinds, and read every field
// strictly (each one required, of its own form).
consteval bool table_fits_codec() {
  for (const FieldDesc& f : kTrustedDevice.fields) {
    if (f.reading != fields::Reading::Strict) return false;
    if (f.kind != Kind::Bytes && f.kind != Kind::Int64 && f.kind != Kind::Text) return false;
  }
  return true;
}
// A field of a new kind stops the build here; otherwise the writer's default branch would treat it
// as text.
static_assert(table_fits_codec());

// ---- JSON writer ------------------------------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  // Declared outside the branch because `text` may point into it until the append is done.
  std::string lossy;
  if (!is_valid_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  json::append_quoted(out, text);
}

// ---- JSON reader --------------------------------------------------------------

// Turns the parser's events into devices. Every handler returns false at
// the first thing that does not fit, which ends the parse.
class DeviceListReader {
 public:
  using json = nlohmann::json;

  std::vector<TrustedDevice> devices;
  // Set when the outer array closes; without it the devices read so far are not a whole list.
  bool finished = false;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return false; }

  // The parser reports integers with a minus sign here and the others to number_unsigned, so a
  // time field has to be accepted in both.
  bool number_integer(json::number_integer_t value) {
    if (skipping()) return after_skipped_scalar();
    if (mode_ == Mode::Bytes) return false;  // negative: not a byte
    const FieldDesc* f = current_field();
    // scalar() lets the number pass as the value of an unknown key and ends the parse otherwise.
    if (f == nullptr || f->kind != Kind::Int64) return scalar();
    fields::target<Kind::Int64>(*f, &device_) = value;
    return field_done();
  }

  bool number_unsigned(json::number_unsigned_t value) {
    if (skipping()) return after_skipped_scalar();
    if (mode_ == Mode::Bytes) {
      if (value > 255) return false;
      bytes_->push_back(static_cast<uint8_t>(value));
      return true;
    }
    const FieldDesc* f = current_field();
    if (f == nullptr || f->kind != Kind::Int64) return scalar();
    // 9223372036854775808 fits the unsigned type but not int64_t, so it is refused rather than
    // wrapped to a negative time.
    if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max())) return false;
    fields::target<Kind::Int64>(*f, &device_) = static_cast<int64_t>(value);
    return field_done();
  }

  // A text, or bytes given as the UTF-8 bytes of a text.
  bool string(json::string_t& value) {
    if (skipping()) return after_skipped_scalar();
    if (mode_ == Mode::Bytes) return false;
    const FieldDesc* f = current_field();
    if (f == nullptr || f->kind == Kind::Int64) return scalar();
    if (f->kind == Kind::Bytes) {
      // The string "abc" gives the bytes 97, 98, 99, the same as the array [97,98,99].
      fields::target<Kind::Bytes>(*f, &device_).assign(value.begin(), value.end());
    } else {
      fields::target<Kind::Text>(*f, &device_) = std::move(value);
    }
    return field_done();
  }

  bool start_object(std::size_t) {
    // Skipped containers count towards the depth limit too, so an unknown key cannot carry deeper
    // nesting than the rest.
    if (!deeper()) return false;
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    if (mode_ == Mode::List) {
      start_device(Mode::Object);
      return true;
    }
    if (awaiting_unknown_value()) return start_skip();
    return false;
  }

  bool key(json::string_t& name) {
    if (skipping()) return true;
    if (mode_ != Mode::Object || value_pending_) return false;
    int f = kTrustedDevice.find(name);
    if (f >= 0) {
      auto index = static_cast<size_t>(f);
      // Unknown keys are not tracked here, so they may repeat.
      if (seen_[index]) return false;  // a key given twice
      seen_[index] = true;
    }
    field_ = f;
    value_pending_ = true;
    return true;
  }

  bool end_object() {
    // Undoes the count made by deeper() when the container opened, whether it was skipped or not.
    --depth_;
    if (skipping()) return end_skipped_container();
    if (mode_ != Mode::Object || value_pending_) return false;
    // The keys may come in any order, but a device with a missing field ends the parse.
    if (!std::all_of(seen_.begin(), seen_.end(), [](bool s) { return s; })) return false;
    return finish_device();
  }

  // The meaning of a bracket depends on the mode. In [[[1,2],5,"a","b","c"]] the first one opens
  // the list, the second a device in tuple form, and the third the bytes of its first field.
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    switch (mode_) {
      case Mode::Top:
        mode_ = Mode::List;
        return true;
      case Mode::List:
        start_device(Mode::Tuple);
        return true;
      default:
        break;
    }
    if (const FieldDesc* f = current_field(); f != nullptr && f->kind == Kind::Bytes) {
      bytes_ = &fields::target<Kind::Bytes>(*f, &device_);
      bytes_->clear();
      // A bytes field can sit in an object or a tuple, and end_array has to return to the right
      // one.
      outer_ = mode_;
      mode_ = Mode::Bytes;
      return true;
    }
    if (awaiting_unknown_value()) return start_skip();
    return false;
  }

  bool end_array() {
    --depth_;
    if (skipping()) return end_skipped_container();
    switch (mode_) {
      case Mode::List:
        mode_ = Mode::Done;
        finished = true;
        return true;
      case Mode::Bytes:
        mode_ = outer_;
        return field_done();
      case Mode::Tuple:
        // Too few elements are caught here. One too many has already failed, because
        // current_field() gives nullptr once tuple_index_ reaches kFieldCount.
        if (tuple_index_ != kFieldCount) return false;
        return finish_device();
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Bytes: inside the array of a bytes field, whose storage is `bytes_`.
  enum class Mode { Top, List, Object, Tuple, Bytes, Done };

  bool deeper() { return ++depth_ <= kMaxTrustedDevicesJsonDepth; }
  bool skipping() const { return skip_depth_ > 0; }

  // The field the next value belongs to; nullptr for an unknown key's value
  // or a value that belongs to no field.
  const FieldDesc* current_field() const {
    // kFieldCount stands for no field, and it stays so in Bytes mode and for an unknown key.
    size_t index = kFieldCount;
    if (mode_ == Mode::Object && value_pending_ && field_ >= 0) index = static_cast<size_t>(field_);
    if (mode_ == Mode::Tuple) index = tuple_index_;
    return index < kFieldCount ? &kTrustedDevice.fields[index] : nullptr;
  }

  bool awaiting_unknown_value() const { return mode_ == Mode::Object && value_pending_ && field_ < 0; }

  // A scalar that fits no field: skipped as the value of an unknown key,
  // an error anywhere else.
  bool scalar() {
    if (skipping()) return after_skipped_scalar();
    if (!awaiting_unknown_value()) return false;
    value_pending_ = false;
    return true;
  }

  // value_pending_ stays set here: the unknown key's value ends with its outermost container, not
  // with a scalar inside it.
  bool after_skipped_scalar() { return true; }

  bool start_skip() {
    skip_depth_ = 1;
    return true;
  }

  bool end_skipped_container() {
    // For {"y":[1]} the depth goes 1, 2, 1, 0, and at 0 the object can take its next key.
    if (--skip_depth_ == 0) value_pending_ = false;
    return true;
  }

  bool field_done() {
    if (mode_ == Mode::Object) {
      value_pending_ = false;
    } else if (mode_ == Mode::Tuple) {
      ++tuple_index_;
    }
    return true;
  }

  // Clears what the previous device left behind, above all seen_, which would otherwise report its
  // keys as duplicates.
  void start_device(Mode mode) {
    device_ = TrustedDevice{};
    seen_.fill(false);
    value_pending_ = false;
    tuple_index_ = 0;
    mode_ = mode;
  }

  bool finish_device() {
    // The moved-from device_ is not read again before start_device assigns a new one.
    devices.push_back(std::move(device_));
    mode_ = Mode::List;
    return true;
  }

  Mode mode_ = Mode::Top;
  Mode outer_ = Mode::Object;
  int depth_ = 0;
  int skip_depth_ = 0;
  TrustedDevice device_;
  // Points into device_ and is used in Bytes mode only.
  std::vector<uint8_t>* bytes_ = nullptr;
  std::array<bool, kFieldCount> seen_{};
  int field_ = -1;  // position in the table of the key just read, -1 for an unknown key
  bool value_pending_ = false;
  size_t tuple_index_ = 0;
};

// ---- The cache ------------------------------------------------------------------

// `generation` changes with every store and every reset, under the cache's
// lock, so that a reader can tell whether the list it read from Config2 is
// still the latest one before it fills the cache.
struct Cache {
  std::shared_mutex mutex;
  std::vector<TrustedDevice> list;
  bool loaded = false;
  uint64_t generation = 0;
};

// Never freed, so threads still running during static destruction can use it.
Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

size_t drop_expired(std::vector<TrustedDevice>& devices) {
  // Read once, so that all devices are judged against the same moment.
  const int64_t now = trusted_devices_now_ms();
  return std::erase_if(devices, [now](const TrustedDevice& d) { return trusted_device_expired(d, now); });
}

// Stores `devices` (expired ones already dropped). With `expected`, the
// store happens only while the cache's generation is still `expected`, so
// that a list read before a concurrent store never replaces that store.
void store_devices(std::vector<TrustedDevice> devices, std::optional<uint64_t> expected) {
  // Encoding, the size check and encryption come before the locks. If the text is too large or
  // encryption fails, Config2 and the cache both keep their old list.
  const std::string text = trusted_devices_to_json(devices);
  if (text.size() > kMaxTrustedDevicesJsonBytes) {
    ZLOG_ERROR(kTrustedDevicesLog, "Trusted devices too large: {}", text.size());
    return;
  }
  auto sealed = password_security::encrypt_str_or_original(text, kMaxTrustedDevicesJsonBytes);
  if (!sealed.ok()) return;
  Cache& c = cache();
  // Held to the end of the function, so that no other store can come between the change of Config2
  // and that of the cache.
  Config2WriteLock write;
  // The generation changes only under Config2's write lock, which is held.
  if (expected) {
    std::shared_lock lock(c.mutex);
    if (c.generation != *expected) return;
  }
  write.config().trusted_devices = std::move(sealed).value();
  write.store();
  std::unique_lock lock(c.mutex);
  c.list = std::move(devices);
  c.loaded = true;
  ++c.generation;
}

}  // namespace

std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices) {
  std::string out;
  // An estimate to save reallocations; longer texts still grow the string.
  out.reserve(2 + devices.size() * 96);
  out += '[';
  bool first = true;
  for (const auto& d : devices) {
    if (!first) out += ',';
    first = false;
    out += '{';
    for (const FieldDesc& f : kTrustedDevice.fields) {
      // No field value ends in an opening brace, so finding one here means that this is the first
      // field.
      if (out.back() != '{') out += ',';
      out += '"';
      out += f.name;
      out += "\":";
      switch (f.kind) {
        case Kind::Bytes: {
          const auto& bytes = fields::value<Kind::Bytes>(f, &d);
          out += '[';
          for (size_t i = 0; i < bytes.size(); ++i) {
            if (i != 0) out += ',';
            // fmt prints a uint8_t as a number, not as a character.
            fmt::format_to(std::back_inserter(out), "{}", bytes[i]);
          }
          out += ']';
          break;
        }
        case Kind::Int64:
          fmt::format_to(std::back_inserter(out), "{}", fields::value<Kind::Int64>(f, &d));
          break;
        default:
          append_json_string(out, fields::value<Kind::Text>(f, &d));
          break;
      }
    }
    out += '}';
  }
  out += ']';
  return out;
}

std::optional<std::vector<TrustedDevice>> parse_trusted_devices_json(std::string_view text) {
  DeviceListReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  // Devices read before an error are dropped with the reader: a list is taken whole or not at all.
  if (!ok || !reader.finished) return std::nullopt;
  return std::move(reader.devices);
}

// Never negative: a clock before 1970 gives 0, which trusted_device_expired relies on.
int64_t trusted_devices_now_ms() {
  int64_t ns = platform::services().clock->wall_time_ns();
  return ns > 0 ? ns / 1'000'000 : 0;
}

// A device exactly one period old is still kept; one millisecond more and it has expired. A time
// in the future counts as not expired.
bool trusted_device_expired(const TrustedDevice& device, int64_t now_ms) {
  // now_ms >= 0, so the subtraction cannot overflow (time + period could).
  return device.time < now_ms - kTrustedDevicePeriodMs;
}

void set_trusted_devices(std::vector<TrustedDevice> devices) {
  drop_expired(devices);
  // No expected generation: an explicit store replaces whatever is there.
  store_devices(std::move(devices), std::nullopt);
}

std::vector<TrustedDevice> get_trusted_devices() {
  Cache& c = cache();
  uint64_t generation = 0;
  {
    std::shared_lock lock(c.mutex);
    if (c.loaded) return c.list;
    // Taken before Config2 is read. Taken afterwards, it could match a store made in between, and
    // the older list would enter the cache.
    generation = c.generation;
  }
  // The temporary read lock ends with this statement, before store_devices asks for the write
  // lock.
  std::string stored = Config2ReadLock().config().trusted_devices;
  auto opened = password_security::decrypt_str_or_original(stored);
  // Nothing is cached here, so the next call looks at Config2 again. A text that decrypts but does
  // not parse is cached as an empty list instead.
  if (!opened.decrypted) return {};
  std::vector<TrustedDevice> devices =
      parse_trusted_devices_json(opened.text).value_or(std::vector<TrustedDevice>{});
  if (drop_expired(devices) > 0) {
    // Writes the shortened list back and fills the cache, unless another store or a reset has come
    // first.
    store_devices(devices, generation);
  } else {
    std::unique_lock lock(c.mutex);
    if (c.generation == generation) {
      c.list = devices;
      c.loaded = true;
    }
  }
  // The caller gets the list it read even when a newer one kept it out of the cache.
  return devices;
}

std::string get_trusted_devices_json() { return trusted_devices_to_json(get_trusted_devices()); }

void remove_trusted_devices(const std::vector<std::vector<uint8_t>>& hwids) {
  std::vector<TrustedDevice> devices = get_trusted_devices();
  // A device goes if its whole hwid equals one of those given, and all its duplicates go with it.
  // The list is stored again even when nothing matched.
  std::erase_if(devices, [&hwids](const TrustedDevice& d) {
    return std::find(hwids.begin(), hwids.end(), d.hwid) != hwids.end();
  });
  set_trusted_devices(std::move(devices));
}

void detail::forget_trusted_devices() {
  Cache& c = cache();
  std::unique_lock lock(c.mutex);
  c.list.clear();
  c.loaded = false;
  // Also stops a reader that already holds the old list from putting it back into the cache.
  ++c.generation;
}

}  // namespace zyk_common::config
