#pragma once

// The one rule for splitting text into lines. A line ends at "\n" or at
// "\r\n", and neither is part of it; a last line without an ending still
// counts, and a text that ends with one has no empty line after it (so ""
// has no lines, "a\n" one, "a\n\nb" three).
//
//   for (std::string_view line : zyk_common::lines_of(text)) ...

#include <cstddef>
#include <iterator>
#include <string_view>

namespace zyk_common {

class Lines {
 public:
  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    iterator() = default;  // the end
    explicit iterator(std::string_view text) : rest_(text), at_end_(false) { advance(); }

    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      advance();
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.at_end_ == b.at_end_ && (a.at_end_ || a.line_.data() == b.line_.data());
    }

   private:
    void advance() {
      if (rest_.empty()) {
        at_end_ = true;
        line_ = {};
        return;
      }
      size_t newline = rest_.find('\n');
      if (newline == std::string_view::npos) {
        line_ = rest_;
        rest_ = {};
      } else {
        line_ = rest_.substr(0, newline);
        rest_.remove_prefix(newline + 1);
      }
      if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    }

    std::string_view rest_;
    std::string_view line_;
    bool at_end_ = true;
  };

  explicit Lines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
};

inline Lines lines_of(std::string_view text) { return Lines(text); }

// The first line of `text` ("" when it has none).
inline std::string_view first_line(std::string_view text) { return *Lines(text).begin(); }

}  // namespace zyk_common
