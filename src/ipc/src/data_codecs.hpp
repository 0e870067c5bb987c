/*
 * Defines how each payload of Data is laid out in JSON, as compile-time tables and codec types.
 * Two arrays give the name and omission class of every wire variant by position; a Codec
 * specialization per payload type then supplies the reading and writing of its content. Codecs are
 * composed from the ij building blocks: records with named fields, tuples by position, single
 * values and units. Payloads that are themselves enums go through TaggedEnum, which looks up a
 * Nested specialization for each alternative. Position in the arrays must match the kIndex of the
 * payload type, since nothing else ties a name to its codec.
 */
#pragma once

// The wire table of Data and the codec of each payload type.

#include <array>
#include <string_view>

#include <ipc/data.hpp>
#include <zyk_common/config_json.hpp>
#include <zyk_common/ipc_json/codecs.hpp>
#include <zyk_common/ipc_json/tagged.hpp>

#include "nested_codecs.hpp"

namespace libpallorin::ipc {

// The position is the key: kDataVariantNames[P::kIndex] is the tag written for payload P, so
// "Close" must stay at 7 as long as its kIndex is 7. Inserting or moving a name shifts all later
// ones and also the numbers in kDataOmissions. The names are written between quotes without
// escaping, so they must hold no quote, backslash or control character.
inline constexpr std::array<std::string_view, kDataVariantCount> kDataVariantNames = {
    "Login",
    "ChatMessage",
    "SwitchPermission",
    "SystemInfo",
    "ClickTime",
    "MouseMoveTime",
    "Authorize",
    "Close",
    "UserSid",
    "OnlineStatus",
    "Config",
    "Options",
    "NatType",
    "ConfirmedKey",
    "RawMessage",
    "Socks",
    "FS",
    "Test",
    "SyncConfig",
    "ClipboardFileEnabled",
    "PrivacyModeState",
    "TestRendezvousServer",
    "Deployed",
    "Keyboard",
    "KeyboardResponse",
    "Mouse",
    "Control",
    "Theme",
    "Language",
    "Empty",
    "Disconnected",
    "DataPortableService",
    "SwitchSidesRequest",
    "SwitchSidesUuid",
    "SwitchSidesBack",
    "UrlLink",
    "VoiceCallIncoming",
    "StartVoiceCall",
    "VoiceCallResponse",
    "CloseVoiceCall",
    "FileTransferLog",
    "CmErr",
    "ReadJobInitResult",
    "FileBlockFromCM",
    "FileReadDone",
    "FileReadError",
    "FileDigestFromCM",
    "AllFilesResult",
    "CheckHwcodec",
    "VideoConnCount",
    "WaylandScreencastRestoreToken",
    "HwCodecConfig",
    "RemoveTrustedDevices",
    "ClearTrustedDevices",
    "InstallOption",
    "ControllingSessionCount",
    "SocksWs",
    "HasNoActiveConns",
    "Whiteboard",
    "ControlPermissionsRemoteModify",
};

// The omission class of every wire variant, readable here or not.
inline constexpr std::array<zyk_common::ipc_json::Omission, kDataVariantCount> kDataOmissions = [] {
  using zyk_common::ipc_json::Omission;
  // Starts with every variant Required, so that the two lists below name just the exceptions. A
  // variant added to the names without an entry in either list is therefore treated as one whose
  // content must be given.
  std::array<Omission, kDataVariantCount> t{};
  t.fill(Omission::Required);
  // Positions in kDataVariantNames, counted from 0: 7 is "Close" and 53 is "ClearTrustedDevices".
  // These carry no content, and their codecs derive from Unit.
  for (std::size_t i : {6, 7, 17, 21, 22, 29, 30, 34, 36, 37, 48, 53}) t[i] = Omission::Unit;
  // Variants whose whole content is an optional, from 3 "SystemInfo" to 59
  // "ControlPermissionsRemoteModify". For a variant with a payload type in Data, a static_assert
  // in data.cpp compares this class with the codec's own, so wrapping or unwrapping a codec in
  // ij::Optional means editing this list too.
  for (std::size_t i : {3, 8, 9, 11, 12, 13, 15, 18, 49, 51, 54, 56, 57, 59}) t[i] = Omission::Optional;
  return t;
}();

namespace codec {

namespace ij = zyk_common::ipc_json;

// Each entry ties a member and its value codec to a JSON key. The key is a separate string, so
// renaming a C++ member leaves the wire format alone, while changing the string breaks peers that
// use the old key. The compiler checks neither the spelling of the key nor that it fits the member
// beside it.
inline constexpr std::array kLoginFields = {
    ij::field<&data::Login::id, ij::I32>("id"),
    ij::field<&data::Login::is_file_transfer, ij::Bool>("is_file_transfer"),
    ij::field<&data::Login::is_view_camera, ij::Bool>("is_view_camera"),
    ij::field<&data::Login::is_terminal, ij::Bool>("is_terminal"),
    ij::field<&data::Login::peer_id, ij::Text>("peer_id"),
    ij::field<&data::Login::name, ij::Text>("name"),
    ij::field<&data::Login::avatar, ij::Text>("avatar"),
    ij::field<&data::Login::authorized, ij::Bool>("authorized"),
    ij::field<&data::Login::port_forward, ij::Text>("port_forward"),
    ij::field<&data::Login::keyboard, ij::Bool>("keyboard"),
    ij::field<&data::Login::clipboard, ij::Bool>("clipboard"),
    ij::field<&data::Login::audio, ij::Bool>("audio"),
    ij::field<&data::Login::file, ij::Bool>("file"),
    ij::field<&data::Login::file_transfer_enabled, ij::Bool>("file_transfer_enabled"),
    ij::field<&data::Login::restart, ij::Bool>("restart"),
    ij::field<&data::Login::recording, ij::Bool>("recording"),
    ij::field<&data::Login::block_input, ij::Bool>("block_input"),
    ij::field<&data::Login::privacy_mode, ij::Bool>("privacy_mode"),
    ij::field<&data::Login::from_switch, ij::Bool>("from_switch"),
};

// A record even though it has one field: the content is an object with the key "text", unlike
// UrlLink or Theme, whose content is the bare string.
inline constexpr std::array kChatMessageFields = {
    ij::field<&data::ChatMessage::text, ij::Text>("text"),
};

inline constexpr std::array kSwitchPermissionFields = {
    ij::field<&data::SwitchPermission::name, ij::Text>("name"),
    ij::field<&data::SwitchPermission::enabled, ij::Bool>("enabled"),
};

// An optional proxy record (lenient reading).
struct Socks5Codec {
  using value_type = std::optional<zyk_common::config::Socks5Server>;
  // The optional is part of value_type itself, so the codec states its omission class here and is
  // used without an ij::Optional around it.
  static constexpr ij::Omission kOmission = ij::Omission::Optional;
  static void write(ij::Writer& w, const value_type& v) { zyk_common::config::serialize_socks5_server(w, v); }
  template <typename Source>
  static bool read(Source& s, value_type& v) {
    // Source is either the streaming reader or a buffered node, so the same body serves content
    // that comes after its tag and content that came before it.
    auto r = zyk_common::config::read_socks5_server(s);
    // This tests whether reading failed, not whether a proxy is set. On failure v keeps its
    // earlier value.
    if (!r) return false;
    v = std::move(r).value();
    return true;
  }
};

// The optional (Config, Config2) pair (lenient reading).
struct SyncConfigCodec {
  using value_type = std::optional<zyk_common::config::ConfigPair>;
  // As in Socks5Codec, absence belongs to value_type, which is why entry 18 of kDataOmissions is
  // Optional although Codec of data::SyncConfig names no ij::Optional.
  static constexpr ij::Omission kOmission = ij::Omission::Optional;
  static void write(ij::Writer& w, const value_type& v) { zyk_common::config::write_config_pair(w, v); }
  template <typename Source>
  static bool read(Source& s, value_type& v) {
    auto r = zyk_common::config::read_sync_config(s);
    // A failed read returns before v is assigned, so a half-read pair never reaches the caller.
    if (!r) return false;
    v = std::move(r).value();
    return true;
  }
};

// Declared without a body on purpose of the lookup: the table in data.cpp asks for Codec of every
// alternative of Data, so a payload type with no specialization below is a compile error and not a
// message that silently cannot be read.
template <typename P>
struct Codec;

// ---- Nested enums: one codec per alternative, the table generated ---------

template <typename P>
struct Nested;

// Nested has no general definition either, so an alternative without a specialization cannot be
// compiled into a TaggedEnum. This base is for alternatives that are only a name.
template <typename P>
struct NestedUnit : ij::UnitPayload<P> {};
// For alternatives with one piece of content. It takes the address of P::value, so the alternative
// must call its member exactly that; structs with several named members use ij::Record instead.
template <typename P, typename C>
struct NestedValue : ij::ValuePayload<&P::value, C> {};

// The only keyboard alternative that carries text; the others carry a single key through KeyCodec.
template <>
struct Nested<keyboard::Sequence> : NestedValue<keyboard::Sequence, ij::Text> {};
template <>
struct Nested<keyboard::KeyDown> : NestedValue<keyboard::KeyDown, KeyCodec> {};
template <>
struct Nested<keyboard::KeyUp> : NestedValue<keyboard::KeyUp, KeyCodec> {};
template <>
struct Nested<keyboard::KeyClick> : NestedValue<keyboard::KeyClick, KeyCodec> {};
template <>
struct Nested<keyboard::GetKeyState> : NestedValue<keyboard::GetKeyState, KeyCodec> {};
// A different type from keyboard::GetKeyState despite the shared name: the request above carries a
// key, this answer carries a flag. The two belong to different enums, so the equal names do not
// collide on the wire.
template <>
struct Nested<keyboard_response::GetKeyState> : NestedValue<keyboard_response::GetKeyState, ij::Bool> {};

using MovePair = ij::Tuple<ij::I32, ij::I32>;
// Both moves share the same layout, two signed 32-bit numbers in a tuple. Only the tag tells an
// absolute position from a relative one, so (5, -3) means different things under each.
template <>
struct Nested<mouse::MoveTo> : NestedValue<mouse::MoveTo, MovePair> {};
template <>
struct Nested<mouse::MoveRelative> : NestedValue<mouse::MoveRelative, MovePair> {};
template <>
struct Nested<mouse::Down> : NestedValue<mouse::Down, MouseButtonCodec> {};
template <>
struct Nested<mouse::Up> : NestedValue<mouse::Up, MouseButtonCodec> {};
template <>
struct Nested<mouse::Click> : NestedValue<mouse::Click, MouseButtonCodec> {};
// Signed, so that a scroll amount can go either way.
template <>
struct Nested<mouse::ScrollX> : NestedValue<mouse::ScrollX, ij::I32> {};
template <>
struct Nested<mouse::ScrollY> : NestedValue<mouse::ScrollY, ij::I32> {};
template <>
struct Nested<mouse::Refresh> : NestedUnit<mouse::Refresh> {};

// The table goes by axis, minx and maxx before miny and maxy. All four members are I32, so a
// member paired with the wrong key would still compile.
inline constexpr std::array kResolutionFields = {
    ij::field<&control::Resolution::minx, ij::I32>("minx"),
    ij::field<&control::Resolution::maxx, ij::I32>("maxx"),
    ij::field<&control::Resolution::miny, ij::I32>("miny"),
    ij::field<&control::Resolution::maxy, ij::I32>("maxy"),
};
template <>
struct Nested<control::Resolution> : ij::Record<control::Resolution, kResolutionFields> {};

template <>
struct Nested<portable::Ping> : NestedUnit<portable::Ping> {};
template <>
struct Nested<portable::Pong> : NestedUnit<portable::Pong> {};
template <>
struct Nested<portable::AuthToken> : NestedValue<portable::AuthToken, ij::Text> {};
template <>
struct Nested<portable::AuthResult> : NestedValue<portable::AuthResult, ij::Bool> {};
// The optional sits inside the nested enum here; the omission class of the outer
// DataPortableService message stays Required.
template <>
struct Nested<portable::ConnCount> : NestedValue<portable::ConnCount, ij::Optional<ij::U64>> {};
// The six values are known only by position, so their order must match the tuple in
// portable::Mouse on both ends. Swapping the two final flags would compile and still parse, with
// the meanings exchanged.
template <>
struct Nested<portable::Mouse>
    : NestedValue<portable::Mouse, ij::Tuple<ij::ByteArray, ij::I32, ij::Text, ij::U32, ij::Bool, ij::Bool>> {
};
// Again positional: the bytes come first and the number second.
template <>
struct Nested<portable::Pointer> : NestedValue<portable::Pointer, ij::Tuple<ij::ByteArray, ij::I32>> {};
template <>
struct Nested<portable::Key> : NestedValue<portable::Key, ij::ByteArray> {};
template <>
struct Nested<portable::RequestStart> : NestedUnit<portable::RequestStart> {};
template <>
struct Nested<portable::WillClose> : NestedUnit<portable::WillClose> {};
template <>
struct Nested<portable::CmShowElevation> : NestedValue<portable::CmShowElevation, ij::Bool> {};

// These states carry no data of their own. They travel as the middle element of
// data::PrivacyModeState, which adds an id and a text around them.
template <>
struct Nested<privacy_mode_state::OffSucceeded> : NestedUnit<privacy_mode_state::OffSucceeded> {};
template <>
struct Nested<privacy_mode_state::OffByPeer> : NestedUnit<privacy_mode_state::OffByPeer> {};
template <>
struct Nested<privacy_mode_state::OffUnknown> : NestedUnit<privacy_mode_state::OffUnknown> {};

// The same keys as kReadDirFields, but the member pointers belong to another struct, so the two
// requests cannot share one table.
inline constexpr std::array kReadEmptyDirsFields = {
    ij::field<&fs::ReadEmptyDirs::dir, ij::Text>("dir"),
    ij::field<&fs::ReadEmptyDirs::include_hidden, ij::Bool>("include_hidden"),
};
template <>
struct Nested<fs::ReadEmptyDirs> : ij::Record<fs::ReadEmptyDirs, kReadEmptyDirsFields> {};
inline constexpr std::array kReadDirFields = {
    ij::field<&fs::ReadDir::dir, ij::Text>("dir"),
    ij::field<&fs::ReadDir::include_hidden, ij::Bool>("include_hidden"),
};
template <>
struct Nested<fs::ReadDir> : ij::Record<fs::ReadDir, kReadDirFields> {};
// The number key is "id" here and "file_num" is absent, while RemoveFile below has both and no
// "recursive".
inline constexpr std::array kRemoveDirFields = {
    ij::field<&fs::RemoveDir::path, ij::Text>("path"),
    ij::field<&fs::RemoveDir::id, ij::I32>("id"),
    ij::field<&fs::RemoveDir::recursive, ij::Bool>("recursive"),
};
template <>
struct Nested<fs::RemoveDir> : ij::Record<fs::RemoveDir, kRemoveDirFields> {};
inline constexpr std::array kRemoveFileFields = {
    ij::field<&fs::RemoveFile::path, ij::Text>("path"),
    ij::field<&fs::RemoveFile::id, ij::I32>("id"),
    ij::field<&fs::RemoveFile::file_num, ij::I32>("file_num"),
};
template <>
struct Nested<fs::RemoveFile> : ij::Record<fs::RemoveFile, kRemoveFileFields> {};
inline constexpr std::array kCreateDirFields = {
    ij::field<&fs::CreateDir::path, ij::Text>("path"),
    ij::field<&fs::CreateDir::id, ij::I32>("id"),
};
template <>
struct Nested<fs::CreateDir> : ij::Record<fs::CreateDir, kCreateDirFields> {};
// Each entry of files is a tuple of a text and an unsigned 64-bit number, so it is written by
// position and not as an object with keys. total_size is a field of its own; nothing here compares
// it with the numbers in the list.
inline constexpr std::array kNewWriteFields = {
    ij::field<&fs::NewWrite::path, ij::Text>("path"),
    ij::field<&fs::NewWrite::id, ij::I32>("id"),
    ij::field<&fs::NewWrite::file_num, ij::I32>("file_num"),
    ij::field<&fs::NewWrite::files, ij::List<ij::Tuple<ij::Text, ij::U64>>>("files"),
    ij::field<&fs::NewWrite::overwrite_detection, ij::Bool>("overwrite_detection"),
    ij::field<&fs::NewWrite::total_size, ij::U64>("total_size"),
    ij::field<&fs::NewWrite::conn_id, ij::I32>("conn_id"),
};
template <>
struct Nested<fs::NewWrite> : ij::Record<fs::NewWrite, kNewWriteFields> {};
// Carries the id alone, whereas CancelRead further down also needs a conn_id.
inline constexpr std::array kCancelWriteFields = {
    ij::field<&fs::CancelWrite::id, ij::I32>("id"),
};
template <>
struct Nested<fs::CancelWrite> : ij::Record<fs::CancelWrite, kCancelWriteFields> {};
// The data field uses ByteArrayOrText, not the ByteArray of RawMessage or SendConfirm. The two
// codecs are not interchangeable, so keep this one when adding fields that hold file contents in
// the same form.
inline constexpr std::array kWriteBlockFields = {
    ij::field<&fs::WriteBlock::id, ij::I32>("id"),
    ij::field<&fs::WriteBlock::file_num, ij::I32>("file_num"),
    ij::field<&fs::WriteBlock::data, ij::ByteArrayOrText>("data"),
    ij::field<&fs::WriteBlock::compressed, ij::Bool>("compressed"),
};
template <>
struct Nested<fs::WriteBlock> : ij::Record<fs::WriteBlock, kWriteBlockFields> {};
inline constexpr std::array kWriteDoneFields = {
    ij::field<&fs::WriteDone::id, ij::I32>("id"),
    ij::field<&fs::WriteDone::file_num, ij::I32>("file_num"),
};
template <>
struct Nested<fs::WriteDone> : ij::Record<fs::WriteDone, kWriteDoneFields> {};
inline constexpr std::array kWriteErrorFields = {
    ij::field<&fs::WriteError::id, ij::I32>("id"),
    ij::field<&fs::WriteError::file_num, ij::I32>("file_num"),
    ij::field<&fs::WriteError::err, ij::Text>("err"),
};
template <>
struct Nested<fs::WriteError> : ij::Record<fs::WriteError, kWriteErrorFields> {};
// offset_blk is unsigned and 32 bits wide, here and in SendConfirmForRead; the ids beside it are
// signed.
inline constexpr std::array kWriteOffsetFields = {
    ij::field<&fs::WriteOffset::id, ij::I32>("id"),
    ij::field<&fs::WriteOffset::file_num, ij::I32>("file_num"),
    ij::field<&fs::WriteOffset::offset_blk, ij::U32>("offset_blk"),
};
template <>
struct Nested<fs::WriteOffset> : ij::Record<fs::WriteOffset, kWriteOffsetFields> {};
// file_size and last_modified are both U64, so exchanging their members would not be caught by the
// compiler. FileDigestFromCM lists the same two in the opposite order; copy entries between the
// tables by key, not by place.
inline constexpr std::array kCheckDigestFields = {
    ij::field<&fs::CheckDigest::id, ij::I32>("id"),
    ij::field<&fs::CheckDigest::file_num, ij::I32>("file_num"),
    ij::field<&fs::CheckDigest::file_size, ij::U64>("file_size"),
    ij::field<&fs::CheckDigest::last_modified, ij::U64>("last_modified"),
    ij::field<&fs::CheckDigest::is_upload, ij::Bool>("is_upload"),
    ij::field<&fs::CheckDigest::is_resume, ij::Bool>("is_resume"),
};
template <>
struct Nested<fs::CheckDigest> : ij::Record<fs::CheckDigest, kCheckDigestFields> {};
// The content is one byte array with no id or file number next to it, unlike SendConfirmForRead,
// which spells its fields out.
template <>
struct Nested<fs::SendConfirm> : NestedValue<fs::SendConfirm, ij::ByteArray> {};
inline constexpr std::array kRenameFields = {
    ij::field<&fs::Rename::id, ij::I32>("id"),
    ij::field<&fs::Rename::path, ij::Text>("path"),
    ij::field<&fs::Rename::new_name, ij::Text>("new_name"),
};
template <>
struct Nested<fs::Rename> : ij::Record<fs::Rename, kRenameFields> {};
inline constexpr std::array kReadFileFields = {
    ij::field<&fs::ReadFile::path, ij::Text>("path"),
    ij::field<&fs::ReadFile::id, ij::I32>("id"),
    ij::field<&fs::ReadFile::file_num, ij::I32>("file_num"),
    ij::field<&fs::ReadFile::include_hidden, ij::Bool>("include_hidden"),
    ij::field<&fs::ReadFile::conn_id, ij::I32>("conn_id"),
    ij::field<&fs::ReadFile::overwrite_detection, ij::Bool>("overwrite_detection"),
};
template <>
struct Nested<fs::ReadFile> : ij::Record<fs::ReadFile, kReadFileFields> {};
inline constexpr std::array kCancelReadFields = {
    ij::field<&fs::CancelRead::id, ij::I32>("id"),
    ij::field<&fs::CancelRead::conn_id, ij::I32>("conn_id"),
};
template <>
struct Nested<fs::CancelRead> : ij::Record<fs::CancelRead, kCancelReadFields> {};
// skip and offset_blk are independent fields, both present in the record whatever the other one
// holds; nothing at this level makes them exclude each other.
inline constexpr std::array kSendConfirmForReadFields = {
    ij::field<&fs::SendConfirmForRead::id, ij::I32>("id"),
    ij::field<&fs::SendConfirmForRead::file_num, ij::I32>("file_num"),
    ij::field<&fs::SendConfirmForRead::skip, ij::Bool>("skip"),
    ij::field<&fs::SendConfirmForRead::offset_blk, ij::U32>("offset_blk"),
    ij::field<&fs::SendConfirmForRead::conn_id, ij::I32>("conn_id"),
};
template <>
struct Nested<fs::SendConfirmForRead> : ij::Record<fs::SendConfirmForRead, kSendConfirmForReadFields> {};
inline constexpr std::array kReadAllFilesFields = {
    ij::field<&fs::ReadAllFiles::path, ij::Text>("path"),
    ij::field<&fs::ReadAllFiles::id, ij::I32>("id"),
    ij::field<&fs::ReadAllFiles::include_hidden, ij::Bool>("include_hidden"),
    ij::field<&fs::ReadAllFiles::conn_id, ij::I32>("conn_id"),
};
// A new alternative of FS needs its Nested specialization in this part of the header, ahead of the
// first use that instantiates FsCodec. The same holds for the other enums and their aliases below.
template <>
struct Nested<fs::ReadAllFiles> : ij::Record<fs::ReadAllFiles, kReadAllFilesFields> {};
using FsCodec = ij::TaggedEnum<FS, Nested>;

using KeyboardCodec = ij::TaggedEnum<DataKeyboard, Nested>;
using KeyboardResponseCodec = ij::TaggedEnum<DataKeyboardResponse, Nested>;
using MouseCodec = ij::TaggedEnum<DataMouse, Nested>;
using ControlCodec = ij::TaggedEnum<DataControl, Nested>;
using PortableServiceCodec = ij::TaggedEnum<DataPortableService, Nested>;
using PrivacyModeStateCodec = ij::TaggedEnum<PrivacyModeState, Nested>;

// The action of a side switch: written as a bare name; read as a tag value
// (the name, or {name:null}, in a buffered node also {name:{}}).
struct SwitchSidesUuidActionCodec {
  using value_type = SwitchSidesUuidAction;
  // There is no default action: an action that is not given cannot be filled in.
  static constexpr ij::Omission kOmission = ij::Omission::Required;
  // The position in this array is the numeric value of the enumerator, "Check" at 0 and "Consume"
  // at 1. Both read below and switch_sides_uuid_action_from_name cast the found position straight
  // to the enum, so reordering either side alone would swap the actions.
  static constexpr std::array<ij::VariantDescription<SwitchSidesUuidAction>, 2> kNames = {
      {{"Check"}, {"Consume"}}};
  static void write(ij::Writer& w, SwitchSidesUuidAction a) {
    // Any value other than Check is written as "Consume", so a third action would need a branch
    // here as well as a name in kNames.
    w.raw(a == SwitchSidesUuidAction::Check ? "\"Check\"" : "\"Consume\"");
  }
  template <typename Source>
  static bool read(Source& s, SwitchSidesUuidAction& a) {
    // read_tag gives the position of the matched name or a negative number. "Consume" gives 1,
    // which becomes SwitchSidesUuidAction::Consume; on a negative result the output is left
    // unchanged.
    int i = ij::detail::read_tag(s, std::span<const ij::VariantDescription<SwitchSidesUuidAction>>(kNames));
    if (i < 0) return false;
    a = static_cast<SwitchSidesUuidAction>(i);
    return true;
  }
};

// The counterpart of NestedUnit for top-level payloads. Its omission class is Unit, which makes
// write_data leave out the "c" member altogether.
template <typename P>
struct Unit : ij::UnitPayload<P> {};

// The counterpart of NestedValue, except that the member is passed explicitly, so the payload type
// is taken from the member pointer.
template <auto Member, typename C>
struct Value : ij::ValuePayload<Member, C> {};

// The specialization has an empty body because write, read and kOmission are all inherited from
// the record base; the field table is a template argument and so must be a constant defined
// earlier.
template <>
struct Codec<data::Login> : ij::Record<data::Login, kLoginFields> {};
template <>
struct Codec<data::ChatMessage> : ij::Record<data::ChatMessage, kChatMessageFields> {};
template <>
struct Codec<data::SwitchPermission> : ij::Record<data::SwitchPermission, kSwitchPermissionFields> {};
// Absence of the text is part of the value here. This also decides the omission class, so entry 3
// of kDataOmissions has to be Optional.
template <>
struct Codec<data::SystemInfo> : Value<&data::SystemInfo::value, ij::Optional<ij::Text>> {};
template <>
struct Codec<data::ClickTime> : Value<&data::ClickTime::value, ij::I64> {};
template <>
struct Codec<data::MouseMoveTime> : Value<&data::MouseMoveTime::value, ij::I64> {};
template <>
struct Codec<data::Authorize> : Unit<data::Authorize> {};
template <>
struct Codec<data::Close> : Unit<data::Close> {};
template <>
struct Codec<data::UserSid> : Value<&data::UserSid::value, ij::Optional<ij::U32>> {};
// The number and the flag are present together or absent together; there is no way to send one
// without the other.
template <>
struct Codec<data::OnlineStatus>
    : Value<&data::OnlineStatus::value, ij::Optional<ij::Tuple<ij::I64, ij::Bool>>> {};
// The struct members become elements of a tuple, found by position. Only the second is optional,
// and that does not make the whole message optional: entry 10 of kDataOmissions is Required.
template <>
struct Codec<data::Config> : ij::TupleRecord<data::Config, ij::Element<&data::Config::name, ij::Text>,
                                             ij::Element<&data::Config::value, ij::Optional<ij::Text>>> {};
// An absent map and an empty map are different values, as the optional is outside the map.
template <>
struct Codec<data::Options> : Value<&data::Options::value, ij::Optional<ij::Map<ij::Text>>> {};
template <>
struct Codec<data::NatType> : Value<&data::NatType::value, ij::Optional<ij::I32>> {};
// One optional around both byte arrays, so half a pair cannot be expressed.
template <>
struct Codec<data::ConfirmedKey>
    : Value<&data::ConfirmedKey::value, ij::Optional<ij::Tuple<ij::ByteArray, ij::ByteArray>>> {};
template <>
struct Codec<data::RawMessage> : Value<&data::RawMessage::value, ij::ByteArray> {};
// No ij::Optional here, since Socks5Codec already handles an unset proxy.
template <>
struct Codec<data::Socks> : Value<&data::Socks::value, Socks5Codec> {};
// Gives a tag within a tag: the outer "t" is "FS", and the content is in turn encoded by FsCodec,
// which picks the alternative.
template <>
struct Codec<data::FS> : Value<&data::FS::value, FsCodec> {};
template <>
struct Codec<data::Test> : Unit<data::Test> {};
template <>
struct Codec<data::SyncConfig> : Value<&data::SyncConfig::value, SyncConfigCodec> {};
template <>
struct Codec<data::ClipboardFileEnabled> : Value<&data::ClipboardFileEnabled::value, ij::Bool> {};
// data::PrivacyModeState is the message, and PrivacyModeStateCodec encodes the enum held in its
// state member. The elements are positional: id, state, text.
template <>
struct Codec<data::PrivacyModeState>
    : ij::TupleRecord<data::PrivacyModeState, ij::Element<&data::PrivacyModeState::id, ij::I32>,
                      ij::Element<&data::PrivacyModeState::state, PrivacyModeStateCodec>,
                      ij::Element<&data::PrivacyModeState::text, ij::Text>> {};
template <>
struct Codec<data::TestRendezvousServer> : Unit<data::TestRendezvousServer> {};
template <>
struct Codec<data::Deployed> : Unit<data::Deployed> {};
template <>
struct Codec<data::Keyboard> : Value<&data::Keyboard::value, KeyboardCodec> {};
template <>
struct Codec<data::KeyboardResponse> : Value<&data::KeyboardResponse::value, KeyboardResponseCodec> {};
template <>
struct Codec<data::Mouse> : Value<&data::Mouse::value, MouseCodec> {};
template <>
struct Codec<data::Control> : Value<&data::Control::value, ControlCodec> {};
template <>
struct Codec<data::Theme> : Value<&data::Theme::value, ij::Text> {};
template <>
struct Codec<data::Language> : Value<&data::Language::value, ij::Text> {};
template <>
struct Codec<data::Empty> : Unit<data::Empty> {};
template <>
struct Codec<data::Disconnected> : Unit<data::Disconnected> {};
template <>
struct Codec<data::DataPortableService> : Value<&data::DataPortableService::value, PortableServiceCodec> {};
template <>
struct Codec<data::SwitchSidesRequest> : Value<&data::SwitchSidesRequest::value, ij::Text> {};
// Four elements in a fixed order. The action goes through its own codec, and only the outcome may
// be null, so the message as a whole remains Required. uuid and key are both Text, and an exchange
// of the two would go unnoticed by the compiler.
template <>
struct Codec<data::SwitchSidesUuid>
    : ij::TupleRecord<data::SwitchSidesUuid, ij::Element<&data::SwitchSidesUuid::uuid, ij::Text>,
                      ij::Element<&data::SwitchSidesUuid::key, ij::Text>,
                      ij::Element<&data::SwitchSidesUuid::action, SwitchSidesUuidActionCodec>,
                      ij::Element<&data::SwitchSidesUuid::outcome, ij::Optional<ij::Bool>>> {};
template <>
struct Codec<data::SwitchSidesBack> : Unit<data::SwitchSidesBack> {};
template <>
struct Codec<data::UrlLink> : Value<&data::UrlLink::value, ij::Text> {};
template <>
struct Codec<data::VoiceCallIncoming> : Unit<data::VoiceCallIncoming> {};
template <>
struct Codec<data::StartVoiceCall> : Unit<data::StartVoiceCall> {};
template <>
struct Codec<data::VoiceCallResponse> : Value<&data::VoiceCallResponse::value, ij::Bool> {};
template <>
struct Codec<data::CloseVoiceCall> : Value<&data::CloseVoiceCall::value, ij::Text> {};
// Two texts told apart by position alone.
template <>
struct Codec<data::FileTransferLog> : Value<&data::FileTransferLog::value, ij::Tuple<ij::Text, ij::Text>> {};
template <>
struct Codec<data::CmErr> : Value<&data::CmErr::value, ij::Text> {};
// An object of exactly one member, "Ok" (bytes, never a string) or "Err".
struct OutcomeCodec {
  using value_type = FileOutcome;
  // A record that contains an outcome must state it; there is no neutral value between success and
  // failure.
  static constexpr ij::Omission kOmission = ij::Omission::Required;
  static void write(ij::Writer& w, const FileOutcome& v) {
    // The else branch takes for granted that FileOutcome has just these two alternatives; std::get
    // would throw for a third. An error text of gone is written as {"Err":"gone"}.
    if (const auto* ok = std::get_if<FileOutcomeOk>(&v)) {
      w.raw("{\"Ok\":");
      w.bytes(ok->value);
    } else {
      w.raw("{\"Err\":");
      w.string(std::get<FileOutcomeErr>(v).value);
    }
    // Closes the brace that was opened by the raw text in either branch.
    w.end_object();
  }
  // Used when the content follows its tag and can be read straight from the frame. The alternative
  // is put in place before its value is read, so v may already have changed when this returns
  // false and must then be discarded.
  static bool read(ij::Reader& r, FileOutcome& v) {
    if (r.peek() != '{' || !r.begin_object()) return false;
    ij::Seq seq;
    std::string_view name;
    // An empty object ends at once instead of yielding a member, and is refused here.
    if (r.next_member(seq, name) != ij::Step::Item) return false;
    if (name == "Ok") {
      if (!ij::ByteArray::read(r, v.emplace<FileOutcomeOk>().value)) return false;
    } else if (name == "Err") {
      if (!ij::Text::read(r, v.emplace<FileOutcomeErr>().value)) return false;
    } else {
      return false;
    }
    // Insists that the object ends after one member: {"Ok":[1],"Err":"x"} fails here although its
    // first member was read well.
    return r.next_member(seq, name) == ij::Step::End;
  }
  // Used when the content was buffered because it came before the tag. It must accept the same
  // shapes as the overload above, or the result would depend on the order of "t" and "c". The size
  // is checked first because the next step dereferences the first entry.
  static bool read(const ij::BufferedContent& n, FileOutcome& v) {
    if (!n.is_object() || n.size() != 1) return false;
    auto [key, value] = *n.entries().begin();
    // The view in name may point into scratch, so scratch has to live as long as name is used.
    std::string scratch;
    std::string_view name = key.text(scratch);
    if (name == "Ok") return ij::ByteArray::read(value, v.emplace<FileOutcomeOk>().value);
    if (name == "Err") return ij::Text::read(value, v.emplace<FileOutcomeErr>().value);
    return false;
  }
};

// result is the one field with a codec of this header; its OutcomeCodec must be defined above this
// table.
inline constexpr std::array kReadJobInitResultFields = {
    ij::field<&data::ReadJobInitResult::id, ij::I32>("id"),
    ij::field<&data::ReadJobInitResult::file_num, ij::I32>("file_num"),
    ij::field<&data::ReadJobInitResult::include_hidden, ij::Bool>("include_hidden"),
    ij::field<&data::ReadJobInitResult::conn_id, ij::I32>("conn_id"),
    ij::field<&data::ReadJobInitResult::result, OutcomeCodec>("result"),
};
template <>
struct Codec<data::ReadJobInitResult> : ij::Record<data::ReadJobInitResult, kReadJobInitResultFields> {};
inline constexpr std::array kFileReadDoneFields = {
    ij::field<&data::FileReadDone::id, ij::I32>("id"),
    ij::field<&data::FileReadDone::file_num, ij::I32>("file_num"),
    ij::field<&data::FileReadDone::conn_id, ij::I32>("conn_id"),
};
template <>
struct Codec<data::FileReadDone> : ij::Record<data::FileReadDone, kFileReadDoneFields> {};
inline constexpr std::array kFileReadErrorFields = {
    ij::field<&data::FileReadError::id, ij::I32>("id"),
    ij::field<&data::FileReadError::file_num, ij::I32>("file_num"),
    ij::field<&data::FileReadError::err, ij::Text>("err"),
    ij::field<&data::FileReadError::conn_id, ij::I32>("conn_id"),
};
template <>
struct Codec<data::FileReadError> : ij::Record<data::FileReadError, kFileReadErrorFields> {};
// Here last_modified comes before file_size, the reverse of kCheckDigestFields, and both are U64.
inline constexpr std::array kFileDigestFromCMFields = {
    ij::field<&data::FileDigestFromCM::id, ij::I32>("id"),
    ij::field<&data::FileDigestFromCM::file_num, ij::I32>("file_num"),
    ij::field<&data::FileDigestFromCM::last_modified, ij::U64>("last_modified"),
    ij::field<&data::FileDigestFromCM::file_size, ij::U64>("file_size"),
    ij::field<&data::FileDigestFromCM::is_resume, ij::Bool>("is_resume"),
    ij::field<&data::FileDigestFromCM::conn_id, ij::I32>("conn_id"),
};
template <>
struct Codec<data::FileDigestFromCM> : ij::Record<data::FileDigestFromCM, kFileDigestFromCMFields> {};
// Shares OutcomeCodec with ReadJobInitResult, so a change to the form of an outcome affects both
// messages.
inline constexpr std::array kAllFilesResultFields = {
    ij::field<&data::AllFilesResult::id, ij::I32>("id"),
    ij::field<&data::AllFilesResult::conn_id, ij::I32>("conn_id"),
    ij::field<&data::AllFilesResult::path, ij::Text>("path"),
    ij::field<&data::AllFilesResult::result, OutcomeCodec>("result"),
};
template <>
struct Codec<data::AllFilesResult> : ij::Record<data::AllFilesResult, kAllFilesResultFields> {};

// The struct also has a block member, left out of this table on purpose of the check in the codec
// below.
inline constexpr std::array kFileBlockFromCMFields = {
    ij::field<&data::FileBlockFromCM::id, ij::I32>("id"),
    ij::field<&data::FileBlockFromCM::file_num, ij::I32>("file_num"),
    ij::field<&data::FileBlockFromCM::compressed, ij::Bool>("compressed"),
    ij::field<&data::FileBlockFromCM::conn_id, ij::I32>("conn_id"),
};
// The block has no place in the message: a record that holds one fails to
// write rather than arrive without it.
template <>
struct Codec<data::FileBlockFromCM> : ij::Record<data::FileBlockFromCM, kFileBlockFromCMFields> {
  // Hides the write of the record base; read and kOmission are still the inherited ones. The
  // choice is made at compile time through Codec of the payload type, so code that calls the base
  // directly would skip the check.
  static void write(ij::Writer& w, const data::FileBlockFromCM& v) {
    // There is no return after the failure, so the fields are still written; the caller learns of
    // it from the writer's result, not from this function.
    if (!v.block.empty()) w.fail("a file block cannot travel in FileBlockFromCM");
    // The base must be named in full, as a plain call to write would call this function again.
    ij::Record<data::FileBlockFromCM, kFileBlockFromCMFields>::write(w, v);
  }
};
template <>
struct Codec<data::CheckHwcodec> : Unit<data::CheckHwcodec> {};
// Optional, while ControllingSessionCount below is a plain U64: here an unset count can be told
// from a count of 0.
template <>
struct Codec<data::VideoConnCount> : Value<&data::VideoConnCount::value, ij::Optional<ij::U64>> {};
template <>
struct Codec<data::WaylandScreencastRestoreToken>
    : Value<&data::WaylandScreencastRestoreToken::value, ij::Tuple<ij::Text, ij::Text>> {};
template <>
struct Codec<data::HwCodecConfig> : Value<&data::HwCodecConfig::value, ij::Optional<ij::Text>> {};
// The list itself is required and may be empty. An empty list is still written as content, which
// keeps it distinct from ClearTrustedDevices, a message of its own without content.
template <>
struct Codec<data::RemoveTrustedDevices>
    : Value<&data::RemoveTrustedDevices::value, ij::List<ij::ByteArrayOrText>> {};
template <>
struct Codec<data::ClearTrustedDevices> : Unit<data::ClearTrustedDevices> {};
// The same pair of texts as in WaylandScreencastRestoreToken, but optional as a whole, hence entry
// 54 in the Optional list and 50 not.
template <>
struct Codec<data::InstallOption>
    : Value<&data::InstallOption::value, ij::Optional<ij::Tuple<ij::Text, ij::Text>>> {};
template <>
struct Codec<data::ControllingSessionCount> : Value<&data::ControllingSessionCount::value, ij::U64> {};
// Two levels of absence: the whole pair may be missing, or the pair may be there with an unset
// proxy and a text. Merging them would lose the second case.
template <>
struct Codec<data::SocksWs> : Value<&data::SocksWs::value, ij::Optional<ij::Tuple<Socks5Codec, ij::Text>>> {};
// Three states: true, false and not given.
template <>
struct Codec<data::HasNoActiveConns> : Value<&data::HasNoActiveConns::value, ij::Optional<ij::Bool>> {};
// The event is encoded by CustomEventCodec and comes second; the order of the elements is the
// format.
template <>
struct Codec<data::Whiteboard>
    : ij::TupleRecord<data::Whiteboard, ij::Element<&data::Whiteboard::text, ij::Text>,
                      ij::Element<&data::Whiteboard::event, CustomEventCodec>> {};
// The last entry of the wire table, position 59. A new variant goes after it, with a name, a
// kIndex, a codec and, if it is Unit or Optional, a number in kDataOmissions.
template <>
struct Codec<data::ControlPermissionsRemoteModify>
    : Value<&data::ControlPermissionsRemoteModify::value, ij::Optional<ij::Bool>> {};

}  // namespace codec

using codec::Codec;

// Appends the message to `w`.
void write_data(zyk_common::ipc_json::Writer& w, const Data& message);

}  // namespace libpallorin::ipc
