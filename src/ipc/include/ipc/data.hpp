#pragma once

// Data: the one message type of every local IPC connection, in both
// directions. A message travels as the compact JSON {"t":name,"c":content},
// one message per frame.
//
// The wire table has 60 variants; `kIndex` of each payload type is its
// position there (never written, but used to name a variant in logs). The
// nested enums (keyboard, mouse, control, portable-service, privacy-mode,
// whiteboard, file-system requests) are std::variants whose alternatives
// carry their wire name (`kName`) and come in wire order.
//
// Several messages carry secrets (ConfirmedKey, the configuration records
// with key pair, password, salt and unlock PIN, the proxy password): nothing
// here logs message text or frame bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <input/key.hpp>
#include <ipc/whiteboard.hpp>
#include <result/result.hpp>
#include <zyk_common/config/records.hpp>

namespace libpallorin::ipc {

// Owned bytes of a message (keys, raw payloads).
using ByteVector = std::vector<uint8_t>;

// ---- Nested enums ----------------------------------------------------------

// File-system requests: directory operations, a write job's requests and a
// read job's requests. Every record member is required on reading.
namespace fs {
struct ReadEmptyDirs {
  static constexpr std::string_view kName = "ReadEmptyDirs";
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadEmptyDirs&) const = default;
};
struct ReadDir {
  static constexpr std::string_view kName = "ReadDir";
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadDir&) const = default;
};
struct RemoveDir {
  static constexpr std::string_view kName = "RemoveDir";
  std::string path;
  int32_t id = 0;
  bool recursive = false;
  bool operator==(const RemoveDir&) const = default;
};
struct RemoveFile {
  static constexpr std::string_view kName = "RemoveFile";
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  bool operator==(const RemoveFile&) const = default;
};
struct CreateDir {
  static constexpr std::string_view kName = "CreateDir";
  std::string path;
  int32_t id = 0;
  bool operator==(const CreateDir&) const = default;
};
struct NewWrite {
  static constexpr std::string_view kName = "NewWrite";
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  std::vector<std::tuple<std::string, uint64_t>> files;
  bool overwrite_detection = false;
  uint64_t total_size = 0;
  int32_t conn_id = 0;
  bool operator==(const NewWrite&) const = default;
};
struct CancelWrite {
  static constexpr std::string_view kName = "CancelWrite";
  int32_t id = 0;
  bool operator==(const CancelWrite&) const = default;
};
struct WriteBlock {
  static constexpr std::string_view kName = "WriteBlock";
  int32_t id = 0;
  int32_t file_num = 0;
  ByteVector data;
  bool compressed = false;
  bool operator==(const WriteBlock&) const = default;
};
struct WriteDone {
  static constexpr std::string_view kName = "WriteDone";
  int32_t id = 0;
  int32_t file_num = 0;
  bool operator==(const WriteDone&) const = default;
};
struct WriteError {
  static constexpr std::string_view kName = "WriteError";
  int32_t id = 0;
  int32_t file_num = 0;
  std::string err;
  bool operator==(const WriteError&) const = default;
};
struct WriteOffset {
  static constexpr std::string_view kName = "WriteOffset";
  int32_t id = 0;
  int32_t file_num = 0;
  uint32_t offset_blk = 0;
  bool operator==(const WriteOffset&) const = default;
};
struct CheckDigest {
  static constexpr std::string_view kName = "CheckDigest";
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t file_size = 0;
  uint64_t last_modified = 0;
  bool is_upload = false;
  bool is_resume = false;
  bool operator==(const CheckDigest&) const = default;
};
struct SendConfirm {
  static constexpr std::string_view kName = "SendConfirm";
  ByteVector value;
  bool operator==(const SendConfirm&) const = default;
};
struct Rename {
  static constexpr std::string_view kName = "Rename";
  int32_t id = 0;
  std::string path;
  std::string new_name;
  bool operator==(const Rename&) const = default;
};
struct ReadFile {
  static constexpr std::string_view kName = "ReadFile";
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  bool overwrite_detection = false;
  bool operator==(const ReadFile&) const = default;
};
struct CancelRead {
  static constexpr std::string_view kName = "CancelRead";
  int32_t id = 0;
  int32_t conn_id = 0;
  bool operator==(const CancelRead&) const = default;
};
struct SendConfirmForRead {
  static constexpr std::string_view kName = "SendConfirmForRead";
  int32_t id = 0;
  int32_t file_num = 0;
  bool skip = false;
  uint32_t offset_blk = 0;
  int32_t conn_id = 0;
  bool operator==(const SendConfirmForRead&) const = default;
};
struct ReadAllFiles {
  static constexpr std::string_view kName = "ReadAllFiles";
  std::string path;
  int32_t id = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  bool operator==(const ReadAllFiles&) const = default;
};
}  // namespace fs
using FS = std::variant<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile, fs::CreateDir,
                        fs::NewWrite, fs::CancelWrite, fs::WriteBlock, fs::WriteDone, fs::WriteError,
                        fs::WriteOffset, fs::CheckDigest, fs::SendConfirm, fs::Rename, fs::ReadFile,
                        fs::CancelRead, fs::SendConfirmForRead, fs::ReadAllFiles>;

