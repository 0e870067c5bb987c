#pragma once

// read_tagged_value: the one rule by which the IPC message and every nested
// adjacently tagged enum are read, from the text or from a buffered tree.
//
// Forms: {"t": tag, "c": content} with the keys in either order and other keys
// skipped, the tag a name or {name: null}; or [name, content]. With "t" first
// the content is read straight from the text; with "c" first it is parsed
// into a BufferedContent tree and read from that once the tag is known.
// Inside a tree three tolerances apply: a tag object may hold {} instead of
// null, the array form may give the variant's position instead of its name,
// and (by construction) skipped members have spent nesting budget.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <zyk_common/ipc_json/buffered_content.hpp>
#include <zyk_common/ipc_json/codecs.hpp>
#include <zyk_common/ipc_json/reader.hpp>
#include <zyk_common/member_pointer.hpp>

namespace zyk_common::ipc_json {

// One variant of an enum description. A variant without readers (this side
// cannot read its content) makes every value that names it unreadable.
template <typename V>
struct VariantDescription {
  std::string_view name;
  Omission omission = Omission::Required;
  // Read the content into `out`, making it this variant.
  bool (*read_text)(Reader&, V&) = nullptr;
  bool (*read_tree)(const BufferedContent&, V&) = nullptr;
  // Make `out` this variant without content (unit, or optional payload absent).
  void (*make_absent)(V&) = nullptr;
};

namespace detail {

template <typename V>
constexpr int find_variant(std::span<const VariantDescription<V>> variants, std::string_view name) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

template <typename V>
bool apply_omission(const VariantDescription<V>& s, V& out) {
  if (s.omission == Omission::Required || s.make_absent == nullptr) return false;
  s.make_absent(out);
  return true;
}

template <typename V>
bool content_from_text(const VariantDescription<V>& s, Reader& r, V& out) {
  return s.read_text != nullptr && s.read_text(r, out);
}

template <typename V>
bool content_from_tree(const VariantDescription<V>& s, const BufferedContent& n, V& out) {
  return s.read_tree != nullptr && s.read_tree(n, out);
}

// The tag value of the object form: a name, or an object of exactly one
// entry whose key is a name and whose value is null.
template <typename V>
int read_tag(Reader& r, std::span<const VariantDescription<V>> variants) {
  int c = r.peek();
  std::string_view name;
  if (c == '"') return r.read_string_view(name) ? find_variant(variants, name) : -1;
  if (c != '{' || !r.begin_object()) return -1;
  Seq seq;
  if (r.next_member(seq, name) != Step::Item) return -1;
  int tag = find_variant(variants, name);
  if (tag < 0 || !r.read_null()) return -1;
  if (r.next_member(seq, name) != Step::End) return -1;
  return tag;
}

template <typename V>
int read_tag(const BufferedContent& n, std::span<const VariantDescription<V>> variants) {
  std::string scratch;
  if (n.kind() == BufferedContent::Kind::String) return find_variant(variants, n.text(scratch));
  if (!n.is_object() || n.size() != 1) return -1;
  auto [key, value] = *n.entries().begin();
  bool empty_object = value.is_object() && value.size() == 0;
  if (!value.is_null() && !empty_object) return -1;
  return find_variant(variants, key.text(scratch));
}

template <typename V>
bool read_tagged_object(Reader& r, std::span<const VariantDescription<V>> variants, V& out) {
  if (!r.begin_object()) return false;
  int tag = -1;
  bool have_content = false;
  bool buffered_pending = false;
  BufferedTree buffered;
  Seq seq;
  std::string_view key;
  for (;;) {
    Step step = r.next_member(seq, key);
    if (step == Step::Fail) return false;
    if (step == Step::End) {
      if (tag < 0) return false;
      return have_content || apply_omission(variants[static_cast<std::size_t>(tag)], out);
    }
    if (key == "t") {
      if (tag >= 0) return false;
      tag = read_tag(r, variants);
      if (tag < 0) return false;
      if (buffered_pending) {
        if (!content_from_tree(variants[static_cast<std::size_t>(tag)], buffered.root(), out)) return false;
        buffered = BufferedTree();  // the tree lives only until its content is read
        buffered_pending = false;
        have_content = true;
      }
    } else if (key == "c") {
      if (have_content || buffered_pending) return false;
      if (tag >= 0) {
        if (!content_from_text(variants[static_cast<std::size_t>(tag)], r, out)) return false;
        have_content = true;
      } else {
        if (!parse_buffered_content(r, buffered)) return false;
        buffered_pending = true;
      }
    } else if (!r.skip_value()) {
      return false;
    }
  }
}

template <typename V>
bool read_tagged_array(Reader& r, std::span<const VariantDescription<V>> variants, V& out) {
  if (!r.begin_array()) return false;
  Seq seq;
  if (r.next_element(seq) != Step::Item || r.peek() != '"') return false;
  std::string_view name;
  if (!r.read_string_view(name)) return false;
  int tag = find_variant(variants, name);
  if (tag < 0) return false;
  if (r.next_element(seq) != Step::Item) return false;
  if (!content_from_text(variants[static_cast<std::size_t>(tag)], r, out)) return false;
  return r.next_element(seq) == Step::End;
}

}  // namespace detail

// Reads one adjacently tagged value at the reader's position.
template <typename V>
bool read_tagged_value(Reader& r, std::span<const VariantDescription<V>> variants, V& out) {
  switch (r.peek()) {
    case '{':
      return detail::read_tagged_object(r, variants, out);
    case '[':
      return detail::read_tagged_array(r, variants, out);
    default:
      return false;
  }
}

// Reads one adjacently tagged value that lies inside a buffered tree.
template <typename V>
bool read_tagged_value(const BufferedContent& n, std::span<const VariantDescription<V>> variants, V& out) {
  if (n.is_array()) {
    if (n.size() != 2) return false;
    auto it = n.elements().begin();
    BufferedContent first = *it++;
    int tag = -1;
    if (first.kind() == BufferedContent::Kind::String) {
      std::string scratch;
      tag = detail::find_variant(variants, first.text(scratch));
    } else if (first.kind() == BufferedContent::Kind::Unsigned) {
      uint64_t position = first.number().magnitude;
      if (position < variants.size()) tag = static_cast<int>(position);
    }
    if (tag < 0) return false;
    return detail::content_from_tree(variants[static_cast<std::size_t>(tag)], *it, out);
  }
  if (!n.is_object()) return false;
  int tag = -1;
  bool have_content = false;
  std::optional<BufferedContent> pending;
  std::string scratch;
  for (const auto& [key_node, value] : n.entries()) {
    std::string_view key = key_node.text(scratch);
    if (key == "t") {
      if (tag >= 0) return false;
      tag = detail::read_tag(value, variants);
      if (tag < 0) return false;
      if (pending) {
        if (!detail::content_from_tree(variants[static_cast<std::size_t>(tag)], *pending, out)) {
          return false;
        }
        pending.reset();
        have_content = true;
      }
    } else if (key == "c") {
      if (have_content || pending) return false;
      if (tag >= 0) {
        if (!detail::content_from_tree(variants[static_cast<std::size_t>(tag)], value, out)) {
          return false;
        }
        have_content = true;
      } else {
        pending = value;
      }
    }
  }
  if (tag < 0) return false;
  return have_content || detail::apply_omission(variants[static_cast<std::size_t>(tag)], out);
}

// Builds the description of a variant whose payload type P (an alternative
// of the std::variant V) is read and written by codec C, applied to the whole
// payload object.
template <typename V, typename P, typename C>
constexpr VariantDescription<V> describe_variant(std::string_view name) {
  return VariantDescription<V>{
      name,
      C::kOmission,
      [](Reader& r, V& out) { return C::read(r, out.template emplace<P>()); },
      [](const BufferedContent& n, V& out) { return C::read(n, out.template emplace<P>()); },
      [](V& out) { out.template emplace<P>(); },
  };
}

// A unit payload type P: no content; a present "c" must be null.
template <typename P>
struct UnitPayload {
  using value_type = P;
  static constexpr Omission kOmission = Omission::Unit;
  static void write(Writer&, const P&) {}
  static bool read(Reader& r, P&) { return r.read_null(); }
  static bool read(const BufferedContent& n, P&) { return n.is_null(); }
};

// A payload type P that wraps one value `Member` written by codec C.
template <auto Member, typename C>
struct ValuePayload {
  using value_type = member_record_t<Member>;
  static constexpr Omission kOmission = C::kOmission;
  static void write(Writer& w, const value_type& p) { C::write(w, p.*Member); }
  static bool read(Reader& r, value_type& p) { return C::read(r, p.*Member); }
  static bool read(const BufferedContent& n, value_type& p) { return C::read(n, p.*Member); }
};

// A nested adjacently tagged enum: V is a std::variant whose alternatives P,
// in wire order, each carry their name (P::kName) and are read and written by
// CodecOf<P>. The description table is generated from that one list, so a
// variant's position, name, omission class and readers cannot drift apart.
// Written as {"t":name} for a unit variant, else {"t":name,"c":content}.
template <typename V, template <typename> class CodecOf>
struct TaggedEnum {
  using value_type = V;
  static constexpr Omission kOmission = Omission::Required;
  static constexpr std::size_t kCount = std::variant_size_v<V>;

