// IPC message JSON: our writer and reader against nlohmann-json on the same
// texts, linearity of large and hostile inputs, and the cost of "c" before
// "t". Allocation counts and peak bytes come from the replaced operator new
// (counting_new.cpp).
//
// Pairs (ratio = ours / baseline time):
//   Encode/X, Decode/X         small messages; baseline nlohmann dump()/parse()
//   ContentFirst/X             "c"-first decode; baseline our "t"-first decode
//   ContentFirstLarge/X        a 16 MiB "c"-first frame; baseline the same bytes
//                              read with "t" first (or skipped, for Close)
//   Linear/X                   one input of 8 units; baseline 8 inputs of 1 unit
//   WhiteboardWrite            a Cursor event written; baseline nlohmann dump()
//                              of an equal ordered object
//   WhiteboardRead             the strict event reader; baseline nlohmann
//                              parse() of the same text

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ipc/data.hpp>
#include <ipc/whiteboard.hpp>

#include "counting_new.hpp"

namespace {

// glibc gives blocks from 32 MiB up straight back to the system on free, and
// starts with a much lower threshold, so without this the large cases would
// measure the page faults of fresh memory on every run instead of the codec.
// Both sides of every pair run under the same setting.
const bool kHeapKept = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

namespace ipc = libpallorin::ipc;
namespace d = libpallorin::ipc::data;

ipc::Data small_message(const std::string& name) {
  if (name == "Close") return d::Close{};
  if (name == "MouseMoveTo") return d::Mouse{ipc::mouse::MoveTo{{1280, -720}}};
  if (name == "KeyboardKeyClick") return d::Keyboard{ipc::keyboard::KeyClick{input::Key::layout(U'a')}};
  if (name == "SwitchSidesUuid") {
    return d::SwitchSidesUuid{"6f9619ff-8b86-d011-b42d-00cf4fc964ff", "key",
                              ipc::SwitchSidesUuidAction::Check, std::nullopt};
  }
  if (name == "WhiteboardCursor")
    return d::Whiteboard{"w", ipc::whiteboard::Cursor{12.5f, -3.25f, 0xff00ff00, 1, "x"}};
  if (name == "Theme") return d::Theme{"dark"};
  if (name == "ClickTime") return d::ClickTime{1718000000123};
  if (name == "OnlineStatus") return d::OnlineStatus{std::tuple<int64_t, bool>{1, true}};
  if (name == "SwitchPermission") return d::SwitchPermission{"clipboard", true};
  if (name == "Options") {
    return d::Options{std::map<std::string, std::string>{
        {"allow-websocket", "Y"}, {"enable-hwcodec", "N"}, {"custom-rendezvous-server", "rs.example"}}};
  }
  d::Login login;
  login.id = 3;
  login.peer_id = "123456789";
  login.name = "Front Desk";
  login.avatar = "";
  login.authorized = true;
  login.keyboard = true;
  login.clipboard = true;
  return login;
}

std::string text_of(const ipc::Data& message) { return ipc::write_data_message(message).value(); }

// The same message with "c" moved before "t".
std::string content_first(const std::string& text) {
  auto j = nlohmann::ordered_json::parse(text);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["c"] = j["c"];
  out["t"] = j["t"];
  return out.dump();
}

void Ours_Encode(benchmark::State& state, const char* name) {
  ipc::Data message = small_message(name);
  for (auto _ : state) {
    auto text = ipc::write_data_message(message);
    benchmark::DoNotOptimize(text);
  }
}

void Baseline_Encode(benchmark::State& state, const char* name) {
  nlohmann::json value = nlohmann::json::parse(text_of(small_message(name)));
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
}

// Decodes `text` in the loop; reports the allocations of one decode beside
// those of copying its result (what the result holds), and the most bytes
// that one decode holds at once, also per byte of the frame.
void decode_loop(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto message = ipc::parse_data_message(text);
    benchmark::DoNotOptimize(message);
  }
  int64_t held_before = live_bytes();
  reset_peak_bytes();
  uint64_t before = allocation_count();
  auto message = ipc::parse_data_message(text);
  uint64_t decode = allocation_count() - before;
  auto peak = static_cast<double>(peak_bytes() - held_before);
  state.counters["peak_bytes"] = peak;
  state.counters["peak_per_byte"] = peak / static_cast<double>(text.size());
  before = allocation_count();
  auto copy = message;
  uint64_t held = allocation_count() - before;
  benchmark::DoNotOptimize(copy);
  state.counters["allocs"] = static_cast<double>(decode);
  state.counters["result_allocs"] = static_cast<double>(held);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Ours_Decode(benchmark::State& state, const char* name) {
  decode_loop(state, text_of(small_message(name)));
}

void Baseline_Decode(benchmark::State& state, const char* name) {
  std::string text = text_of(small_message(name));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}

#define SMALL_PAIR(kind, name)                 \
  BENCHMARK_CAPTURE(Ours_##kind, name, #name); \
  BENCHMARK_CAPTURE(Baseline_##kind, name, #name)

SMALL_PAIR(Encode, MouseMoveTo);
SMALL_PAIR(Encode, KeyboardKeyClick);
SMALL_PAIR(Encode, SwitchSidesUuid);
SMALL_PAIR(Encode, WhiteboardCursor);
SMALL_PAIR(Decode, MouseMoveTo);
SMALL_PAIR(Decode, KeyboardKeyClick);
SMALL_PAIR(Decode, SwitchSidesUuid);
SMALL_PAIR(Decode, WhiteboardCursor);
SMALL_PAIR(Encode, Close);
SMALL_PAIR(Encode, Theme);
SMALL_PAIR(Encode, ClickTime);
SMALL_PAIR(Encode, OnlineStatus);
SMALL_PAIR(Encode, SwitchPermission);
SMALL_PAIR(Encode, Login);
SMALL_PAIR(Encode, Options);
SMALL_PAIR(Decode, Close);
SMALL_PAIR(Decode, Theme);
SMALL_PAIR(Decode, ClickTime);
SMALL_PAIR(Decode, OnlineStatus);
SMALL_PAIR(Decode, SwitchPermission);
SMALL_PAIR(Decode, Login);
SMALL_PAIR(Decode, Options);

void Ours_ContentFirst(benchmark::State& state, const char* name) {
  decode_loop(state, content_first(text_of(small_message(name))));
}

void Baseline_ContentFirst(benchmark::State& state, const char* name) {
  decode_loop(state, text_of(small_message(name)));
}

SMALL_PAIR(ContentFirst, Login);
SMALL_PAIR(ContentFirst, Options);
SMALL_PAIR(ContentFirst, OnlineStatus);

// ---- Large byte arrays ----

d::RawMessage random_raw(std::size_t bytes) {
  std::mt19937 rng(1);
  d::RawMessage raw;
  raw.value.resize(bytes);
  for (auto& b : raw.value) b = static_cast<uint8_t>(rng());
  return raw;
}

void RawEncode(benchmark::State& state) {
  ipc::Data message = random_raw(static_cast<std::size_t>(state.range(0)));
  std::size_t size = text_of(message).size();
  for (auto _ : state) {
    auto text = ipc::write_data_message(message);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(RawEncode)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void RawDecode(benchmark::State& state) {
  std::string text = text_of(random_raw(static_cast<std::size_t>(state.range(0))));
  decode_loop(state, text);
}
BENCHMARK(RawDecode)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// ---- "c" before "t" in a large frame ----

// A frame of exactly 16 MiB: `head`, then an array of zeros, then `tail`.
std::string zeros_frame(const std::string& head, const std::string& tail) {
  std::size_t room = (std::size_t{16} << 20) - head.size() - tail.size();
  std::string text = head + "[0";
  while (text.size() + 3 <= head.size() + room) text += ",0";
  text.append(head.size() + room - text.size(), ']');  // one, or a space and one
  if (text.back() == ']' && text[text.size() - 2] == ']') text[text.size() - 2] = ' ';
  return text + tail;
}

// Close takes no content, so the "c"-first frame yields no message once its
// tag is read; the baseline passes over the same array as an unknown key.
void Ours_ContentFirstLarge(benchmark::State& state, const char* name) {
  std::string tag = std::string(R"("t":")") + name + "\"";
  decode_loop(state, zeros_frame(R"({"c":)", "," + tag + "}"));
}

void Baseline_ContentFirstLarge(benchmark::State& state, const char* name) {
  std::string tag = std::string(R"("t":")") + name + "\"";
  std::string key = std::string(name) == "Close" ? R"("x":)" : R"("c":)";
  decode_loop(state, zeros_frame("{" + tag + "," + key, "}"));
}

BENCHMARK_CAPTURE(Ours_ContentFirstLarge, Close16MiB, "Close")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Baseline_ContentFirstLarge, Close16MiB, "Close")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_ContentFirstLarge, RawMessage16MiB, "RawMessage")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Baseline_ContentFirstLarge, RawMessage16MiB, "RawMessage")->Unit(benchmark::kMillisecond);

// ---- Linearity: one input of 8 units against 8 inputs of one unit ----

template <typename Make>
void eight_units(benchmark::State& state, Make make, bool whole) {
  std::vector<std::string> texts;
  if (whole) {
    texts.push_back(make(8));
  } else {
    texts.assign(8, make(1));
  }
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto message = ipc::parse_data_message(text);
      benchmark::DoNotOptimize(message);
    }
  }
}

