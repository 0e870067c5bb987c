/*
 * Sets up a window's platform object and copies Qt and C++ values into wire structures made by
 * looked-up allocators. The api2wire functions call the allocator pointers without a test, so
 * resolveAllocators must first have succeeded for the kinds they need.
 */
#include "bridge/pallorin_platform.hpp"

#include <cstring>

#include "utf8.hpp"

namespace bridge {

// The window is claimed first, so a second bridge is refused before any symbol is looked up. The
// post function is handed over before the caller receives the object.
Outcome<std::unique_ptr<PallorinPlatform>> PallorinPlatform::create(WindowRuntime& runtime,
                                                                    SymbolLookup lookup) {
  if (!runtime.claimBridge()) {
    return BridgeError::bridge(QStringLiteral("BRIDGE_EXISTS"),
                               QStringLiteral("a bridge object was already made in this window"));
  }
  std::unique_ptr<PallorinPlatform> p(new PallorinPlatform(runtime, std::move(lookup)));
  auto store = p->wire_.get<store_ui_post_cobject_t>(WireSymbol::store_ui_post_cobject);
  if (!store) return store.error();
  store.value()(&postCObject);
  return p;
}

// Each allocator is looked up once and then kept. The first failed lookup ends the call, but
// pointers found before it stay set.
Outcome<void> PallorinPlatform::resolveAllocators(unsigned mask) {
  if ((mask & kAllocU8) && newU8_ == nullptr) {
    auto f = wire_.get<new_uint_8_list_0_t>(WireSymbol::new_uint_8_list_0);
    if (!f) return f.error();
    newU8_ = f.value();
  }
  if ((mask & kAllocI32) && newI32_ == nullptr) {
    auto f = wire_.get<new_int_32_list_0_t>(WireSymbol::new_int_32_list_0);
    if (!f) return f.error();
    newI32_ = f.value();
  }
  if ((mask & kAllocStringList) && newStringList_ == nullptr) {
    auto f = wire_.get<new_StringList_0_t>(WireSymbol::new_StringList_0);
    if (!f) return f.error();
    newStringList_ = f.value();
  }
  return {};
}

wire_uint_8_list* PallorinPlatform::api2wire_uint_8_list(std::span<const uint8_t> bytes) {
  wire_uint_8_list* w = newU8_(static_cast<int32_t>(bytes.size()));
  // An empty span may have a null data pointer, so the copy is skipped; the allocator is still
  // called with length 0.
  if (w != nullptr && !bytes.empty()) std::memcpy(w->ptr, bytes.data(), bytes.size());
  return w;
}

// The encoded size is measured first so the text can be written straight into the wire buffer; "é"
// needs 2 bytes, not 1.
wire_uint_8_list* PallorinPlatform::api2wire_String(const QString& text) {
  const std::size_t n = utf8::encodedSize(text);
  wire_uint_8_list* w = newU8_(static_cast<int32_t>(n));
  if (w != nullptr && n > 0) utf8::encode(text, w->ptr);
  return w;
}

// Absent text is a null pointer, while present but empty text is an allocated list of length 0.
wire_uint_8_list* PallorinPlatform::api2wire_opt_String(const std::optional<QString>& text) {
  return text ? api2wire_String(*text) : nullptr;
}

wire_uint_8_list* PallorinPlatform::api2wire_Uuid(const SessionId& id) {
  return api2wire_uint_8_list(id.bytes());
}

// Needs both the string list and the byte allocator, since each element is a byte list of its own.
wire_StringList* PallorinPlatform::api2wire_StringList(const QStringList& texts) {
  wire_StringList* w = newStringList_(static_cast<int32_t>(texts.size()));
  if (w == nullptr) return nullptr;
  for (qsizetype i = 0; i < texts.size(); ++i) w->ptr[i] = api2wire_String(texts[i]);
  return w;
}

wire_int_32_list* PallorinPlatform::api2wire_int_32_list(const std::vector<int32_t>& values) {
  wire_int_32_list* w = newI32_(static_cast<int32_t>(values.size()));
  if (w != nullptr && !values.empty()) {
    // The allocator takes a count of elements but memcpy takes bytes: 3 values mean 12 bytes.
    std::memcpy(w->ptr, values.data(), values.size() * sizeof(int32_t));
  }
  return w;
}

}  // namespace bridge