  static constexpr std::array<VariantDescription<V>, kCount> kDescriptions =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<VariantDescription<V>, kCount>{
        describe_variant<V, std::variant_alternative_t<I, V>, CodecOf<std::variant_alternative_t<I, V>>>(
            std::variant_alternative_t<I, V>::kName)...};
  }
  (std::make_index_sequence<kCount>{});

  static constexpr std::span<const VariantDescription<V>> descriptions() { return kDescriptions; }

  // The position of the variant named `name` (exact, case-sensitive).
  static constexpr std::optional<std::size_t> position_of(std::string_view name) {
    int i = detail::find_variant(descriptions(), name);
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
  }

  static void write(Writer& w, const V& v) {
    std::visit(
        [&w](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          w.raw("{\"t\":\"");
          w.raw(P::kName);  // names are plain ASCII
          w.raw("\"");
          if constexpr (CodecOf<P>::kOmission != Omission::Unit) {
            w.raw(",\"c\":");
            CodecOf<P>::write(w, p);
          }
          w.end_object();
        },
        v);
  }
  static bool read(Reader& r, V& v) { return read_tagged_value(r, descriptions(), v); }
  static bool read(const BufferedContent& n, V& v) { return read_tagged_value(n, descriptions(), v); }
};

}  // namespace zyk_common::ipc_json