// The outcome of a read job: on success a byte sequence, on failure an error
// text. Written {"Ok":[…]} or {"Err":"…"}.
struct FileOutcomeOk {
  ByteVector value;
  bool operator==(const FileOutcomeOk&) const = default;
};
struct FileOutcomeErr {
  std::string value;
  bool operator==(const FileOutcomeErr&) const = default;
};
using FileOutcome = std::variant<FileOutcomeOk, FileOutcomeErr>;

// A request to the input injector of the receiving process.
namespace keyboard {
struct Sequence {
  static constexpr std::string_view kName = "Sequence";
  std::string value;  // the characters to type
  bool operator==(const Sequence&) const = default;
};
struct KeyDown {
  static constexpr std::string_view kName = "KeyDown";
  input::Key value;
  bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
  static constexpr std::string_view kName = "KeyUp";
  input::Key value;
  bool operator==(const KeyUp&) const = default;
};
struct KeyClick {
  static constexpr std::string_view kName = "KeyClick";
  input::Key value;
  bool operator==(const KeyClick&) const = default;
};
struct GetKeyState {
  static constexpr std::string_view kName = "GetKeyState";
  input::Key value;
  bool operator==(const GetKeyState&) const = default;
};
}  // namespace keyboard
using DataKeyboard = std::variant<keyboard::Sequence, keyboard::KeyDown, keyboard::KeyUp, keyboard::KeyClick,
                                  keyboard::GetKeyState>;

namespace keyboard_response {
struct GetKeyState {
  static constexpr std::string_view kName = "GetKeyState";
  bool value = false;  // whether the key asked about is down
  bool operator==(const GetKeyState&) const = default;
};
}  // namespace keyboard_response
using DataKeyboardResponse = std::variant<keyboard_response::GetKeyState>;

namespace mouse {
struct MoveTo {
  static constexpr std::string_view kName = "MoveTo";
  std::tuple<int32_t, int32_t> value;
  bool operator==(const MoveTo&) const = default;
};
struct MoveRelative {
  static constexpr std::string_view kName = "MoveRelative";
  std::tuple<int32_t, int32_t> value;
  bool operator==(const MoveRelative&) const = default;
};
struct Down {
  static constexpr std::string_view kName = "Down";
  input::MouseButton value = input::MouseButton::Left;
  bool operator==(const Down&) const = default;
};
struct Up {
  static constexpr std::string_view kName = "Up";
  input::MouseButton value = input::MouseButton::Left;
  bool operator==(const Up&) const = default;
};
struct Click {
  static constexpr std::string_view kName = "Click";
  input::MouseButton value = input::MouseButton::Left;
  bool operator==(const Click&) const = default;
};
struct ScrollX {
  static constexpr std::string_view kName = "ScrollX";
  int32_t value = 0;
  bool operator==(const ScrollX&) const = default;
};
struct ScrollY {
  static constexpr std::string_view kName = "ScrollY";
  int32_t value = 0;
  bool operator==(const ScrollY&) const = default;
};
struct Refresh {
  static constexpr std::string_view kName = "Refresh";
  bool operator==(const Refresh&) const = default;
};
}  // namespace mouse
using DataMouse = std::variant<mouse::MoveTo, mouse::MoveRelative, mouse::Down, mouse::Up, mouse::Click,
                               mouse::ScrollX, mouse::ScrollY, mouse::Refresh>;

