#include "state.hpp"

#include <cstring>
#include <string_view>

namespace standin {

State& state() {
  static auto* s = new State;
  return *s;
}

bool override_for(const OpInfo& op, Override& out) {
  State& s = state();
  std::lock_guard lock(s.m);
  if (!s.has_overrides) return false;
  if (auto it = s.faults.find(std::string_view(op.name)); it != s.faults.end()) out.fault = it->second;
  if (auto it = s.replies.find(std::string_view(op.name)); it != s.replies.end()) out.reply = it->second;
  if (auto it = s.scripts.find(std::string_view(op.name)); it != s.scripts.end()) out.script = it->second;
  return true;
}

Frame* find_frame(const uint8_t* uuid_or_null, const char* text, int32_t display) {
  State& s = state();
  for (std::size_t i = 0; i < s.frame_count; ++i) {
    Frame& f = s.frames[i];
    if (f.display != display) continue;
    if (text != nullptr && std::strcmp(f.text, text) == 0) return &f;
    if (uuid_or_null != nullptr) {
      // Compare the 16 bytes against the frame's text form.
      static constexpr char kHex[] = "0123456789abcdef";
      char t[37];
      int pos = 0;
      for (int b = 0; b < 16; ++b) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) t[pos++] = '-';
        t[pos++] = kHex[uuid_or_null[b] >> 4];
        t[pos++] = kHex[uuid_or_null[b] & 15];
      }
      t[36] = '\0';
      if (std::strcmp(f.text, t) == 0) return &f;
    }
  }
  return nullptr;
}

}  // namespace standin
