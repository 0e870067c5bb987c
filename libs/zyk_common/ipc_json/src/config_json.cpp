#include <zyk_common/config_json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <zyk_common/ipc_json/content.hpp>

namespace zyk_common::config {

namespace ij = zyk_common::ipc_json;
using Kind = ij::BufferedContent::Kind;
using pallorin::Error;
using pallorin::Result;

// ---- Writing ----------------------------------------------------------------

void write_config(ij::Writer& w, const Config& config) {
  w.begin_object();
  if (!config.id.empty()) {
    w.key("id");
    w.string(config.id);
  }
  w.key("enc_id");
  w.string(config.enc_id);
  w.key("password");
  w.string(config.password);
  w.key("salt");
  w.string(config.salt);
  w.key("key_pair");
  ij::serialize_byte_array_pair(w, config.key_pair.secret_key, config.key_pair.public_key);
  ij::serialize_json_field_bool(w, "key_confirmed", config.key_confirmed);
  w.key("keys_confirmed");
  w.begin_object();
  for (const auto& [k, v] : config.keys_confirmed) {
    w.key(k);
    w.boolean(v);
  }
  w.end_object();
  w.end_object();
}

void write_config2(ij::Writer& w, const Config2& config) {
  w.begin_object();
  w.key("rendezvous_server");
  w.string(config.rendezvous_server);
  ij::serialize_json_field_i32(w, "nat_type", config.nat_type);
  ij::serialize_json_field_i32(w, "serial", config.serial);
  w.key("unlock_pin");
  w.string(config.unlock_pin);
  w.key("trusted_devices");
  w.string(config.trusted_devices);
  w.key("socks");
  serialize_socks5_server(w, config.socks);
  w.key("options");
  ij::serialize_string_map(w, config.options);
  w.end_object();
}

void write_config_pair(ij::Writer& w, const std::optional<ConfigPair>& pair) {
  if (!pair) {
    w.null();
    return;
  }
  w.begin_array();
  write_config(w, pair->first);
  w.raw(",");
  write_config2(w, pair->second);
  w.end_array();
}

void serialize_sync_config(ij::Writer& w, const std::optional<ConfigPair>& pair) {
  w.key("c");
  write_config_pair(w, pair);
}

void serialize_socks5_server(ij::Writer& w, const std::optional<Socks5Server>& socks) {
  if (!socks) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("proxy");
  w.string(socks->proxy);
  w.key("username");
  w.string(socks->username);
  w.key("password");
  w.string(socks->password);
  w.end_object();
}

// ---- Reading ----------------------------------------------------------------

Socks5Field socks5_field_from_name(std::string_view name) {
  if (name == "proxy") return Socks5Field::Proxy;
  if (name == "username") return Socks5Field::Username;
  if (name == "password") return Socks5Field::Password;
  return Socks5Field::Ignored;
}

namespace {

// After a member value failed to read from the text: a single token has been
// passed over and the member keeps its default; an array or object (or a
// syntax fault) cannot be passed over and fails the record.
Result<void> keep_default_or_fail(ij::Reader& r, Error error) {
  if (r.poisoned()) return error;
  int c = r.peek();
  if (c == '[' || c == '{') return error;
  return {};
}

Result<void> member_value(ij::Reader& r, std::string& out) {
  auto v = ij::json_read_string(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = std::move(v).value();
  return {};
}

Result<void> member_value(ij::Reader& r, bool& out) {
  auto v = ij::json_read_bool(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = v.value();
  return {};
}

Result<void> member_value(ij::Reader& r, int32_t& out) {
  auto v = ij::json_read_i32(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = v.value();
  return {};
}

void member_value(const ij::BufferedContent& n, std::string& out) {
  auto v = ij::string_from_content(n);
  if (v) out = std::move(v).value();
}

void member_value(const ij::BufferedContent& n, bool& out) {
  if (n.kind == Kind::Bool) out = n.boolean;
}

void member_value(const ij::BufferedContent& n, int32_t& out) {
  auto v = ij::i32_from_content(n);
  if (v) out = v.value();
}

// A byte sequence inside the text; a fault inside the array poisons the reader.
Result<std::vector<uint8_t>> read_byte_sequence(ij::Reader& r) {
  if (r.peek() != '[') return ij::mismatch(r, "a sequence");
  if (!r.begin_array()) return ij::nesting_error(r);
  std::vector<uint8_t> out;
  ij::Seq seq;
  for (;;) {
    ij::Step step = r.next_element(seq);
    if (step == ij::Step::End) return out;
    if (step == ij::Step::Fail) return ij::syntax_error(r);
    ij::Number n;
    int c = r.peek();
    if (c != '-' && !(c >= '0' && c <= '9')) {
      Error e = ij::mismatch(r, "u8");
      r.poison();
      return e;
    }
    if (!r.read_number(n)) return ij::syntax_error(r);
    uint8_t b;
    if (!ij::integer_from_number(n, b)) {
      r.poison();
      if (n.is_unsigned() || n.is_negative_integer()) return ij::invalid_value("integer", "u8");
      return ij::invalid_type("floating point", "u8");
    }
    out.push_back(b);
  }
}

// An array of exactly two byte sequences, secret key first.
Result<void> member_value(ij::Reader& r, KeyPair& out) {
  constexpr std::string_view kExpected = "a key pair of two byte sequences";
  if (r.peek() != '[') {
    Error e = ij::mismatch(r, kExpected);
    return keep_default_or_fail(r, std::move(e));
  }
  if (!r.begin_array()) return ij::nesting_error(r);
  ij::Seq seq;
  std::vector<uint8_t> keys[2];
  for (std::size_t i = 0; i < 2; ++i) {
    ij::Step step = r.next_element(seq);
    if (step == ij::Step::Fail) return ij::syntax_error(r);
    if (step == ij::Step::End) {
      r.poison();
      return ij::invalid_length(i, kExpected);
    }
    auto bytes = read_byte_sequence(r);
    if (!bytes) {
      r.poison();
      return std::move(bytes).take_error();
    }
    keys[i] = std::move(bytes).value();
  }
  ij::Step step = r.next_element(seq);
  if (step == ij::Step::Item) return ij::trailing_characters(r);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  out = KeyPair(std::move(keys[0]), std::move(keys[1]));
  return {};
}

void member_value(const ij::BufferedContent& n, KeyPair& out) {
  if (!n.is_array() || n.elements.size() != 2) return;
  auto secret = ij::byte_vec_from_content(n.elements[0]);
  auto pub = ij::byte_vec_from_content(n.elements[1]);
  if (secret && pub) out = KeyPair(std::move(secret).value(), std::move(pub).value());
}

Result<void> member_value(ij::Reader& r, std::map<std::string, bool>& out) {
  auto v = ij::bool_map_from_json(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = std::move(v).value();
  return {};
}

void member_value(const ij::BufferedContent& n, std::map<std::string, bool>& out) {
  if (!n.is_object()) return;
  std::map<std::string, bool> map;
  for (std::size_t i = 0; i < n.elements.size(); ++i) {
    if (n.elements[i].kind != Kind::Bool) return;
    map.insert_or_assign(n.keys[i], n.elements[i].boolean);
  }
  out = std::move(map);
}

Result<void> member_value(ij::Reader& r, OptionMap& out) {
  auto v = ij::string_map_from_json<OptionMap>(r);
  if (!v) return keep_default_or_fail(r, std::move(v).take_error());
  out = std::move(v).value();
  return {};
}

void member_value(const ij::BufferedContent& n, OptionMap& out) {
  if (!n.is_object()) return;
  OptionMap options;
  for (std::size_t i = 0; i < n.elements.size(); ++i) {
    if (n.elements[i].kind != Kind::String) return;
    options.insert_or_assign(n.keys[i], n.elements[i].text);
  }
  out = std::move(options);
}

// One member of a lenient record: its name and its readers. The text reader
// fails only where the record must fail; the tree reader likewise.
template <typename R>
struct Member {
  std::string_view name;
  Result<void> (*from_text)(ij::Reader&, R&);
  Result<void> (*from_tree)(const ij::BufferedContent&, R&);
};

template <typename R, std::size_t N>
int find_member(const std::array<Member<R>, N>& members, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (members[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

template <typename R, std::size_t N>
Result<R> read_record(ij::Reader& r, const std::array<Member<R>, N>& members, std::string_view expected) {
  static_assert(N <= 64);
  R record{};
  int c = r.peek();
  if (c == '{') {
    if (!r.begin_object()) return ij::nesting_error(r);
    uint64_t seen = 0;
    ij::Seq seq;
    std::string_view key;
    for (;;) {
      ij::Step step = r.next_member(seq, key);
      if (step == ij::Step::End) return record;
      if (step == ij::Step::Fail) return ij::syntax_error(r);
      int i = find_member(members, key);
      if (i < 0) {
        if (!r.skip_value()) return ij::syntax_error(r);
        continue;
      }
      const Member<R>& m = members[static_cast<std::size_t>(i)];
      uint64_t bit = uint64_t{1} << i;
      if (seen & bit) {
        r.poison();
        return ij::duplicate_field(m.name);
      }
      seen |= bit;
      auto read = m.from_text(r, record);
      if (!read) return std::move(read).take_error();
    }
  }
  if (c == '[') {
    if (!r.begin_array()) return ij::nesting_error(r);
    ij::Seq seq;
    for (std::size_t i = 0;; ++i) {
      ij::Step step = r.next_element(seq);
      if (step == ij::Step::End) return record;
      if (step == ij::Step::Fail) return ij::syntax_error(r);
      if (i == N) return ij::trailing_characters(r);
      auto read = members[i].from_text(r, record);
      if (!read) return std::move(read).take_error();
    }
  }
  return ij::mismatch(r, expected);
}

template <typename R, std::size_t N>
Result<R> read_record(const ij::BufferedContent& n, const std::array<Member<R>, N>& members,
                      std::string_view expected) {
  R record{};
  if (n.is_object()) {
    uint64_t seen = 0;
    for (std::size_t k = 0; k < n.keys.size(); ++k) {
      int i = find_member(members, n.keys[k]);
      if (i < 0) continue;
      const Member<R>& m = members[static_cast<std::size_t>(i)];
      uint64_t bit = uint64_t{1} << i;
      if (seen & bit) return ij::duplicate_field(m.name);
      seen |= bit;
      auto read = m.from_tree(n.elements[k], record);
      if (!read) return std::move(read).take_error();
    }
    return record;
  }
  if (n.is_array()) {
    if (n.elements.size() > N) {
      return ij::invalid_length(n.elements.size(), fmt::format("{} elements in sequence", N));
    }
    for (std::size_t i = 0; i < n.elements.size(); ++i) {
      auto read = members[i].from_tree(n.elements[i], record);
      if (!read) return std::move(read).take_error();
    }
    return record;
  }
  return ij::invalid_type(ij::describe(n), expected);
}

namespace detail {
template <typename M>
struct MemberPointer;
template <typename R, typename T>
struct MemberPointer<T R::*> {
  using record = R;
};
}  // namespace detail

// The member `Field` of its record, read by the member_value overload of its type.
template <auto Field>
Member<typename detail::MemberPointer<decltype(Field)>::record> member(std::string_view name) {
  using R = typename detail::MemberPointer<decltype(Field)>::record;
  return Member<R>{
      name,
      [](ij::Reader& r, R& rec) { return member_value(r, rec.*Field); },
      [](const ij::BufferedContent& n, R& rec) -> Result<void> {
        member_value(n, rec.*Field);
        return {};
      },
  };
}

const std::array<Member<Socks5Server>, 3> kSocks5Members = {
    member<&Socks5Server::proxy>("proxy"),
    member<&Socks5Server::username>("username"),
    member<&Socks5Server::password>("password"),
};

// `socks` alone fails its record when it does not fit.
Result<void> socks_member(ij::Reader& r, Config2& rec) {
  auto v = read_socks5_server(r);
  if (!v) return std::move(v).take_error();
  rec.socks = std::move(v).value();
  return {};
}

Result<void> socks_member(const ij::BufferedContent& n, Config2& rec) {
  auto v = read_socks5_server(n);
  if (!v) return std::move(v).take_error();
  rec.socks = std::move(v).value();
  return {};
}

const std::array<Member<Config>, 7> kConfigMembers = {
    member<&Config::id>("id"),
    member<&Config::enc_id>("enc_id"),
    member<&Config::password>("password"),
    member<&Config::salt>("salt"),
    member<&Config::key_pair>("key_pair"),
    member<&Config::key_confirmed>("key_confirmed"),
    member<&Config::keys_confirmed>("keys_confirmed"),
};

const std::array<Member<Config2>, 7> kConfig2Members = {
    member<&Config2::rendezvous_server>("rendezvous_server"),
    member<&Config2::nat_type>("nat_type"),
    member<&Config2::serial>("serial"),
    member<&Config2::unlock_pin>("unlock_pin"),
    member<&Config2::trusted_devices>("trusted_devices"),
    Member<Config2>{"socks", [](ij::Reader& r, Config2& rec) { return socks_member(r, rec); },
                    [](const ij::BufferedContent& n, Config2& rec) { return socks_member(n, rec); }},
    member<&Config2::options>("options"),
};

constexpr std::string_view kPairExpected = "a tuple of size 2";

}  // namespace

Result<Config> read_config(ij::Reader& r) { return read_record(r, kConfigMembers, "struct Config"); }

Result<Config> read_config(const ij::BufferedContent& n) {
  return read_record(n, kConfigMembers, "struct Config");
}

Result<Config2> read_config2(ij::Reader& r) { return read_record(r, kConfig2Members, "struct Config2"); }

Result<Config2> read_config2(const ij::BufferedContent& n) {
  return read_record(n, kConfig2Members, "struct Config2");
}

Result<std::optional<Socks5Server>> read_socks5_server(ij::Reader& r) {
  int c = r.peek();
  if (c == 'n') {
    if (!r.read_null()) return ij::syntax_error(r);
    return std::optional<Socks5Server>();
  }
  if (c != '{' && c != '[') {
    Error e = ij::mismatch(r, "struct Socks5Server");
    r.poison();
    return e;
  }
  auto v = read_record(r, kSocks5Members, "struct Socks5Server");
  if (!v) return std::move(v).take_error();
  return std::optional<Socks5Server>(std::move(v).value());
}

Result<std::optional<Socks5Server>> read_socks5_server(const ij::BufferedContent& n) {
  if (n.is_null()) return std::optional<Socks5Server>();
  auto v = read_record(n, kSocks5Members, "struct Socks5Server");
  if (!v) return std::move(v).take_error();
  return std::optional<Socks5Server>(std::move(v).value());
}

Result<ConfigPair> read_config_pair(ij::Reader& r) {
  if (r.peek() != '[') {
    Error e = ij::mismatch(r, kPairExpected);
    r.poison();
    return e;
  }
  if (!r.begin_array()) return ij::nesting_error(r);
  ij::Seq seq;
  ij::Step step = r.next_element(seq);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  if (step == ij::Step::End) return ij::invalid_length(0, kPairExpected);
  auto config = read_config(r);
  if (!config) return std::move(config).take_error();
  step = r.next_element(seq);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  if (step == ij::Step::End) return ij::invalid_length(1, kPairExpected);
  auto config2 = read_config2(r);
  if (!config2) return std::move(config2).take_error();
  step = r.next_element(seq);
  if (step == ij::Step::Fail) return ij::syntax_error(r);
  if (step == ij::Step::Item) return ij::trailing_characters(r);
  return ConfigPair(std::move(config).value(), std::move(config2).value());
}

Result<ConfigPair> read_config_pair(const ij::BufferedContent& n) {
  if (!n.is_array()) return ij::invalid_type(ij::describe(n), kPairExpected);
  if (n.elements.size() < 2) return ij::invalid_length(n.elements.size(), kPairExpected);
  if (n.elements.size() > 2) return ij::invalid_length(n.elements.size(), "2 elements in sequence");
  auto config = read_config(n.elements[0]);
  if (!config) return std::move(config).take_error();
  auto config2 = read_config2(n.elements[1]);
  if (!config2) return std::move(config2).take_error();
  return ConfigPair(std::move(config).value(), std::move(config2).value());
}

Result<std::optional<ConfigPair>> read_sync_config(ij::Reader& r) {
  if (r.peek() == 'n') {
    if (!r.read_null()) return ij::syntax_error(r);
    return std::optional<ConfigPair>();
  }
  auto pair = read_config_pair(r);
  if (!pair) return std::move(pair).take_error();
  return std::optional<ConfigPair>(std::move(pair).value());
}

Result<std::optional<ConfigPair>> read_sync_config(const ij::BufferedContent& n) {
  if (n.is_null()) return std::optional<ConfigPair>();
  auto pair = read_config_pair(n);
  if (!pair) return std::move(pair).take_error();
  return std::optional<ConfigPair>(std::move(pair).value());
}

}  // namespace zyk_common::config
