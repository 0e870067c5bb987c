#pragma once

// Typed codecs of the value forms. Each codec C has
//   using value_type;
//   static constexpr Omission kOmission;      what an absent "c" means
//   static void write(Writer&, const value_type&);
//   static bool read(Reader&, value_type&);                 from the text
//   static bool read(const BufferedContent&, value_type&);  from a tree
// and composite codecs are built from others, so that the text reader and
// the tree reader of a payload follow the same rules by construction.
// A failed read may leave the value half filled; the decode then discards it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <zyk_common/ipc_json/buffered_content.hpp>
#include <zyk_common/ipc_json/reader.hpp>
#include <zyk_common/ipc_json/writer.hpp>
#include <zyk_common/member_pointer.hpp>

namespace zyk_common::ipc_json {

// What an adjacently tagged value without "c" means for a variant.
enum class Omission : uint8_t {
  Unit,      // no payload: the variant itself
  Optional,  // an optional payload: the variant with its payload absent
  Required,  // any other payload: the value is unreadable
};

struct Bool {
  using value_type = bool;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool read(Reader& r, bool& v) { return r.read_bool(v); }
  static bool read(const BufferedContent& n, bool& v) {
    if (n.kind() != BufferedContent::Kind::Bool) return false;
    v = n.boolean();
    return true;
  }
};

template <typename I>
struct Int {
  using value_type = I;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
  static bool read(Reader& r, I& v) {
    Number n;
    return r.read_number(n) && integer_from_number(n, v);
  }
  static bool read(const BufferedContent& n, I& v) { return integer_from_content(n, v); }
};

using I32 = Int<int32_t>;
using I64 = Int<int64_t>;
using U8 = Int<uint8_t>;
using U16 = Int<uint16_t>;
using U32 = Int<uint32_t>;
using U64 = Int<uint64_t>;

struct F32 {
  using value_type = float;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, float v) { w.f32(v); }
  static bool read(Reader& r, float& v) {
    Number n;
    return r.read_number(n) && f32_from_number(n, v);
  }
  static bool read(const BufferedContent& n, float& v) { return f32_from_content(n, v); }
};

struct Text {
  using value_type = std::string;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool read(Reader& r, std::string& v) { return r.read_string(v); }
  static bool read(const BufferedContent& n, std::string& v) {
    if (n.kind() != BufferedContent::Kind::String) return false;
    v = n.text();
    return true;
  }
};

// A byte vector as a JSON array of numbers 0-255.
struct ByteArray {
  using value_type = std::vector<uint8_t>;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, const value_type& v) { w.bytes(v); }
  static bool read(Reader& r, value_type& v);
  static bool read(const BufferedContent& n, value_type& v);
};

// Bytes whose reader also takes a JSON string, meaning the bytes of its text.
struct ByteArrayOrText {
  using value_type = std::vector<uint8_t>;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, const value_type& v) { w.bytes(v); }
  static bool read(Reader& r, value_type& v);
  static bool read(const BufferedContent& n, value_type& v);
};

template <typename C>
struct Optional {
  using value_type = std::optional<typename C::value_type>;
  static constexpr Omission kOmission = Omission::Optional;
  static void write(Writer& w, const value_type& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool read(Reader& r, value_type& v) {
    if (r.peek() == 'n') {
      v.reset();
      return r.read_null();
    }
    return C::read(r, v.emplace());
  }
  static bool read(const BufferedContent& n, value_type& v) {
    if (n.is_null()) {
      v.reset();
      return true;
    }
    return C::read(n, v.emplace());
  }
};

// A fixed number of elements of different forms: an array of exactly them.
template <typename... C>
struct Tuple {
  using value_type = std::tuple<typename C::value_type...>;
  static constexpr Omission kOmission = Omission::Required;

  static void write(Writer& w, const value_type& v) {
    w.begin_array();
    std::apply([&w](const auto&... e) { (write_one<C>(w, e), ...); }, v);
    w.end_array();
  }
  static bool read(Reader& r, value_type& v) {
    if (!r.begin_array()) return false;
    Seq seq;
    bool ok = std::apply([&](auto&... e) { return (read_one<C>(r, seq, e) && ...); }, v);
    return ok && r.next_element(seq) == Step::End;
  }
  static bool read(const BufferedContent& n, value_type& v) {
    if (!n.is_array() || n.size() != sizeof...(C)) return false;
    auto it = n.elements().begin();
    return std::apply([&](auto&... e) { return (read_one<C>(it, e) && ...); }, v);
  }

 private:
  template <typename E>
  static void write_one(Writer& w, const typename E::value_type& e) {
    w.element();
    E::write(w, e);
  }
  template <typename E>
  static bool read_one(Reader& r, Seq& seq, typename E::value_type& e) {
    return r.next_element(seq) == Step::Item && E::read(r, e);
  }
  template <typename E>
  static bool read_one(BufferedContent::Iterator<BufferedContent>& it, typename E::value_type& e) {
    const BufferedContent element = *it++;
    return E::read(element, e);
  }
};

// One element of a TupleRecord: the record member and its codec.
template <auto Member, typename C>
struct Element {
  static constexpr auto member = Member;
  using codec = C;
};

// A record with named members that travels as a tuple: an array of exactly
// its elements, in order.
template <typename R, typename... E>
struct TupleRecord {
  using value_type = R;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, const R& v) {
    w.begin_array();
    ((w.element(), E::codec::write(w, v.*E::member)), ...);
    w.end_array();
  }
  static bool read(Reader& r, R& v) {
    if (!r.begin_array()) return false;
    Seq seq;
    bool ok = ((r.next_element(seq) == Step::Item && E::codec::read(r, v.*E::member)) && ...);
    return ok && r.next_element(seq) == Step::End;
  }
  static bool read(const BufferedContent& n, R& v) {
    if (!n.is_array() || n.size() != sizeof...(E)) return false;
    auto it = n.elements().begin();
    return (read_one<E>(it, v) && ...);
  }

