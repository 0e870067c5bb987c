#include <zyk_common/ipc_json/codecs.hpp>

#include <algorithm>

namespace zyk_common::ipc_json {

namespace {

// An upper bound of the elements of the byte array that starts the text: its
// elements are plain numbers, so the first "]" closes it and the commas
// before it separate them. (For text that is not a byte array the bound may
// be off; it only sizes a reservation, never more than the text's length.)
std::size_t byte_array_bound(std::string_view rest) {
  std::size_t close = rest.find(']');
  std::string_view body = rest.substr(0, close);
  return static_cast<std::size_t>(std::count(body.begin(), body.end(), ',')) + 1;
}

}  // namespace

bool ByteArray::read(Reader& r, value_type& v) {
  if (!r.begin_array()) return false;
  v.clear();
  v.reserve(byte_array_bound(r.remaining()));
  Seq seq;
  Number n;
  for (;;) {
    Step step = r.next_element(seq);
    if (step == Step::End) return true;
    uint8_t b;
    if (step == Step::Fail || !r.read_number(n) || !integer_from_number(n, b)) return false;
    v.push_back(b);
  }
}

bool ByteArray::read(const BufferedContent& n, value_type& v) {
  if (!n.is_array()) return false;
  v.clear();
  v.reserve(n.size());
  for (BufferedContent e : n.elements()) {
    uint8_t b;
    if (!integer_from_content(e, b)) return false;
    v.push_back(b);
  }
  return true;
}

bool ByteArrayOrText::read(Reader& r, value_type& v) {
  if (r.peek() == '"') {
    std::string_view text;
    if (!r.read_string_view(text)) return false;
    v.assign(text.begin(), text.end());
    return true;
  }
  return ByteArray::read(r, v);
}

bool ByteArrayOrText::read(const BufferedContent& n, value_type& v) {
  if (n.kind() == BufferedContent::Kind::String) {
    std::string scratch;
    std::string_view text = n.text(scratch);
    v.assign(text.begin(), text.end());
    return true;
  }
  return ByteArray::read(n, v);
}

}  // namespace zyk_common::ipc_json
