/*
 * Feeds the round-trip tests with random messages and disturbed texts. `Generator::make`
 * default-constructs one alternative and hands it to the `fill` overloads, which call each other
 * down through containers, nested enums and records to single numbers and strings. `rewrite` takes
 * the written text of such a message, parses it with nlohmann-json and lays out its keys anew,
 * while `junk_into_records` decides by variant index where unknown keys may go. Values and junk
 * come from the same engine, so an added draw changes what later calls produce.
 */
#pragma once

// Test helpers for Data: readable rendering, random values of every payload
// type, and rewriting a message text with its keys reordered and junk keys
// added (through nlohmann-json, the tests' oracle).

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <ipc/data.hpp>

namespace ipc_test {

namespace ipc = libpallorin::ipc;

// The written text of a decode result, or "no message".
inline std::string show(const std::optional<ipc::Data>& message) {
  if (!message) return "no message";
  auto text = ipc::write_data_message(*message);
  return text.ok() ? text.value() : "unwritable";
}

inline std::string text_of(const ipc::Data& message) {
  auto text = ipc::write_data_message(message);
  return text.ok() ? text.value() : "unwritable";
}

// Member function bodies see the whole class, so a `fill` may call overloads declared further
// down. Record overloads list their members by hand: a new member stays at its default in the
// generated values until it is added here.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // The distribution includes both ends, hence n - 1: below(4) gives 0 to 3. `n` must be at least
  // 1, as 0 would wrap around to the largest size_t.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }

  // Being no template, this wins over the integral overload below, which would accept bool as
  // well.
  void fill(bool& v) { v = coin(); }
  template <typename I>
  requires std::is_integral_v<I>
  void fill(I& v) {
    // Edges half of the time: zero, one, minus one, the limits.
    if (coin()) {
      // For unsigned types minus one is also the maximum and the minimum is zero: uint8_t gets 0,
      // 1, 255, 0, 255, so both ends come up twice as often as 1.
      const I edges[] = {I(0), I(1), static_cast<I>(-1), std::numeric_limits<I>::min(),
                         std::numeric_limits<I>::max()};
      v = edges[below(5)];
    } else {
      v = static_cast<I>(rng_());
    }
  }
  void fill(std::string& v) {
    // Each piece is a whole UTF-8 sequence, so any concatenation stays valid and the writer has to
    // accept it. Quotes, brackets and the letters t and c would trip a reader that looks for
    // structure inside strings.
    static const char* const kPieces[] = {"a",
                                          "Z",
                                          "0",
                                          " ",
                                          "\"",
                                          "\\",
                                          "\n",
                                          "\t",
                                          "\x01",
                                          "\x1f",
                                          "/",
                                          "\x7f",
                                          "\xc3\xa9",
                                          "\xe2\x82\xac",
                                          "\xf0\x9f\x98\x80",
                                          "t",
                                          "c",
                                          "{",
                                          "]",
                                          ":",
                                          ","};
    v.clear();
    std::size_t n = below(9);
    for (std::size_t i = 0; i < n; ++i) v += kPieces[below(std::size(kPieces))];
    // The zero byte needs its own step: the pieces are C strings, and appending one stops at its
    // terminator.
    if (below(16) == 0) v.push_back('\0');
  }
  // Preferred over the vector template below, so byte lists reach 39 elements where other vectors
  // stop at 3.
  void fill(std::vector<uint8_t>& v) {
    v.resize(below(4) == 0 ? 0 : below(40));
    for (auto& b : v) b = static_cast<uint8_t>(rng_());
  }
  template <typename T>
  void fill(std::vector<T>& v) {
    v.resize(below(4));
    for (auto& e : v) fill(e);
  }
  template <typename T>
  void fill(std::optional<T>& v) {
    if (coin()) {
      v.reset();
    } else {
      fill(v.emplace());
    }
  }
  template <typename... T>
  void fill(std::tuple<T...>& v) {
    std::apply([this](auto&... e) { (fill(e), ...); }, v);
  }
  template <typename V>
  void fill(std::map<std::string, V>& v) {
    v.clear();
    std::size_t n = below(4);
    for (std::size_t i = 0; i < n; ++i) {
      std::string key;
      fill(key);
      // Keys can repeat, two empty ones for instance; the later draw then overwrites the earlier
      // value, and the map ends up with fewer than n entries.
      fill(v[key]);
    }
  }

