#pragma once

// The configured proxy record read as libcurl wants it.
//
// Stand-in: the proxy URL is parsed here by the rules of the connection
// layer's Proxy::from_url (no scheme: "socks5://"; http, https and socks5;
// a SOCKS5 host resolved at once, default port 1080; credentials of the URL
// taken when it carries a password) until that parser lands on main.

#include <string_view>

#include <result/result.hpp>
#include <zyk_common/config/records.hpp>
#include <zyks_http/http_client.hpp>

namespace libpallorin::zyks_http::detail {

// The proxy of `record` as libcurl's proxy URL and separate credentials;
// the record's username and password replace the URL's when both are
// non-empty. The error text never holds a credential.
zyk::Result<CurlProxy> curl_proxy_from_record(const zyk_common::config::Socks5Server& record);

}  // namespace libpallorin::zyks_http::detail
