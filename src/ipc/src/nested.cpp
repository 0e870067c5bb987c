/*
 * Turns payload values nested in a message into JSON and back by handing each call to that type's
 * codec. The serialize functions append a "c" member to an object the caller has already opened
 * and begun. The read functions work on live JSON text or on a buffered node, and both routes end
 * in the same helper, which gives an empty optional when the codec refuses the input.
 */
#include <ipc/nested.hpp>

#include "data_codecs.hpp"

namespace libpallorin::ipc {

namespace {

// Source is either a Reader or a BufferedContent, and overload resolution on C::read picks the
// matching path. A refused read may leave out half filled, so it is dropped here and callers see a
// whole value or nothing.
template <typename C, typename Source>
std::optional<typename C::value_type> read_with(Source& source) {
  typename C::value_type out{};
  if (!C::read(source, out)) return std::nullopt;
  return out;
}

template <typename C>
std::optional<std::size_t> position_in(std::string_view name) {
  return C::position_of(name);
}

}  // namespace

void serialize_portable_service_content(zyk_common::ipc_json::Writer& w, const DataPortableService& value) {
  // The leading comma means that at least one member must already stand in the open object. The
  // caller also writes the closing brace.
  w.raw(",\"c\":");
  codec::PortableServiceCodec::write(w, value);
}
std::optional<DataPortableService> portable_service_from_json(zyk_common::ipc_json::Reader& r) {
  return read_with<codec::PortableServiceCodec>(r);
}
std::optional<DataPortableService> portable_service_from_content(
    const zyk_common::ipc_json::BufferedContent& n) {
  return read_with<codec::PortableServiceCodec>(n);
}
std::optional<std::size_t> portable_service_variant_from_name(std::string_view name) {
  return position_in<codec::PortableServiceCodec>(name);
}

void serialize_privacy_mode_payload(zyk_common::ipc_json::Writer& w, const data::PrivacyModeState& payload) {
  w.raw(",\"c\":");
  Codec<data::PrivacyModeState>::write(w, payload);
}
std::optional<data::PrivacyModeState> privacy_mode_payload_from_json(zyk_common::ipc_json::Reader& r) {
  return read_with<Codec<data::PrivacyModeState>>(r);
}
std::optional<data::PrivacyModeState> privacy_mode_payload_from_content(
    const zyk_common::ipc_json::BufferedContent& n) {
  return read_with<Codec<data::PrivacyModeState>>(n);
}
std::optional<std::size_t> privacy_mode_state_variant_from_name(std::string_view name) {
  // Looks the name up without reading any payload.
  return position_in<codec::PrivacyModeStateCodec>(name);
}

void serialize_switch_sides_uuid_payload(zyk_common::ipc_json::Writer& w,
                                         const data::SwitchSidesUuid& payload) {
  w.raw(",\"c\":");
  Codec<data::SwitchSidesUuid>::write(w, payload);
}
std::optional<data::SwitchSidesUuid> switch_sides_uuid_payload_from_json(zyk_common::ipc_json::Reader& r) {
  return read_with<Codec<data::SwitchSidesUuid>>(r);
}
std::optional<data::SwitchSidesUuid> switch_sides_uuid_payload_from_content(
    const zyk_common::ipc_json::BufferedContent& n) {
  return read_with<Codec<data::SwitchSidesUuid>>(n);
}

std::optional<data::Whiteboard> whiteboard_payload_from_json(zyk_common::ipc_json::Reader& r) {
  return read_with<Codec<data::Whiteboard>>(r);
}
std::optional<data::Whiteboard> whiteboard_payload_from_content(
    const zyk_common::ipc_json::BufferedContent& n) {
  return read_with<Codec<data::Whiteboard>>(n);
}

}  // namespace libpallorin::ipc
