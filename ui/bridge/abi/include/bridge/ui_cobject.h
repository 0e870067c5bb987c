/* The tagged value record in which the native core returns sync results and
   posts replies. Shared by the interface and the stand-in core; the layout
   is ours (the reply lists and kinds are the contract).

   Kinds: 0 null, 1 bool (b, non-zero is true), 2 int32, 3 int64, 4 double,
   5 NUL-terminated UTF-8 text, 6 list of item pointers, 7 typed data copied
   by the receiver, 8 typed data that stays the sender's memory until the
   receiver calls release(count, peer) exactly once.
   Typed element kinds: UI_ELEM_UINT8 (2) and UI_ELEM_INT32 (6) only. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  UI_KIND_NULL = 0,
  UI_KIND_BOOL = 1,
  UI_KIND_INT32 = 2,
  UI_KIND_INT64 = 3,
  UI_KIND_DOUBLE = 4,
  UI_KIND_TEXT = 5,
  UI_KIND_LIST = 6,
  UI_KIND_TYPED = 7,
  UI_KIND_EXTERNAL = 8
};

enum { UI_ELEM_UINT8 = 2, UI_ELEM_INT32 = 6 };

typedef struct UiCObject UiCObject;
struct UiCObject {
  int32_t kind; /* 0..8 */
  union {
    uint8_t b;
    int32_t i32;
    int64_t i64;
    double f64;       /* 1..4 */
    const char* text; /* 5 */
    struct {
      intptr_t count;
      UiCObject** items;
    } list; /* 6 */
    struct {
      int32_t elem;
      intptr_t count;
      void* data;
    } typed; /* 7 */
    struct {
      int32_t elem;
      intptr_t count;
      void* data;
      void* peer;
      void (*release)(intptr_t count, void* peer);
    } external; /* 8 */
  } v;
};

/* A sync result: kind 6 with two items, [data, ok flag]. */
typedef UiCObject* WireSyncReturn;

#ifdef __cplusplus
}
#endif