 private:
  template <typename One>
  static bool read_one(BufferedContent::Iterator<BufferedContent>& it, R& v) {
    const BufferedContent element = *it++;
    return One::codec::read(element, v.*One::member);
  }
};

template <typename C>
struct List {
  using value_type = std::vector<typename C::value_type>;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, const value_type& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      C::write(w, e);
    }
    w.end_array();
  }
  static bool read(Reader& r, value_type& v) {
    if (!r.begin_array()) return false;
    v.clear();
    Seq seq;
    for (;;) {
      Step step = r.next_element(seq);
      if (step == Step::End) return true;
      if (step == Step::Fail || !C::read(r, v.emplace_back())) return false;
    }
  }
  static bool read(const BufferedContent& n, value_type& v) {
    if (!n.is_array()) return false;
    v.clear();
    v.reserve(n.size());
    for (const BufferedContent e : n.elements()) {
      if (!C::read(e, v.emplace_back())) return false;
    }
    return true;
  }
};

// Text keys to values of C; a key given twice keeps its last value.
template <typename C>
struct Map {
  using value_type = std::map<std::string, typename C::value_type>;
  static constexpr Omission kOmission = Omission::Required;
  static void write(Writer& w, const value_type& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      C::write(w, e);
    }
    w.end_object();
  }
  static bool read(Reader& r, value_type& v) {
    if (!r.begin_object()) return false;
    v.clear();
    Seq seq;
    std::string_view key;
    for (;;) {
      Step step = r.next_member(seq, key);
      if (step == Step::End) return true;
      if (step == Step::Fail) return false;
      std::string k(key);  // the view does not outlive the value's read
      typename C::value_type e{};
      if (!C::read(r, e)) return false;
      v.insert_or_assign(std::move(k), std::move(e));
    }
  }
  static bool read(const BufferedContent& n, value_type& v) {
    if (!n.is_object()) return false;
    v.clear();
    for (const auto& [key, value] : n.entries()) {
      typename C::value_type e{};
      if (!C::read(value, e)) return false;
      v.insert_or_assign(key.text(), std::move(e));
    }
    return true;
  }
};

// ---- Strict records ------------------------------------------------------
//
// A record is an object of named fields, written in declared order. Reading
// takes the members in any order, skips members that name no field, and
// refuses an object that repeats or lacks a field, and any value that is not
// an object (fields are never taken by position).

template <typename R>
struct Field {
  std::string_view name;
  void (*write)(Writer&, const R&);
  bool (*read_text)(Reader&, R&);
  bool (*read_tree)(const BufferedContent&, R&);
};

// The field `Member` of its record, in the form of codec C.
template <auto Member, typename C>
constexpr Field<member_record_t<Member>> field(std::string_view name) {
  using R = member_record_t<Member>;
  return Field<R>{
      name,
      [](Writer& w, const R& rec) { C::write(w, rec.*Member); },
      [](Reader& r, R& rec) { return C::read(r, rec.*Member); },
      [](const BufferedContent& n, R& rec) { return C::read(n, rec.*Member); },
  };
}

template <typename R, std::size_t N>
int find_field(const std::array<Field<R>, N>& fields, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

template <typename R, const auto& Fields>
struct Record {
  using value_type = R;
  static constexpr Omission kOmission = Omission::Required;
  static constexpr std::size_t kCount = std::tuple_size_v<std::decay_t<decltype(Fields)>>;
  static_assert(kCount <= 64);
  static constexpr uint64_t kAll = kCount == 64 ? ~uint64_t{0} : (uint64_t{1} << kCount) - 1;

  static void write(Writer& w, const R& rec) {
    w.begin_object();
    for (const auto& f : Fields) {
      w.key(f.name);
      f.write(w, rec);
    }
    w.end_object();
  }
  static bool read(Reader& r, R& rec) {
    if (!r.begin_object()) return false;
    uint64_t seen = 0;
    Seq seq;
    std::string_view key;
    for (;;) {
      Step step = r.next_member(seq, key);
      if (step == Step::End) return seen == kAll;
      if (step == Step::Fail) return false;
      int i = find_field(Fields, key);
      if (i < 0) {
        if (!r.skip_value()) return false;
        continue;
      }
      uint64_t bit = uint64_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      if (!Fields[static_cast<std::size_t>(i)].read_text(r, rec)) return false;
    }
  }
  static bool read(const BufferedContent& n, R& rec) {
    if (!n.is_object()) return false;
    uint64_t seen = 0;
    std::string scratch;
    for (const auto& [key, value] : n.entries()) {
      int i = find_field(Fields, key.text(scratch));
      if (i < 0) continue;
      uint64_t bit = uint64_t{1} << i;
      if (seen & bit) return false;
      seen |= bit;
      if (!Fields[static_cast<std::size_t>(i)].read_tree(value, rec)) return false;
    }
    return seen == kAll;
  }
};

}  // namespace zyk_common::ipc_json
