#pragma once

// The named entry points of the nested enums, for code that reads or writes
// one of them on its own (outside a whole Data message). Each is a thin
// wrapper over the one description of its enum that parse_data_message and
// write_data_message use, so both follow the same rules.

#include <cstddef>
#include <optional>
#include <string_view>

#include <ipc/data.hpp>
#include <zyk_common/ipc_json/buffered_content.hpp>
#include <zyk_common/ipc_json/reader.hpp>
#include <zyk_common/ipc_json/writer.hpp>

namespace libpallorin::ipc {

// Portable service. The serializer appends ,"c":{…} after the message's "t".
void serialize_portable_service_content(zyk_common::ipc_json::Writer& w, const DataPortableService& value);
std::optional<DataPortableService> portable_service_from_json(zyk_common::ipc_json::Reader& r);
std::optional<DataPortableService> portable_service_from_content(
    const zyk_common::ipc_json::BufferedContent& n);
std::optional<std::size_t> portable_service_variant_from_name(std::string_view name);

// Privacy mode: the (id, state, text) payload of PrivacyModeState.
void serialize_privacy_mode_payload(zyk_common::ipc_json::Writer& w, const data::PrivacyModeState& payload);
std::optional<data::PrivacyModeState> privacy_mode_payload_from_json(zyk_common::ipc_json::Reader& r);
std::optional<data::PrivacyModeState> privacy_mode_payload_from_content(
    const zyk_common::ipc_json::BufferedContent& n);
std::optional<std::size_t> privacy_mode_state_variant_from_name(std::string_view name);

// Side switch: the four-element payload of SwitchSidesUuid.
void serialize_switch_sides_uuid_payload(zyk_common::ipc_json::Writer& w,
                                         const data::SwitchSidesUuid& payload);
std::optional<data::SwitchSidesUuid> switch_sides_uuid_payload_from_json(zyk_common::ipc_json::Reader& r);
std::optional<data::SwitchSidesUuid> switch_sides_uuid_payload_from_content(
    const zyk_common::ipc_json::BufferedContent& n);

// Whiteboard: the (text, event) payload (serialize_whiteboard_content is in
// whiteboard.hpp).
std::optional<data::Whiteboard> whiteboard_payload_from_json(zyk_common::ipc_json::Reader& r);
std::optional<data::Whiteboard> whiteboard_payload_from_content(
    const zyk_common::ipc_json::BufferedContent& n);

}  // namespace libpallorin::ipc
