#include <zyk_common/ipc_json/buffered_content.hpp>

#include <cmath>
#include <iterator>
#include <vector>

namespace zyk_common::ipc_json {

namespace {

// Children of the open containers are gathered on one stack per parse and
// moved into a vector of exactly their number when their container closes:
// no container holds spare capacity, and small records cost one allocation
// per vector instead of a series of regrowths.
class TreeBuilder {
 public:
  explicit TreeBuilder(Reader& r) : r_(r) {
    nodes_.reserve(kInitialStack);
    keys_.reserve(kInitialStack);
  }

  // Recursion is bounded by the nesting budget (at most 127 open levels).
  bool parse(BufferedContent& out) {
    using Kind = BufferedContent::Kind;
    switch (r_.peek()) {
      case '{': {
        if (!r_.begin_object()) return false;
        out.kind = Kind::Object;
        std::size_t base = nodes_.size();
        std::size_t key_base = keys_.size();
        Seq seq;
        std::string_view key;
        for (;;) {
          Step step = r_.next_member(seq, key);
          if (step == Step::Fail) return false;
          if (step == Step::End) break;
          keys_.emplace_back(key);
          BufferedContent child;
          if (!parse(child)) return false;
          nodes_.push_back(std::move(child));
        }
        take_children(base, out);
        out.keys.reserve(out.elements.size());
        auto first = keys_.begin() + static_cast<std::ptrdiff_t>(key_base);
        out.keys.assign(std::make_move_iterator(first), std::make_move_iterator(keys_.end()));
        keys_.erase(first, keys_.end());
        return true;
      }
      case '[': {
        if (!r_.begin_array()) return false;
        out.kind = Kind::Array;
        std::size_t base = nodes_.size();
        Seq seq;
        for (;;) {
          Step step = r_.next_element(seq);
          if (step == Step::Fail) return false;
          if (step == Step::End) break;
          BufferedContent child;
          if (!parse(child)) return false;
          nodes_.push_back(std::move(child));
        }
        take_children(base, out);
        return true;
      }
      case '"':
        out.kind = Kind::String;
        return r_.read_string(out.text);
      case 't':
      case 'f':
        out.kind = Kind::Bool;
        return r_.read_bool(out.boolean);
      case 'n':
        out.kind = Kind::Null;
        return r_.read_null();
      default: {
        Number n;
        if (!r_.read_number(n)) return false;
        if (n.is_unsigned()) {
          out.kind = Kind::Unsigned;
          out.unsigned_value = n.magnitude;
        } else if (n.is_negative_integer()) {
          out.kind = Kind::Negative;
          out.negative_value = static_cast<int64_t>(uint64_t{0} - n.magnitude);
        } else {
          out.kind = Kind::Float;
          out.float_value = n.to_double();
        }
        return true;
      }
    }
  }

 private:
  static constexpr std::size_t kInitialStack = 32;

  void take_children(std::size_t base, BufferedContent& out) {
    auto first = nodes_.begin() + static_cast<std::ptrdiff_t>(base);
    out.elements.reserve(nodes_.size() - base);
    out.elements.assign(std::make_move_iterator(first), std::make_move_iterator(nodes_.end()));
    nodes_.erase(first, nodes_.end());
  }

  Reader& r_;
  std::vector<BufferedContent> nodes_;
  std::vector<std::string> keys_;
};

}  // namespace

bool parse_buffered_content(Reader& r, BufferedContent& out) {
  TreeBuilder builder(r);
  return builder.parse(out);
}

bool f32_from_content(const BufferedContent& n, float& out) {
  double d;
  switch (n.kind) {
    case BufferedContent::Kind::Unsigned:
      d = static_cast<double>(n.unsigned_value);
      break;
    case BufferedContent::Kind::Negative:
      d = static_cast<double>(n.negative_value);
      break;
    case BufferedContent::Kind::Float:
      d = n.float_value;
      break;
    default:
      return false;
  }
  constexpr double kOverflow = 0x1.ffffffp127;
  if (!(std::fabs(d) < kOverflow)) return false;
  out = static_cast<float>(d);
  return std::isfinite(out);
}

}  // namespace zyk_common::ipc_json
