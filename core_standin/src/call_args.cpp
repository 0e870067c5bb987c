/*
 * Copies the arguments of one wire call into owned ArgValue slots, in the order the methods are
 * called, and releases each wire buffer once it is read. A caller must not touch a pointer after
 * handing it over.
 */
#include <cstdlib>
#include <cstring>

#include "runtime_symbols.hpp"
#include "standin_runtime.hpp"

namespace standin {

ArgValue& CallArgs::next(Form f) {
  // One argument beyond kMax ends the process instead of writing past the array.
  if (n_ == kMax) std::abort();
  ArgValue& v = args_[n_++];
  v.form = f;
  return v;
}

void CallArgs::text(wire_uint_8_list* w) {
  ArgValue& v = next(Form::Text);
  v.null = w == nullptr;
  if (w) {
    v.count = w->len;
    v.text.assign(reinterpret_cast<const char*>(w->ptr), static_cast<std::size_t>(w->len));
  }
  free_u8(w);
}

void CallArgs::opt_text(wire_uint_8_list* w) {
  text(w);
  // text() has already advanced n_, so the slot it filled is n_ - 1.
  args_[n_ - 1].form = Form::OptText;
}

void CallArgs::session_id(wire_uint_8_list* w) {
  ArgValue& v = next(Form::Uuid);
  v.null = w == nullptr;
  if (w) {
    v.count = w->len;
    // An id of another length copies nothing and shows only in count.
    if (w->len == 16) std::memcpy(v.uuid.data(), w->ptr, 16);
  }
  free_u8(w);
}

void CallArgs::text_list(wire_StringList* w) {
  ArgValue& v = next(Form::TextList);
  v.null = w == nullptr;
  if (!w) return;
  v.count = w->len;
  for (int32_t i = 0; i < w->len; ++i) {
    wire_uint_8_list* t = w->ptr[i];
    // A null element becomes an empty text, so positions still match the wire list.
    v.texts.emplace_back(
        t ? std::string(reinterpret_cast<const char*>(t->ptr), static_cast<std::size_t>(t->len))
          : std::string());
    free_u8(t);
  }
  std::free(w);
}

void CallArgs::int32_list(wire_int_32_list* w) {
  ArgValue& v = next(Form::Int32Array);
  v.null = w == nullptr;
  if (!w) return;
  v.count = w->len;
  v.ints.assign(w->ptr, w->ptr + w->len);
  std::free(w);
}

void CallArgs::boolean(bool b) { next(Form::Bool).b = b; }
void CallArgs::int32(int32_t i) { next(Form::Int32).num = i; }
void CallArgs::uint32(uint32_t u) { next(Form::Uint32).unum = u; }
void CallArgs::usize(uintptr_t u) { next(Form::Usize).unum = u; }

}  // namespace standin