// A unit: 1 MiB of random bytes.
std::string raw_unit(std::size_t units) { return text_of(random_raw(units << 20)); }
// A unit: 2 MiB of "[" in the value of a skipped key (the text is truncated).
std::string deep_unit(std::size_t units) { return R"({"t":"Close","x":)" + std::string(units << 21, '['); }
// A unit: 12,500 unknown keys before the tag.
std::string keys_unit(std::size_t units) {
  std::string text = "{";
  for (std::size_t i = 0; i < units * 12500; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  return text + R"("t":"Close"})";
}
// A unit: 128 KiB of escapes in a text.
std::string escapes_unit(std::size_t units) {
  std::string body;
  while (body.size() < (units << 17)) body += R"(\n\"\u00e9\\\ud83d\ude00)";
  return R"({"t":"Theme","c":")" + body + R"("})";
}

void Ours_Linear(benchmark::State& state, std::string (*make)(std::size_t)) {
  eight_units(state, make, true);
}
void Baseline_Linear(benchmark::State& state, std::string (*make)(std::size_t)) {
  eight_units(state, make, false);
}

BENCHMARK_CAPTURE(Ours_Linear, RawMessage8MiB, raw_unit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Baseline_Linear, RawMessage8MiB, raw_unit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Linear, SkippedBrackets16MiB, deep_unit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Baseline_Linear, SkippedBrackets16MiB, deep_unit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Linear, UnknownKeys100000, keys_unit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Baseline_Linear, UnknownKeys100000, keys_unit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours_Linear, Escapes1MiB, escapes_unit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Baseline_Linear, Escapes1MiB, escapes_unit)->Unit(benchmark::kMillisecond);

void RawEncodeLinear(benchmark::State& state, bool whole) {
  std::vector<ipc::Data> messages;
  if (whole) {
    messages.push_back(random_raw(8 << 20));
  } else {
    messages.assign(8, random_raw(1 << 20));
  }
  for (auto _ : state) {
    for (const auto& m : messages) {
      auto text = ipc::write_data_message(m);
      benchmark::DoNotOptimize(text);
    }
  }
}
void Ours_LinearEncode(benchmark::State& state) { RawEncodeLinear(state, true); }
void Baseline_LinearEncode(benchmark::State& state) { RawEncodeLinear(state, false); }
BENCHMARK(Ours_LinearEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_LinearEncode)->Unit(benchmark::kMillisecond);

// A WriteBlock of `state.range(0)` random bytes: our writer and reader against
// nlohmann's dump() and parse() of the same text.
ipc::Data write_block(std::size_t size) {
  std::mt19937 rng(5);
  ipc::fs::WriteBlock block{1, 2, {}, false};
  block.data.resize(size);
  for (auto& b : block.data) b = static_cast<uint8_t>(rng());
  return d::FS{std::move(block)};
}

void Ours_EncodeWriteBlock(benchmark::State& state) {
  ipc::Data message = write_block(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = text_of(message).size();
  for (auto _ : state) {
    auto text = ipc::write_data_message(message);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
void Baseline_EncodeWriteBlock(benchmark::State& state) {
  nlohmann::json value =
      nlohmann::json::parse(text_of(write_block(static_cast<std::size_t>(state.range(0)))));
  std::size_t bytes = value.dump().size();
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
void Ours_DecodeWriteBlock(benchmark::State& state) {
  std::string text = text_of(write_block(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto message = ipc::parse_data_message(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void Baseline_DecodeWriteBlock(benchmark::State& state) {
  std::string text = text_of(write_block(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Ours_EncodeWriteBlock)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_EncodeWriteBlock)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_DecodeWriteBlock)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_DecodeWriteBlock)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

const libpallorin::ipc::CustomEvent kCursorEvent =
    libpallorin::ipc::whiteboard::Cursor{812.5f, -3.25f, 0xFF3366CCu, 1, "Front \xc3\xa9"};

void Ours_WhiteboardWrite(benchmark::State& state) {
  for (auto _ : state) {
    zyk_common::ipc_json::Writer w;
    libpallorin::ipc::write_custom_event(w, kCursorEvent);
    auto text = std::move(w).finish();
    benchmark::DoNotOptimize(text);
  }
}

void Baseline_WhiteboardWrite(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::ordered_json c;
    c["t"] = "Cursor";
    c["x"] = 812.5f;
    c["y"] = -3.25f;
    c["argb"] = 0xFF3366CCu;
    c["btns"] = 1;
    c["text"] = "Front \xc3\xa9";
    nlohmann::ordered_json event;
    event["t"] = "Cursor";
    event["c"] = std::move(c);
    std::string text = event.dump();
    benchmark::DoNotOptimize(text);
  }
}

std::string cursor_event_text() {
  zyk_common::ipc_json::Writer w;
  libpallorin::ipc::write_custom_event(w, kCursorEvent);
  return std::move(w).finish().value();
}

void Ours_WhiteboardRead(benchmark::State& state) {
  const std::string text = cursor_event_text();
  for (auto _ : state) {
    zyk_common::ipc_json::Reader r(text);
    libpallorin::ipc::CustomEvent event;
    bool ok = libpallorin::ipc::custom_event_from_json(r, event);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(event);
  }
}

void Baseline_WhiteboardRead(benchmark::State& state) {
  const std::string text = cursor_event_text();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
}

BENCHMARK(Ours_WhiteboardWrite);
BENCHMARK(Baseline_WhiteboardWrite);
BENCHMARK(Ours_WhiteboardRead);
BENCHMARK(Baseline_WhiteboardRead);

}  // namespace