namespace control {
// The bounds of the coordinate space; an object of all four members.
struct Resolution {
  static constexpr std::string_view kName = "Resolution";
  int32_t minx = 0;
  int32_t maxx = 0;
  int32_t miny = 0;
  int32_t maxy = 0;
  bool operator==(const Resolution&) const = default;
};
}  // namespace control
using DataControl = std::variant<control::Resolution>;

// The portable service's vocabulary; this system only carries it.
namespace portable {
struct Ping {
  static constexpr std::string_view kName = "Ping";
  bool operator==(const Ping&) const = default;
};
struct Pong {
  static constexpr std::string_view kName = "Pong";
  bool operator==(const Pong&) const = default;
};
struct AuthToken {
  static constexpr std::string_view kName = "AuthToken";
  std::string value;
  bool operator==(const AuthToken&) const = default;
};
struct AuthResult {
  static constexpr std::string_view kName = "AuthResult";
  bool value = false;
  bool operator==(const AuthResult&) const = default;
};
struct ConnCount {
  static constexpr std::string_view kName = "ConnCount";
  std::optional<uint64_t> value;  // written as null when absent
  bool operator==(const ConnCount&) const = default;
};
struct Mouse {
  static constexpr std::string_view kName = "Mouse";
  std::tuple<ByteVector, int32_t, std::string, uint32_t, bool, bool> value;
  bool operator==(const Mouse&) const = default;
};
struct Pointer {
  static constexpr std::string_view kName = "Pointer";
  std::tuple<ByteVector, int32_t> value;
  bool operator==(const Pointer&) const = default;
};
// Plain bytes: not an input::Key.
struct Key {
  static constexpr std::string_view kName = "Key";
  ByteVector value;
  bool operator==(const Key&) const = default;
};
struct RequestStart {
  static constexpr std::string_view kName = "RequestStart";
  bool operator==(const RequestStart&) const = default;
};
struct WillClose {
  static constexpr std::string_view kName = "WillClose";
  bool operator==(const WillClose&) const = default;
};
struct CmShowElevation {
  static constexpr std::string_view kName = "CmShowElevation";
  bool value = false;
  bool operator==(const CmShowElevation&) const = default;
};
}  // namespace portable
using DataPortableService =
    std::variant<portable::Ping, portable::Pong, portable::AuthToken, portable::AuthResult,
                 portable::ConnCount, portable::Mouse, portable::Pointer, portable::Key,
                 portable::RequestStart, portable::WillClose, portable::CmShowElevation>;

// How privacy mode ended.
namespace privacy_mode_state {
struct OffSucceeded {
  static constexpr std::string_view kName = "OffSucceeded";
  bool operator==(const OffSucceeded&) const = default;
};
struct OffByPeer {
  static constexpr std::string_view kName = "OffByPeer";
  bool operator==(const OffByPeer&) const = default;
};
struct OffUnknown {
  static constexpr std::string_view kName = "OffUnknown";
  bool operator==(const OffUnknown&) const = default;
};
}  // namespace privacy_mode_state
using PrivacyModeState = std::variant<privacy_mode_state::OffSucceeded, privacy_mode_state::OffByPeer,
                                      privacy_mode_state::OffUnknown>;

// Written as its bare name, "Check" or "Consume".
enum class SwitchSidesUuidAction : uint8_t { Check, Consume };
std::optional<SwitchSidesUuidAction> switch_sides_uuid_action_from_name(std::string_view name);

