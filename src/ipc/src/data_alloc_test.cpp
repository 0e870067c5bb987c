// Memory that decoding holds, measured with a counting global allocator
// (which is why this is a program of its own).

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <ipc/data.hpp>

namespace {

thread_local bool g_counting = false;
thread_local int64_t g_live = 0;
thread_local int64_t g_peak = 0;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (g_counting) {
    g_live += static_cast<int64_t>(malloc_usable_size(p));
    if (g_live > g_peak) g_peak = g_live;
  }
  return p;
}

void counted_free(void* p) {
  if (p != nullptr && g_counting) g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

// The most bytes held at once by the blocks allocated while `f` runs.
template <typename F>
int64_t peak_bytes_of(F f) {
  g_live = 0;
  g_peak = 0;
  g_counting = true;
  f();
  g_counting = false;
  return g_peak;
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace libpallorin::ipc {
namespace {

// A frame of about 1 MiB whose "c" holds `item` repeated, before "t".
std::string content_first(const std::string& open, const std::string& item, const std::string& close,
                          const std::string& tag) {
  std::string text = R"({"c":)" + open + item;
  while (text.size() < (std::size_t{1} << 20)) text += "," + item;
  return text + close + R"(,"t":")" + tag + R"("})";
}

// Content given before its tag is held until the tag is read; whatever its
// shape, that costs at most 4 bytes per byte of the frame (and a page of
// rounding). Close takes no content, so each frame yields no message once
// the tag is read, and nothing else is held.
TEST(IpcDataMemory, ContentBeforeTagHoldsAtMostFourBytesPerFrameByte) {
  struct Case {
    const char* name;
    std::string frame;
  };
  const Case cases[] = {
      {"zeros", content_first("[", "0", "]", "Close")},
      {"empty arrays", content_first("[", "[]", "]", "Close")},
      {"empty objects", content_first("[", "{}", "]", "Close")},
      {"empty keys", content_first("{", R"("":0)", "}", "Close")},
      {"nested", content_first("[", R"([{"":[0]}])", "]", "Close")},
      {"deep", content_first("[", std::string(100, '[') + std::string(100, ']'), "]", "Close")},
      {"empty strings", content_first("[", R"("")", "]", "Close")},
      {"escapes", content_first("[", R"("\n")", "]", "Close")},
      {"one long string", content_first("", R"(")" + std::string(1 << 20, 'x') + R"(")", "", "Close")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Data> message;
    int64_t peak = peak_bytes_of([&] { message = parse_data_message(c.frame); });
    EXPECT_FALSE(message.has_value());
    EXPECT_LE(peak, static_cast<int64_t>(4 * c.frame.size() + 4096))
        << "frame of " << c.frame.size() << " bytes";
  }
}

// The same content read after its tag is read in one pass, building nothing
// but the result.
TEST(IpcDataMemory, ContentAfterTagIsNotBuffered) {
  std::string zeros = "[0";
  while (zeros.size() < (std::size_t{1} << 20)) zeros += ",0";
  zeros += "]";
  std::string frame = R"({"t":"Close","x":)" + zeros + "}";
  std::optional<Data> message;
  int64_t skipped = peak_bytes_of([&] { message = parse_data_message(frame); });
  EXPECT_TRUE(message.has_value());
  EXPECT_LE(skipped, 1024);
}

}  // namespace
}  // namespace libpallorin::ipc
