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

/* Debug lines of calls (secret arguments by size only) on stderr, also kept
   in memory for standin_debug_log. */
void standin_set_logging(int enabled);
/* The debug lines kept since the last reset, joined by "\n"; copies as
   standin_call_log does. */
size_t standin_debug_log(char* buf, size_t cap);

/* Applies a scenario given as JSON Lines text. Answers 0, or -1 when a line
   is bad: then nothing of the text applies and err (cap bytes, may be null)
   holds the error with its line number. */
int standin_load_scenario(const char* jsonl, char* err, size_t cap);

/* Forgets the option stores and reads them again from the state file, as a
   new start of the stand-in would. Answers 0, or -1 with the error line in
   err (the file is then left untouched and the stores stay empty). */
int standin_reload(char* err, size_t cap);

/* Registers a remote-desktop session (text form) to a peer, as
   session_add_sync would; for tests of the calling contract that use a
   session without a window. Answers 0, or -1 for a bad session text. */
int standin_add_session(const char* session_text, const char* peer);

/* Manual mode: one step announces the connection-manager clients that
   arrive, posts every session's waiting stream items and the entries of its
   peer's script due now, and the next frame notice of each display whose
   last frame was handed back. Events that answer a call do not wait for it.
   Answers the count of items posted. */
size_t standin_step(void);
/* The peer of connection-manager client `id` ends the connection:
   "on_client_remove" with close "false", the client staying listed as
   disconnected. Answers 0, or -1 when no connected client has that id. */
int standin_cm_end(int64_t id);
/* The simulated clock, in milliseconds since 1970 (mouse and click times).
   In timed mode on virtual time, moving it runs the steps due (below). */
void standin_set_clock(int64_t ms);

/* Timed mode: the simulation steps by itself, fps steps a second (1 to 240);
   fps 0 returns to manual mode. On virtual time (virtual_time 1) nothing
   runs by itself: each standin_set_clock runs the steps due since the mode
   was set, at most one second's worth (a longer jump drops the rest). On
   real time a thread of the stand-in steps, and the clock follows the
   system clock. A session whose frame rate was set (session_set_custom_fps)
   gets a display's next frame no sooner than one period after the last.
   $CORE_STANDIN_FPS selects real-time timed mode at load and after reset.
   Answers 0, or -1 (nothing changed) for an fps outside 0..240. */
int standin_set_fps(int fps, int virtual_time);

/* Posts an event text as it is (bad texts included) on every global event
   stream, or on the stream of one session (text form). Answers 0, or -1 when
   the session is unknown or has no stream yet. */
int standin_inject_global(const char* event_text);
int standin_inject_session(const char* session_text, const char* event_text);

/* JSON arrays: the input that sessions received and the local actions
   taken ({"op", ...}: cursor moves, chat, main_hide_dock, administrator
   prompts with their "answer"), and the texture handles registered
   ({"session", "display", "ptr", "gpu"}). Copied as above. */
size_t standin_input_log(char* buf, size_t cap);
size_t standin_textures(char* buf, size_t cap);
/* session_next_rgba calls for a display without an announced frame. */
uint64_t standin_handshake_violations(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

// Reads one of the texts above whole (standin_call_log, standin_debug_log,
// standin_input_log, standin_textures). A record can grow between asking for
// its length and copying it, since the core's worker and the window keep
// calling, so the copy is made again until it holds all of it.
inline std::string standin_read_text(size_t (*read)(char*, size_t)) {
  std::string text;
  size_t want = read(nullptr, 0);
  for (;;) {
    text.assign(want + 1, '\0');
    const size_t got = read(text.data(), text.size());
    if (got <= want) {
      text.resize(got);
      return text;
    }
    want = got;
  }
}
#endif