  // Payloads.
  void fill(ipc::data::Login& v) {
    fill(v.id);
    for (bool* b : {&v.is_file_transfer, &v.is_view_camera, &v.is_terminal, &v.authorized, &v.keyboard,
                    &v.clipboard, &v.audio, &v.file, &v.file_transfer_enabled, &v.restart, &v.recording,
                    &v.block_input, &v.privacy_mode, &v.from_switch}) {
      fill(*b);
    }
    for (std::string* s : {&v.peer_id, &v.name, &v.avatar, &v.port_forward}) fill(*s);
  }
  void fill(ipc::data::ChatMessage& v) { fill(v.text); }
  void fill(ipc::data::SwitchPermission& v) {
    fill(v.name);
    fill(v.enabled);
  }
  void fill(zyk_common::config::Socks5Server& v) {
    fill(v.proxy);
    fill(v.username);
    fill(v.password);
  }
  void fill(zyk_common::config::Config& v) {
    // An empty id is absent from the golden text of a default pair; the coin makes this case at
    // least as common as a random id.
    if (coin()) {
      fill(v.id);
    } else {
      v.id.clear();
    }
    fill(v.enc_id);
    fill(v.password);
    fill(v.salt);
    if (coin()) {
      std::vector<uint8_t> secret(64), pub(32);
      for (auto& b : secret) b = static_cast<uint8_t>(rng_());
      for (auto& b : pub) b = static_cast<uint8_t>(rng_());
      v.key_pair = zyk_common::config::KeyPair(std::move(secret), std::move(pub));
    }
    fill(v.key_confirmed);
    fill(v.keys_confirmed);
  }
  void fill(zyk_common::config::Config2& v) {
    fill(v.rendezvous_server);
    fill(v.nat_type);
    fill(v.serial);
    fill(v.unlock_pin);
    fill(v.trusted_devices);
    fill(v.socks);
    v.options.clear();
    std::size_t n = below(4);
    for (std::size_t i = 0; i < n; ++i) {
      std::string key;
      fill(key);
      fill(v.options[key]);
    }
  }
  template <typename A, typename B>
  void fill(std::pair<A, B>& v) {
    fill(v.first);
    fill(v.second);
  }
  void fill(ipc::data::Config& v) {
    fill(v.name);
    fill(v.value);
  }
  // Nested enums: a random alternative, filled.
  template <typename... A>
  void fill(std::variant<A...>& v) {
    // Turns the runtime pick into a template argument: each term compares its own I, and just the
    // matching one calls `emplace` and `fill`. The `, 0` gives both arms of the conditional the
    // type int, since `fill` returns void.
    std::size_t pick = below(sizeof...(A));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((pick == I ? (fill(v.template emplace<I>()), 0) : 0), ...);
    }
    (std::index_sequence_for<A...>{});
  }
  void fill(input::Key& v) {
    std::size_t kind = below(input::kKeyVariantCount);
    if (kind == static_cast<std::size_t>(input::KeyKind::Layout)) {
      static const char32_t kChars[] = {U'a',    U'"',      U'\\',         U'\0',
                                        U'\x7f', U'\u00e9', U'\U0001F600', U'\U0010FFFF'};
      // below(0xD800) stops at U+D7FF, just before the surrogates, which UTF-8 cannot encode. Code
      // points above them come from `kChars`, up to the last one, U+10FFFF.
      v = input::Key::layout(coin() ? kChars[below(std::size(kChars))]
                                    : static_cast<char32_t>(below(0xD800)));
    } else if (kind == static_cast<std::size_t>(input::KeyKind::Raw)) {
      uint16_t code;
      fill(code);
      v = input::Key::raw(code);
    } else {
      v = input::Key(static_cast<input::KeyKind>(kind));
    }
  }
  void fill(input::MouseButton& v) { v = static_cast<input::MouseButton>(below(input::kMouseButtonCount)); }
  void fill(ipc::SwitchSidesUuidAction& v) { v = static_cast<ipc::SwitchSidesUuidAction>(below(2)); }
  void fill(float& v) {
    // NaN is left out: it is unequal to itself, and the round trip compares values with ==, so a
    // correct result would fail.
    const float edges[] = {0.0f,
                           -0.0f,
                           1.5f,
                           -2.0f,
                           1e-30f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min()};
    if (coin()) {
      v = edges[below(std::size(edges))];
    } else {
      v = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng_);
    }
  }
  void fill(ipc::Cursor& v) {
    fill(v.x);
    fill(v.y);
    fill(v.argb);
    fill(v.btns);
    fill(v.text);
  }
  void fill(ipc::control::Resolution& v) {
    fill(v.minx);
    fill(v.maxx);
    fill(v.miny);
    fill(v.maxy);
  }
  void fill(ipc::data::PrivacyModeState& v) {
    fill(v.id);
    fill(v.state);
    fill(v.text);
  }
  void fill(ipc::data::SwitchSidesUuid& v) {
    fill(v.uuid);
    fill(v.key);
    fill(v.action);
    fill(v.outcome);
  }
  void fill(ipc::fs::ReadEmptyDirs& v) {
    fill(v.dir);
    fill(v.include_hidden);
  }
  void fill(ipc::fs::ReadDir& v) {
    fill(v.dir);
    fill(v.include_hidden);
  }
  void fill(ipc::fs::RemoveDir& v) {
    fill(v.path);
    fill(v.id);
    fill(v.recursive);
  }
  void fill(ipc::fs::RemoveFile& v) {
    fill(v.path);
    fill(v.id);
    fill(v.file_num);
  }
  void fill(ipc::fs::CreateDir& v) {
    fill(v.path);
    fill(v.id);
  }
  void fill(ipc::fs::NewWrite& v) {
    fill(v.path);
    fill(v.id);
    fill(v.file_num);
    fill(v.files);
    fill(v.overwrite_detection);
    fill(v.total_size);
    fill(v.conn_id);
  }
  void fill(ipc::fs::CancelWrite& v) { fill(v.id); }
  void fill(ipc::fs::WriteBlock& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.data);
    fill(v.compressed);
  }
  void fill(ipc::fs::WriteDone& v) {
    fill(v.id);
    fill(v.file_num);
  }
  void fill(ipc::fs::WriteError& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.err);
  }
  void fill(ipc::fs::WriteOffset& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.offset_blk);
  }
  void fill(ipc::fs::CheckDigest& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.file_size);
    fill(v.last_modified);
    fill(v.is_upload);
    fill(v.is_resume);
  }
  void fill(ipc::fs::Rename& v) {
    fill(v.id);
    fill(v.path);
    fill(v.new_name);
  }
  void fill(ipc::fs::ReadFile& v) {
    fill(v.path);
    fill(v.id);
    fill(v.file_num);
    fill(v.include_hidden);
    fill(v.conn_id);
    fill(v.overwrite_detection);
  }
  void fill(ipc::fs::CancelRead& v) {
    fill(v.id);
    fill(v.conn_id);
  }
  void fill(ipc::fs::SendConfirmForRead& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.skip);
    fill(v.offset_blk);
    fill(v.conn_id);
  }
  void fill(ipc::fs::ReadAllFiles& v) {
    fill(v.path);
    fill(v.id);
    fill(v.include_hidden);
    fill(v.conn_id);
  }
  void fill(ipc::data::ReadJobInitResult& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.include_hidden);
    fill(v.conn_id);
    fill(v.result);
  }
  void fill(ipc::data::FileBlockFromCM& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.compressed);
    fill(v.conn_id);
  }
  void fill(ipc::data::FileReadDone& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.conn_id);
  }
  void fill(ipc::data::FileReadError& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.err);
    fill(v.conn_id);
  }
  void fill(ipc::data::FileDigestFromCM& v) {
    fill(v.id);
    fill(v.file_num);
    fill(v.last_modified);
    fill(v.file_size);
    fill(v.is_resume);
    fill(v.conn_id);
  }
  void fill(ipc::data::AllFilesResult& v) {
    fill(v.id);
    fill(v.conn_id);
    fill(v.path);
    fill(v.result);
  }
  // `event` is a nested enum and may come out as a Cursor, which is how floats reach the
  // round-trip test.
  void fill(ipc::data::Whiteboard& v) {
    fill(v.text);
    fill(v.event);
  }
  // Covers payloads with a `value` member. `ipc::data::Config` has one too, next to `name`, but
  // its own overload is no template and is preferred; without it `name` would silently stay
  // unfilled.
  template <typename P>
  requires requires(P p) { p.value; }
  void fill(P& p) { fill(p.value); }
  template <typename P>
  requires std::is_empty_v<P>
  void fill(P&) {}

  // A random value of the Data alternative at position I.
  template <std::size_t I>
  ipc::Data make() {
    ipc::Data d{std::in_place_index<I>};
    fill(std::get<I>(d));
    return d;
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// Two of the four values hold their own `t` and `c`, one of them a Close tag, so a reader that
// picked up tags below the top level would go wrong.
inline nlohmann::ordered_json junk(Generator& g) {
  switch (g.below(4)) {
    case 0:
      return nlohmann::ordered_json::parse(R"([1,{"t":"Close","c":[null]}])");
    case 1:
      return nlohmann::ordered_json::parse(R"({"c":{},"t":7})");
    case 2:
      return "text \u00e9";
    default:
      return nullptr;
  }
}

// Needs a JSON object: `items` on an array would hand out positions as keys. Junk at both ends
// makes the reader skip unknown keys before and after the real ones, whose order is kept.
inline nlohmann::ordered_json with_junk(const nlohmann::ordered_json& object, Generator& g) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["junk_first"] = junk(g);
  for (const auto& [k, v] : object.items()) out[k] = v;
  out["junk_last"] = junk(g);
  return out;
}