namespace data {

// One connection as seen by the connection manager. Every field is required
// on reading; texts may be empty.
struct Login {
  static constexpr std::size_t kIndex = 0;
  int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  std::string avatar;
  bool authorized = false;
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool privacy_mode = false;
  bool from_switch = false;
  bool operator==(const Login&) const = default;
};

struct ChatMessage {
  static constexpr std::size_t kIndex = 1;
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};

struct SwitchPermission {
  static constexpr std::size_t kIndex = 2;
  std::string name;
  bool enabled = false;
  bool operator==(const SwitchPermission&) const = default;
};

struct SystemInfo {
  static constexpr std::size_t kIndex = 3;
  std::optional<std::string> value;
  bool operator==(const SystemInfo&) const = default;
};

struct ClickTime {
  static constexpr std::size_t kIndex = 4;
  int64_t value = 0;
  bool operator==(const ClickTime&) const = default;
};

struct MouseMoveTime {
  static constexpr std::size_t kIndex = 5;
  int64_t value = 0;
  bool operator==(const MouseMoveTime&) const = default;
};

struct Authorize {
  static constexpr std::size_t kIndex = 6;
  bool operator==(const Authorize&) const = default;
};

struct Close {
  static constexpr std::size_t kIndex = 7;
  bool operator==(const Close&) const = default;
};

struct UserSid {
  static constexpr std::size_t kIndex = 8;
  std::optional<uint32_t> value;
  bool operator==(const UserSid&) const = default;
};

// Absent in a request; in the answer the online state and whether the
// device key is confirmed.
struct OnlineStatus {
  static constexpr std::size_t kIndex = 9;
  std::optional<std::tuple<int64_t, bool>> value;
  bool operator==(const OnlineStatus&) const = default;
};

// One option by name; the value absent asks for it. Written [name, value].
struct Config {
  static constexpr std::size_t kIndex = 10;
  std::string name;
  std::optional<std::string> value;
  bool operator==(const Config&) const = default;
};

struct Options {
  static constexpr std::size_t kIndex = 11;
  std::optional<std::map<std::string, std::string>> value;
  bool operator==(const Options&) const = default;
};

struct NatType {
  static constexpr std::size_t kIndex = 12;
  std::optional<int32_t> value;
  bool operator==(const NatType&) const = default;
};

// The device key pair (secret key, public key) once confirmed.
struct ConfirmedKey {
  static constexpr std::size_t kIndex = 13;
  std::optional<std::tuple<ByteVector, ByteVector>> value;
  bool operator==(const ConfirmedKey&) const = default;
};

struct RawMessage {
  static constexpr std::size_t kIndex = 14;
  ByteVector value;
  bool operator==(const RawMessage&) const = default;
};

// The proxy setting; absent asks for it, or (written) clears it.
struct Socks {
  static constexpr std::size_t kIndex = 15;
  std::optional<zyk_common::config::Socks5Server> value;
  bool operator==(const Socks&) const = default;
};

struct FS {
  static constexpr std::size_t kIndex = 16;
  ipc::FS value;
  bool operator==(const FS&) const = default;
};

struct Test {
  static constexpr std::size_t kIndex = 17;
  bool operator==(const Test&) const = default;
};

// The configuration records; absent asks for them.
struct SyncConfig {
  static constexpr std::size_t kIndex = 18;
  std::optional<std::pair<zyk_common::config::Config, zyk_common::config::Config2>> value;
  bool operator==(const SyncConfig&) const = default;
};

struct ClipboardFileEnabled {
  static constexpr std::size_t kIndex = 19;
  bool value = false;
  bool operator==(const ClipboardFileEnabled&) const = default;
};

// (an identifier of the peer's choosing, how privacy mode ended, a text)
struct PrivacyModeState {
  static constexpr std::size_t kIndex = 20;
  int32_t id = 0;
  ipc::PrivacyModeState state;
  std::string text;
  bool operator==(const PrivacyModeState&) const = default;
};

struct TestRendezvousServer {
  static constexpr std::size_t kIndex = 21;
  bool operator==(const TestRendezvousServer&) const = default;
};

struct Deployed {
  static constexpr std::size_t kIndex = 22;
  bool operator==(const Deployed&) const = default;
};

struct Keyboard {
  static constexpr std::size_t kIndex = 23;
  DataKeyboard value;
  bool operator==(const Keyboard&) const = default;
};

struct KeyboardResponse {
  static constexpr std::size_t kIndex = 24;
  DataKeyboardResponse value;
  bool operator==(const KeyboardResponse&) const = default;
};

struct Mouse {
  static constexpr std::size_t kIndex = 25;
  DataMouse value;
  bool operator==(const Mouse&) const = default;
};

struct Control {
  static constexpr std::size_t kIndex = 26;
  DataControl value;
  bool operator==(const Control&) const = default;
};

struct Theme {
  static constexpr std::size_t kIndex = 27;
  std::string value;
  bool operator==(const Theme&) const = default;
};

struct Language {
  static constexpr std::size_t kIndex = 28;
  std::string value;
  bool operator==(const Language&) const = default;
};

struct Empty {
  static constexpr std::size_t kIndex = 29;
  bool operator==(const Empty&) const = default;
};

struct Disconnected {
  static constexpr std::size_t kIndex = 30;
  bool operator==(const Disconnected&) const = default;
};

struct DataPortableService {
  static constexpr std::size_t kIndex = 31;
  ipc::DataPortableService value;
  bool operator==(const DataPortableService&) const = default;
};

struct SwitchSidesRequest {
  static constexpr std::size_t kIndex = 32;
  std::string value;
  bool operator==(const SwitchSidesRequest&) const = default;
};

// A side-switch identifier to check or use up: a request without outcome,
// or its answer with one.
struct SwitchSidesUuid {
  static constexpr std::size_t kIndex = 33;
  std::string uuid;
  std::string key;
  SwitchSidesUuidAction action = SwitchSidesUuidAction::Check;
  std::optional<bool> outcome;
  bool operator==(const SwitchSidesUuid&) const = default;
};

struct SwitchSidesBack {
  static constexpr std::size_t kIndex = 34;
  bool operator==(const SwitchSidesBack&) const = default;
};

struct UrlLink {
  static constexpr std::size_t kIndex = 35;
  std::string value;
  bool operator==(const UrlLink&) const = default;
};

struct VoiceCallIncoming {
  static constexpr std::size_t kIndex = 36;
  bool operator==(const VoiceCallIncoming&) const = default;
};

struct StartVoiceCall {
  static constexpr std::size_t kIndex = 37;
  bool operator==(const StartVoiceCall&) const = default;
};

struct VoiceCallResponse {
  static constexpr std::size_t kIndex = 38;
  bool value = false;
  bool operator==(const VoiceCallResponse&) const = default;
};

struct CloseVoiceCall {
  static constexpr std::size_t kIndex = 39;
  std::string value;
  bool operator==(const CloseVoiceCall&) const = default;
};

struct FileTransferLog {
  static constexpr std::size_t kIndex = 40;
  std::tuple<std::string, std::string> value;
  bool operator==(const FileTransferLog&) const = default;
};

struct CmErr {
  static constexpr std::size_t kIndex = 41;
  std::string value;
  bool operator==(const CmErr&) const = default;
};

struct ReadJobInitResult {
  static constexpr std::size_t kIndex = 42;
  int32_t id = 0;
  int32_t file_num = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  FileOutcome result;
  bool operator==(const ReadJobInitResult&) const = default;
};

struct FileBlockFromCM {
  static constexpr std::size_t kIndex = 43;
  int32_t id = 0;
  int32_t file_num = 0;
  // Never written or read: the message cannot carry it. Writing a record
  // whose block is not empty fails, so that no block is lost unnoticed.
  ByteVector block;
  bool compressed = false;
  int32_t conn_id = 0;
  bool operator==(const FileBlockFromCM&) const = default;
};

struct FileReadDone {
  static constexpr std::size_t kIndex = 44;
  int32_t id = 0;
  int32_t file_num = 0;
  int32_t conn_id = 0;
  bool operator==(const FileReadDone&) const = default;
};

struct FileReadError {
  static constexpr std::size_t kIndex = 45;
  int32_t id = 0;
  int32_t file_num = 0;
  std::string err;
  int32_t conn_id = 0;
  bool operator==(const FileReadError&) const = default;
};

struct FileDigestFromCM {
  static constexpr std::size_t kIndex = 46;
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t last_modified = 0;
  uint64_t file_size = 0;
  bool is_resume = false;
  int32_t conn_id = 0;
  bool operator==(const FileDigestFromCM&) const = default;
};

struct AllFilesResult {
  static constexpr std::size_t kIndex = 47;
  int32_t id = 0;
  int32_t conn_id = 0;
  std::string path;
  FileOutcome result;
  bool operator==(const AllFilesResult&) const = default;
};

struct CheckHwcodec {
  static constexpr std::size_t kIndex = 48;
  bool operator==(const CheckHwcodec&) const = default;
};

struct VideoConnCount {
  static constexpr std::size_t kIndex = 49;
  std::optional<uint64_t> value;
  bool operator==(const VideoConnCount&) const = default;
};

struct WaylandScreencastRestoreToken {
  static constexpr std::size_t kIndex = 50;
  std::tuple<std::string, std::string> value;
  bool operator==(const WaylandScreencastRestoreToken&) const = default;
};

struct HwCodecConfig {
  static constexpr std::size_t kIndex = 51;
  std::optional<std::string> value;
  bool operator==(const HwCodecConfig&) const = default;
};

// Reading also takes a JSON string as an element, meaning its UTF-8 bytes.
struct RemoveTrustedDevices {
  static constexpr std::size_t kIndex = 52;
  std::vector<ByteVector> value;
  bool operator==(const RemoveTrustedDevices&) const = default;
};

struct ClearTrustedDevices {
  static constexpr std::size_t kIndex = 53;
  bool operator==(const ClearTrustedDevices&) const = default;
};

struct InstallOption {
  static constexpr std::size_t kIndex = 54;
  std::optional<std::tuple<std::string, std::string>> value;
  bool operator==(const InstallOption&) const = default;
};

struct ControllingSessionCount {
  static constexpr std::size_t kIndex = 55;
  uint64_t value = 0;
  bool operator==(const ControllingSessionCount&) const = default;
};

// Absent asks for (the proxy setting, the "allow-websocket" option).
struct SocksWs {
  static constexpr std::size_t kIndex = 56;
  std::optional<std::tuple<std::optional<zyk_common::config::Socks5Server>, std::string>> value;
  bool operator==(const SocksWs&) const = default;
};

struct HasNoActiveConns {
  static constexpr std::size_t kIndex = 57;
  std::optional<bool> value;
  bool operator==(const HasNoActiveConns&) const = default;
};

struct Whiteboard {
  static constexpr std::size_t kIndex = 58;
  std::string text;  // carried unchanged
  CustomEvent event;
  bool operator==(const Whiteboard&) const = default;
};

struct ControlPermissionsRemoteModify {
  static constexpr std::size_t kIndex = 59;
  std::optional<bool> value;
  bool operator==(const ControlPermissionsRemoteModify&) const = default;
};

}  // namespace data

