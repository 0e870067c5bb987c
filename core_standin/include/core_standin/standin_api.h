/* The test API of the stand-in core (libcore_standin.so). Tests and tools
   reach these functions by name, like the core's own symbols. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Faults that an operation can be told to show (standin_set_fault). */
enum {
  STANDIN_FAULT_NONE = 0,
  STANDIN_FAULT_ERROR_REPLY = 1,     /* async: [1, "STANDIN_FAULT", …]; sync: false flag + text */
  STANDIN_FAULT_WRONG_KIND = 2,      /* async: data of a kind the result form refuses; sync: not a list */
  STANDIN_FAULT_FALSE_FLAG = 3,      /* sync: [7, false] (false flag, non-text data) */
  STANDIN_FAULT_SECOND_REPLY = 4,    /* async: the reply, then [0, null] again */
  STANDIN_FAULT_ITEMS_AFTER_END = 5, /* stream: [2], then one more item */
  STANDIN_FAULT_NULL_RESULT = 6      /* sync: a null WireSyncReturn */
};

/* Waits for the worker, then forgets every call, count, reply, fault and frame. */
void standin_reset(void);
/* Whether calls and posts are recorded (on by default). */
void standin_set_call_log(int enabled);
/* The record of raw wire facts as a JSON array; copies at most cap bytes
   (NUL-terminated when it fits) and answers the full length. */
size_t standin_call_log(char* buf, size_t cap);

uint64_t standin_allocations(void);    /* calls of the three allocators */
uint64_t standin_sync_frees(void);     /* calls of free_WireSyncReturn */
uint64_t standin_releases(void);       /* kind-8 release calls */
uint64_t standin_live_externals(void); /* kind-8 values handed out and not yet released */

/* Scripted answers, in the value notation: null, bool, integer, double, text,
   list, {"i64": n}, {"u8": [...]}, {"i32s": [...]}, {"ext_u8": [...]},
   {"ext_i32": [...]}, {"raw_text": "hex"}, {"kind": n}.
   raw 0: json is the data ([0, data] / [data, true]); raw 1: json is the
   whole posted reply or sync result. Answers 0, or -1 for bad input. */
int standin_set_reply(const char* op, const char* json, int raw);
/* Replies posted in order when the stream operation is listened to. */
int standin_script_stream(const char* op, const char* json_replies);
int standin_set_fault(const char* op, int fault);
/* Queues one reply (value notation) to a port; the worker posts in order. */
int standin_post(int64_t port, const char* json_reply);
/* Blocks until the worker has posted everything queued. */
void standin_wait_idle(void);

/* Makes a frame of the byte count for the session (text form) and display;
   session_get_rgba then answers its address, which this returns. A frame set
   again for the same session and display replaces (and frees) the earlier
   one; room is kept for 16 frames. */
const uint8_t* standin_set_frame(const char* session_text, int32_t display, int64_t bytes);

/* Debug lines of calls (secret arguments by size only) on stderr. */
void standin_set_logging(int enabled);

#ifdef __cplusplus
}
#endif
