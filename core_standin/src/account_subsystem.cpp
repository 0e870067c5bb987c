// Account, HTTP, passwords, two-factor and the ID: canned HTTP answers polled
// per URL (" " for a scripted number of polls, then the answer text or
// null), the single-sign-on state text step by step, the permanent-password
// flag (the password itself is never kept), the unlock PIN, the two-factor
// set-up URL and its code, trusted devices, and an ID change polled like a
// job. Nothing reaches the network.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>

#include "state.hpp"
#include "state_file.hpp"
#include "subsystem.hpp"
#include "worker.hpp"

namespace standin {
namespace {

using nlohmann::json;

// Characters of a UTF-8 text: the bytes that do not continue a sequence.
std::size_t utf8_length(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The longest PIN the core stores: the fact "max_encrypt_len" (128).
std::size_t max_pin_length() {
  try {
    return static_cast<std::size_t>(std::stoull(fact("max_encrypt_len")));
  } catch (const std::exception&) {
    return 128;
  }
}

// One pending answer per URL: the polls left to answer " ", then the answer.
json poll_http(State& s, const std::string& url) {
  auto it = s.account.http_pending.find(url);
  if (it == s.account.http_pending.end()) return nullptr;  // never requested: failed
  if (it->second.polls_left > 0) {
    --it->second.polls_left;
    return " ";
  }
  json answer = it->second.answer;
  s.account.http_pending.erase(it);
  return answer.is_null() ? json(nullptr) : json(answer.dump());
}

json auth_state(State& s) {
  if (s.account.auth_step < 0) return "";
  static const char* kSteps[] = {"Requesting account auth", "Waiting account auth", "Login account auth"};
  const int step = s.account.auth_step;
  json st = {{"state_msg", kSteps[std::min(step, 2)]},
             {"failed_msg", ""},
             {"url", step == 0 ? json(nullptr)
                               : json(fact("auth_url").empty() ? "https://sso.standin.invalid/login"
                                                               : fact("auth_url"))},
             {"url_launched", step == 0 ? json(nullptr) : json(false)},
             {"auth_body", nullptr}};
  if (step >= 2) {
    const json user = {{"name", "standin"}, {"display_name", "Stand-in"}, {"avatar", ""}, {"status", 1}};
    st["auth_body"] = {{"access_token", "standin-token"}, {"type", "access_token"}, {"user", user}};
    // The core signs in by itself once the browser answered: the token and
    // the user (in the interface's stored form) are in the local options
    // before the interface reads the body.
    if (step == 2) {
      s.options.local["access_token"] = "standin-token";
      s.options.local["user_info"] = user.dump();
      save_state_file(s);
    }
  }
  ++s.account.auth_step;
  return st.dump();
}

bool account_answer_sync(const OpInfo& op, const CallArgs& a, WireSyncReturn& result) {
  const std::string_view name = op.name;
  State& s = state();
  std::lock_guard lock(s.m);
  json v;
  if (name == "main_get_unlock_pin") {
    v = s.account.pin;
  } else if (name == "main_set_unlock_pin") {
    // Longer than the core stores (in characters): refused with a text key.
    if (utf8_length(a[0].text) > max_pin_length()) {
      v = "unlock_pin_too_long";
    } else {
      s.account.pin = a[0].text;
      save_state_file(s);
      v = "";
    }
  } else if (name == "main_has_valid_2fa_sync") {
    v = s.account.twofa_valid;
  } else if (name == "main_has_valid_bot_sync") {
    v = s.account.bot_valid;
  } else {
    return false;
  }
  result = sync_value(v, true);
  return true;
}

bool account_answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  State& s = state();
  std::lock_guard lock(s.m);
  json v;
  if (name == "main_http_request") {
    auto canned = s.account.http_canned.find(a[0].text);
    Account::Http h;
    if (canned != s.account.http_canned.end()) {
      h = canned->second;
    } else {
      h.answer = {{"status_code", 404}, {"headers", json::object()}, {"body", ""}};
    }
    s.account.http_pending[a[0].text] = h;
  } else if (name == "main_get_http_status") {
    v = poll_http(s, a[0].text);
  } else if (name == "main_account_auth") {
    s.account.auth_step = 0;
  } else if (name == "main_account_auth_cancel") {
    s.account.auth_step = -1;
  } else if (name == "main_account_auth_result") {
    v = auth_state(s);
  } else if (name == "main_set_permanent_password_with_result" && fact("permanent_password_result") == "false") {
    v = false;  // the core refuses; nothing changes
  } else if (name == "main_set_permanent_password_with_result") {
    s.account.permanent_set = !a[0].text.empty();  // the password itself is not kept
    s.options.common["permanent-password-set"] = s.account.permanent_set ? "true" : "false";
    s.options.common["local-permanent-password-set"] = s.options.common["permanent-password-set"];
    save_state_file(s);
    v = true;
  } else if (name == "main_generate2fa") {
    v = "otpauth://totp/Tessaly:" + fact("my_id") + "?secret=" + fact("2fa_secret") + "&issuer=Tessaly";
  } else if (name == "main_verify2fa") {
    const std::string want = fact("2fa_code");
    s.account.twofa_valid = !want.empty() && a[0].text == want;
    v = s.account.twofa_valid;
  } else if (name == "main_verify_bot") {
    s.account.bot_valid = !a[0].text.empty();
    v = s.account.bot_valid ? "" : "invalid token";
  } else if (name == "main_get_trusted_devices") {
    v = fact("trusted_devices");
  } else if (name == "main_remove_trusted_devices") {
    const json gone = json::parse(a[0].text, nullptr, false);  // checked by dispatch
    json kept = json::array();
    const json all = json::parse(fact("trusted_devices"), nullptr, false);
    for (const auto& d : all.is_array() ? all : json::array()) {
      bool drop = false;
      for (const auto& h : gone.is_array() ? gone : json::array())
        drop = drop || d.value("hwid", json()) == h;
      if (!drop) kept.push_back(d);
    }
    s.options.facts["trusted_devices"] = kept.dump();
  } else if (name == "main_clear_trusted_devices") {
    s.options.facts["trusted_devices"] = "[]";
  } else if (name == "main_change_id") {
    s.account.change_id_polls = 2;
    s.account.change_id_result = fact("change_id_error");
    if (s.account.change_id_result.empty()) s.options.facts["my_id"] = a[0].text;
  } else if (name == "main_get_async_status") {
    if (s.account.change_id_polls > 0) {
      --s.account.change_id_polls;
      v = " ";
    } else {
      v = s.account.change_id_result;
    }
  } else if (name == "main_get_socks") {
    v = s.account.socks;
  } else if (name == "main_set_socks") {
    s.account.socks = a[0].text.empty() ? json::array() : json::array({a[0].text, a[1].text, a[2].text});
  } else if (name == "main_get_proxy_status") {
    v = !s.account.socks.empty();
  } else if (name == "main_test_if_valid_server") {
    v = a[0].text.find("invalid") == std::string::npos ? "" : "Invalid server";
  } else {
    return false;
  }
  post_value(port, json::array({0, v}));
  return true;
}

}  // namespace

const Subsystem kAccountSubsystem{account_answer_sync, account_answer_async};

}  // namespace standin