// The content with junk members added to every record object in it (never
// to maps, whose members are entries).
inline nlohmann::ordered_json junk_into_records(std::size_t index, const nlohmann::ordered_json& c,
                                                Generator& g) {
  // These numbers are positions from `data_variant_index`; moving a variant means moving its case,
  // or junk lands in the wrong content or nowhere.
  switch (index) {
    case 0:   // Login
    case 1:   // ChatMessage
    case 2:   // SwitchPermission
    case 15:  // Socks
      return c.is_object() ? with_junk(c, g) : c;
    case 18: {  // SyncConfig
      if (!c.is_array()) return c;
      auto out = c;
      out[0] = with_junk(c[0], g);
      out[1] = with_junk(c[1], g);
      // `socks` is null when absent and otherwise a record of its own, so it gets junk separately.
      if (out[1]["socks"].is_object()) out[1]["socks"] = with_junk(out[1]["socks"], g);
      return out;
    }
    case 42:  // the read-job replies (their outcomes hold one member)
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
      return c.is_object() ? with_junk(c, g) : c;
    case 16: {  // FS: the tagged object and its record (SendConfirm holds bytes)
      if (!c.is_object()) return c;
      auto out = with_junk(c, g);
      if (out["c"].is_object()) out["c"] = with_junk(out["c"], g);
      return out;
    }
    case 23:  // Keyboard
    case 24:  // KeyboardResponse
    case 25:  // Mouse
    case 31:  // DataPortableService
      return c.is_object() ? with_junk(c, g) : c;
    case 26: {  // Control: the tagged object and its Resolution record
      if (!c.is_object()) return c;
      auto out = with_junk(c, g);
      // Indexing a mutable object with a missing key inserts null, so a tagged object without
      // content gains `"c":null` here, and the reader has to take that as no content.
      if (out["c"].is_object()) out["c"] = with_junk(out["c"], g);
      return out;
    }
    case 20: {  // PrivacyModeState: [id, {"t":…}, text]
      if (!c.is_array()) return c;
      auto out = c;
      out[1] = with_junk(c[1], g);
      return out;
    }
    case 58: {  // Whiteboard: [text, event]; a Cursor event holds a record
      if (!c.is_array()) return c;
      auto out = c;
      out[1] = with_junk(c[1], g);
      // Asking `contains` first keeps an event such as `{"t":"Clear"}` without content; indexing
      // straight away would add a null `c`.
      if (out[1].contains("c") && out[1]["c"].is_object()) out[1]["c"] = with_junk(out[1]["c"], g);
      return out;
    }
    case 56: {  // SocksWs
      if (!c.is_array()) return c;
      auto out = c;
      if (out[0].is_object()) out[0] = with_junk(out[0], g);
      return out;
    }
    default:
      return c;
  }
}

// The message rewritten with "c" before "t" (when `content_first`) and junk
// keys around both, and inside record content.
inline std::string rewrite(const std::string& text, std::size_t index, bool content_first, Generator& g) {
  auto j = nlohmann::ordered_json::parse(text);
  // Keys are written in the order they are inserted, so the sequence of assignments below is the
  // layout: x, c, y, t, z with content first, and x, y, t, c, z otherwise.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["x"] = junk(g);
  auto put_content = [&] {
    if (!j.contains("c")) return;
    out["c"] = junk_into_records(index, j["c"], g);
  };
  if (content_first) put_content();
  out["y"] = junk(g);
  out["t"] = j["t"];
  if (!content_first) put_content();
  out["z"] = junk(g);
  // Floats come out with the digits of a double, so the parser also meets spellings that our
  // writer does not use.
  return out.dump();
}

}  // namespace ipc_test