// The alternatives in wire-table order.
using Data = std::variant<
    data::Login, data::ChatMessage, data::SwitchPermission, data::SystemInfo, data::ClickTime,
    data::MouseMoveTime, data::Authorize, data::Close, data::UserSid, data::OnlineStatus, data::Config,
    data::Options, data::NatType, data::ConfirmedKey, data::RawMessage, data::Socks, data::FS, data::Test,
    data::SyncConfig, data::ClipboardFileEnabled, data::PrivacyModeState, data::TestRendezvousServer,
    data::Deployed, data::Keyboard, data::KeyboardResponse, data::Mouse, data::Control, data::Theme,
    data::Language, data::Empty, data::Disconnected, data::DataPortableService, data::SwitchSidesRequest,
    data::SwitchSidesUuid, data::SwitchSidesBack, data::UrlLink, data::VoiceCallIncoming,
    data::StartVoiceCall, data::VoiceCallResponse, data::CloseVoiceCall, data::FileTransferLog, data::CmErr,
    data::ReadJobInitResult, data::FileBlockFromCM, data::FileReadDone, data::FileReadError,
    data::FileDigestFromCM, data::AllFilesResult, data::CheckHwcodec, data::VideoConnCount,
    data::WaylandScreencastRestoreToken, data::HwCodecConfig, data::RemoveTrustedDevices,
    data::ClearTrustedDevices, data::InstallOption, data::ControllingSessionCount, data::SocksWs,
    data::HasNoActiveConns, data::Whiteboard, data::ControlPermissionsRemoteModify>;

inline constexpr std::size_t kDataVariantCount = 60;
static_assert(std::variant_size_v<Data> == kDataVariantCount);

// The position of the message's variant in the wire table.
std::size_t data_variant_index(const Data& message);
// The name ("t") of the variant at `index`; empty beyond the table.
std::string_view data_variant_name(std::size_t index);

// Writes the message as compact JSON, "t" first. Fails only when a text or
// map key is not UTF-8, which no receiver could read.
zyk::Result<std::string> write_data_message(const Data& message);

// Decodes the payload of one frame. Any fault gives no message; nothing is
// logged and nothing is kept between calls.
std::optional<Data> parse_data_message(std::string_view frame);
inline std::optional<Data> parse_data_message(std::span<const uint8_t> frame) {
  return parse_data_message(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

}  // namespace libpallorin::ipc
