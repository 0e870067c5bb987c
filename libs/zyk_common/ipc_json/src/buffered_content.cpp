/*
 * Turns one JSON value of a reader's text into a flat vector of nodes and decodes strings and
 * numbers from it on demand. parse_buffered_content goes over the value twice: a skipping pass
 * checks it and counts the nodes, then Builder pushes them in text order, a container before its
 * children. String and number nodes hold an offset and a length instead of a copy, so the text
 * must outlive the tree.
 */
#include <zyk_common/ipc_json/buffered_content.hpp>

#include <result/check.hpp>

namespace zyk_common::ipc_json {

// Builds the nodes of a value that a validating pass has passed over, so
// that the nodes vector was sized exactly and only the nesting budget can
// still fail.
class BufferedTree::Builder {
 public:
  Builder(Reader& r, BufferedTree& tree) : r_(r), tree_(tree) {}

  // Recursion is bounded by the nesting budget (at most 127 open levels).
  bool parse() {
    switch (r_.peek()) {
      case '{': {
        if (!r_.begin_object()) return false;
        // The container takes its place with zeros before its children, and close fills it in by
        // index. For {"a":[1,2]} the nodes are object, "a", array, 1, 2: the object ends with 1
        // entry and 4 nodes below it, the array with 2 elements and 2 nodes.
        std::size_t self = push(Kind::Object, 0, 0);
        uint32_t entries = 0;
        Seq seq;
        for (;;) {
          std::string_view key;
          bool escaped;
          Step step = r_.next_raw_member(seq, key, escaped);
          if (step == Step::Fail) return false;
          if (step == Step::End) break;
          // The key node goes directly before its value's nodes, and the pair counts as one entry.
          push_string(key, escaped);
          if (!parse()) return false;
          ++entries;
        }
        close(self, entries);
        return true;
      }
      case '[': {
        if (!r_.begin_array()) return false;
        std::size_t self = push(Kind::Array, 0, 0);
        uint32_t elements = 0;
        Seq seq;
        for (;;) {
          Step step = r_.next_element(seq);
          if (step == Step::Fail) return false;
          if (step == Step::End) break;
          if (!parse()) return false;
          ++elements;
        }
        close(self, elements);
        return true;
      }
      case '"': {
        std::string_view body;
        bool escaped;
        if (!r_.read_raw_string(body, escaped)) return false;
        push_string(body, escaped);
        return true;
      }
      case 't':
      case 'f': {
        bool value;
        if (!r_.read_bool(value)) return false;
        push(Kind::Bool, value ? 1 : 0, 0);
        return true;
      }
      case 'n':
        if (!r_.read_null()) return false;
        push(Kind::Null, 0, 0);
        return true;
      // Stray characters land here too, and read_number refuses them.
      default: {
        Number n;
        if (!r_.read_number(n)) return false;
        Kind kind = n.is_unsigned() ? Kind::Unsigned : n.is_negative_integer() ? Kind::Negative : Kind::Float;
        push(kind, offset(n.text), static_cast<uint32_t>(n.text.size()));
        return true;
      }
    }
  }

 private:
  // `part` must be a view into the same bytes as text_, because the offset is a pointer
  // difference.
  uint32_t offset(std::string_view part) const {
    return static_cast<uint32_t>(part.data() - tree_.text_.data());
  }

  std::size_t push(Kind kind, uint32_t a, uint32_t low) {
    tree_.nodes_.push_back(Node{a, (static_cast<uint32_t>(kind) << 29) | low});
    return tree_.nodes_.size() - 1;
  }

  void push_string(std::string_view body, bool escaped) {
    push(Kind::String, offset(body), static_cast<uint32_t>(body.size()) | (escaped ? kEscaped : 0));
  }

  void close(std::size_t self, uint32_t children) {
    Node& node = tree_.nodes_[self];
    node.a = children;
    // The low bits are still zero, so the OR sets the subtree size and keeps the kind. The node
    // after the subtree is at self + size + 1.
    node.b |= static_cast<uint32_t>(tree_.nodes_.size() - self - 1);
  }

  Reader& r_;
  BufferedTree& tree_;
};

bool parse_buffered_content(Reader& r, BufferedTree& out) {
  out = BufferedTree();
  // Leading whitespace goes first, so that `rest` starts at the value's first byte.
  r.skip_ws();
  std::string_view rest = r.remaining();
  std::size_t nodes = 0;
  if (!r.skip_value(nodes)) return false;
  std::string_view value = rest.substr(0, rest.size() - r.remaining().size());
  // A length shares its 32-bit word with the kind and the escape flag, so a text too long for that
  // is refused before a node is built.
  if (value.size() >= BufferedTree::kMaxText) return false;
  out.nodes_.reserve(nodes);
  // Must be set before the build, which measures offsets from it.
  out.text_ = value;
  Reader value_reader(value, r.budget());
  BufferedTree::Builder builder(value_reader, out);
  if (!builder.parse()) return false;
  ZYK_CHECK(out.nodes_.size() == nodes, "the counting pass and the build agree");
  return true;
}

Number BufferedContent::number() const {
  const BufferedTree::Node& node = tree_->node(index_);
  return number_from_token(tree_->text_.substr(node.a, node.b & BufferedTree::kLow));
}

// The result points into the tree's text or, for an escaped string, into `scratch`, and then holds
// only until `scratch` changes.
std::string_view BufferedContent::text(std::string& scratch) const {
  const BufferedTree::Node& node = tree_->node(index_);
  std::string_view body = tree_->text_.substr(node.a, node.b & BufferedTree::kLow);
  if ((node.b & BufferedTree::kEscaped) == 0) return body;
  decode_string_body(body, scratch);
  return scratch;
}

std::string BufferedContent::text() const {
  std::string scratch;
  std::string_view view = text(scratch);
  // An escaped string was already decoded into `scratch`, which is returned without another copy.
  if (view.data() == scratch.data()) return scratch;
  return std::string(view);
}

// A number in quotes is a String node and is refused.
bool f32_from_content(const BufferedContent& n, float& out) {
  switch (n.kind()) {
    case BufferedContent::Kind::Unsigned:
    case BufferedContent::Kind::Negative:
    case BufferedContent::Kind::Float:
      return f32_from_number(n.number(), out);
    default:
      return false;
  }
}

}  // namespace zyk_common::ipc_json
