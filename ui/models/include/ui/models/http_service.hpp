#pragma once
// HTTP for the account and API servers: sent directly (QtNetwork, 30 s limit
// on the window's timers) or handed to the core, which applies the proxy
// settings, and polled for its answer.
//
// Core route: the core's answer is asked for by URL alone, so requests to one
// URL of one window run one after another (the next starts after the
// previous answer). A poll ends with its window.

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

#include <result/result.hpp>

#include "bridge/future.hpp"

namespace ui {

class WindowContext;

enum class HttpMethod { get, post, put, delete_ };

using HttpHeaders = std::map<QString, QString>;

struct HttpResponse {
  int statusCode = 0;
  QByteArray bodyBytes;
  QString body;
  HttpHeaders headers;
  QString reasonPhrase;  // empty through the core
};

// Failure texts (the error's message).
inline constexpr char kHttpRequestFailed[] = "The HTTP request failed";
inline constexpr char kFailedToParseResponse[] = "Failed to parse response.\n";
inline constexpr int kDirectTimeLimitMs = 30'000;
inline constexpr int kCorePollMs = 100;
// How much of a refused answer an error or a debug line shows.
inline constexpr int kShownAnswerChars = 256;

class HttpService {
 public:
  explicit HttpService(WindowContext& ctx) : ctx_(ctx) {}
  // No headers: {"Content-Type": "application/json"}; given ones go as they are.
  bridge::Future<HttpResponse> sendRequest(const QString& url, HttpMethod method,
                                           std::optional<HttpHeaders> headers = std::nullopt,
                                           std::optional<QString> body = std::nullopt);

 private:
  WindowContext& ctx_;
};

bridge::Future<HttpResponse> httpGet(WindowContext& ctx, const QString& url,
                                     std::optional<HttpHeaders> headers = std::nullopt);
bridge::Future<HttpResponse> httpPost(WindowContext& ctx, const QString& url,
                                      std::optional<QString> body = std::nullopt,
                                      std::optional<HttpHeaders> headers = std::nullopt);
bridge::Future<HttpResponse> httpPut(WindowContext& ctx, const QString& url,
                                     std::optional<QString> body = std::nullopt,
                                     std::optional<HttpHeaders> headers = std::nullopt);
bridge::Future<HttpResponse> httpDelete(WindowContext& ctx, const QString& url,
                                        std::optional<QString> body = std::nullopt,
                                        std::optional<HttpHeaders> headers = std::nullopt);

// {"Authorization": "Bearer " + local option "access_token"}.
HttpHeaders getHttpHeaders(WindowContext& ctx);

// The body bytes as UTF-8, malformed sequences replaced.
QString decodeHttpResponse(const HttpResponse& response);

// Reads the core's answer {"body", "headers", "status_code"}; the error text
// is the problem.
zyk::Result<HttpResponse> readCoreHttpAnswer(const QString& answer);

}  // namespace ui
