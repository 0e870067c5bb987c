/*
 * Turns a Data message into a JSON object with a tag "t" and content "c", and parses such frames
 * back. Reading goes through kTable, built at compile time from the name and omission arrays and
 * the Codec of each payload type; writing goes from the variant alternative straight to its Codec.
 * Both meet at kIndex, the payload's position in the wire table, and the static_asserts keep these
 * sources in step.
 */
#include <ipc/data.hpp>

#include <array>
#include <exception>
#include <utility>

#include <zyk_common/utf8.hpp>

#include "data_codecs.hpp"

namespace libpallorin::ipc {

namespace ij = zyk_common::ipc_json;

namespace {

using Description = ij::VariantDescription<Data>;

// Strictly rising indices rule out duplicates, so checking only the last against the count bounds
// them all: 3, 6, 7 passes, 6, 6 does not. Gaps are allowed.
template <std::size_t... I>
constexpr bool alternatives_in_table_order(std::index_sequence<I...>) {
  constexpr std::size_t indices[] = {std::variant_alternative_t<I, Data>::kIndex...};
  for (std::size_t i = 1; i < sizeof...(I); ++i) {
    if (indices[i - 1] >= indices[i]) return false;
  }
  return indices[sizeof...(I) - 1] < kDataVariantCount;
}
static_assert(alternatives_in_table_order(std::make_index_sequence<std::variant_size_v<Data>>{}));

template <typename P>
constexpr Description description_of() {
  return ij::describe_variant<Data, P, Codec<P>>(kDataVariantNames[P::kIndex]);
}

// Every wire variant; those without a payload type here have no readers.
constexpr std::array<Description, kDataVariantCount> make_table() {
  std::array<Description, kDataVariantCount> table{};
  // This pass must come first: the fold below replaces whole entries, and running it earlier would
  // lose the readers.
  for (std::size_t i = 0; i < kDataVariantCount; ++i) {
    table[i] = Description{kDataVariantNames[i], kDataOmissions[i]};
  }
  [&table]<std::size_t... I>(std::index_sequence<I...>) {
    ((table[std::variant_alternative_t<I, Data>::kIndex] =
          description_of<std::variant_alternative_t<I, Data>>()),
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<Data>>{});
  return table;
}

constexpr auto kTable = make_table();

// write_data goes by the codec's omission class and the table starts from kDataOmissions, so a
// disagreement stops the build.
template <std::size_t... I>
constexpr bool omissions_agree(std::index_sequence<I...>) {
  return ((Codec<std::variant_alternative_t<I, Data>>::kOmission ==
           kDataOmissions[std::variant_alternative_t<I, Data>::kIndex]) &&
          ...);
}
static_assert(omissions_agree(std::make_index_sequence<std::variant_size_v<Data>>{}));

}  // namespace

std::optional<SwitchSidesUuidAction> switch_sides_uuid_action_from_name(std::string_view name) {
  int i = ij::detail::find_variant(std::span<const ij::VariantDescription<SwitchSidesUuidAction>>(
                                       codec::SwitchSidesUuidActionCodec::kNames),
                                   name);
  // A negative position means no such name; otherwise the position is the enumerator's value, so
  // kNames must follow the enum order.
  if (i < 0) return std::nullopt;
  return static_cast<SwitchSidesUuidAction>(i);
}

std::size_t data_variant_index(const Data& message) {
  return std::visit([](const auto& p) { return std::decay_t<decltype(p)>::kIndex; }, message);
}

std::string_view data_variant_name(std::size_t index) {
  return index < kDataVariantCount ? kDataVariantNames[index] : std::string_view();
}

void write_data(ij::Writer& w, const Data& message) {
  std::visit(
      [&w](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        w.raw("{\"t\":\"");
        w.raw(kDataVariantNames[P::kIndex]);
        w.raw("\"");
        // Only Unit payloads drop "c": Close gives {"t":"Close"}, while an empty optional still
        // writes the member.
        if constexpr (Codec<P>::kOmission != ij::Omission::Unit) {
          w.raw(",\"c\":");
          Codec<P>::write(w, p);
        }
        w.end_object();
      },
      message);
}

// Neither entry point lets an exception out: the only one possible is an
// allocation failure on a huge message, which fails that message alone.
zyk::Result<std::string> write_data_message(const Data& message) {
  try {
    ij::Writer w;
    write_data(w, message);
    return std::move(w).finish();
  } catch (const std::exception&) {
    return zyk::make_error(zyk::ErrorKind::Other, "out of memory writing a message");
  }
}

std::optional<Data> parse_data_message(std::string_view frame) {
  try {
    if (!zyk_common::is_valid_utf8(frame)) return std::nullopt;
    ij::Reader r(frame);
    Data message;
    if (!ij::read_tagged_value(r, std::span<const Description>(kTable), message)) return std::nullopt;
    // Refuses a frame with anything left after the message.
    if (!r.at_end()) return std::nullopt;
    return message;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace libpallorin::ipc
