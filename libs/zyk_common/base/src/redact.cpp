#include <zyk_common/redact.hpp>

#include <array>

namespace zyk_common {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Where the authority of `item` begins: after "scheme://", after the ":" of
// an ICE scheme written without "//", else at 0.
size_t authority_start(std::string_view item) {
  size_t colon = 0;
  if (item.empty() || !is_alpha(item[0])) return 0;
  while (colon < item.size() && is_scheme_char(item[colon])) ++colon;
  if (colon >= item.size() || item[colon] != ':') return 0;
  if (item.substr(colon + 1, 2) == "//") return colon + 3;
  static constexpr std::array<std::string_view, 4> kIceSchemes{"stun", "stuns", "turn", "turns"};
  for (std::string_view scheme : kIceSchemes) {
    if (equals_ignoring_case(item.substr(0, colon), scheme)) return colon + 1;
  }
  return 0;
}

// True when `rest` (what follows a ",") begins, after blanks, with a scheme
// that authority_start recognises.
bool begins_item(std::string_view rest) {
  size_t first = rest.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return false;
  return authority_start(rest.substr(first)) != 0;
}

void append_redacted_item(std::string& out, std::string_view item) {
  size_t first = item.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    out.append(item);
    return;
  }
  out.append(item.substr(0, first));
  std::string_view url = item.substr(first);
  const size_t start = authority_start(url);
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) {
    out.append(url);
    return;
  }
  std::string_view user = url.substr(start, at - start);
  user = user.substr(0, user.find(':'));
  out.append(url.substr(0, start));
  out.append(user);
  out.append(":***@");
  out.append(url.substr(at + 1));
}

}  // namespace

std::string redact_url_user_info(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  size_t item_start = 0;
  for (size_t comma = value.find(','); comma != std::string_view::npos; comma = value.find(',', comma + 1)) {
    if (!begins_item(value.substr(comma + 1))) continue;
    append_redacted_item(out, value.substr(item_start, comma - item_start));
    out += ',';
    item_start = comma + 1;
  }
  append_redacted_item(out, value.substr(item_start));
  return out;
}

}  // namespace zyk_common
