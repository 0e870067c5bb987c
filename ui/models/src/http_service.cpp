/*
 * Sends an HTTP request for a window and hands the response back as a future, by one of two
 * routes. The public calls go through HttpService into send, which picks the route from a local
 * option and, when that is off, from the proxy state. The core route starts the request over the
 * bridge and polls for its answer by URL, so requests to one URL take turns through a queue kept
 * in the window's registry. The direct route uses a Qt network client from the same registry.
 * Failures leave the tasks as thrown runtime errors.
 */
#include "ui/models/http_service.hpp"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>
#include <zyk_common/utf8.hpp>

#include <deque>
#include <memory>
#include <stdexcept>

#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kHttpServiceLog{"ui::models"};

// A core answer larger than this is refused unread.
constexpr std::size_t kMaxCoreAnswerBytes = std::size_t{64} << 20;

QString methodName(HttpMethod m) {
  switch (m) {
    case HttpMethod::get:
      return QStringLiteral("get");
    case HttpMethod::post:
      return QStringLiteral("post");
    case HttpMethod::put:
      return QStringLiteral("put");
    case HttpMethod::delete_:
      return QStringLiteral("delete");
  }
  return QString();
}

// The answer as an error or a debug line may show it: secrets masked, cut.
std::string shownAnswer(const QString& answer) {
  // Masking comes before the cut: the other way round, a secret could lose the part by which the
  // masking recognises it and be shown in half.
  return redactForLog(answer).left(kShownAnswerChars).toStdString();
}

// The answers of sign-in and of the current user carry the account's token.
bool carriesAccountSecrets(const QString& url) {
  // The path alone is compared, so host and query do not matter: "/api/login?x=1" matches, while
  // "/api/login-options" does not.
  const QString path = QUrl(url).path();
  return path.endsWith(QStringLiteral("/api/login")) || path.endsWith(QStringLiteral("/api/currentUser"));
}

// Requests to one URL of one window, one after another.
struct CoreUrlQueue {
  struct Waiter {
    bridge::Promise<void> turn;
    std::weak_ptr<int> alive;  // gone with the waiting request's task
  };
  // First come, first served: requests join at the back and the turn goes to the front.
  std::map<QString, std::deque<Waiter>> waiting;
  // True from the moment a request takes the URL until no live waiter is left. It stays true while
  // the turn passes from one request to the next, so a newcomer in between queues up instead of
  // overtaking.
  std::map<QString, bool> busy;
};

// Makes the queue at the window's first core request. viaCore keeps the reference across its
// suspensions, so the entry must stay in place while the window's tasks run.
CoreUrlQueue& coreQueue(WindowContext& ctx) {
  const QString tag = QStringLiteral("http_core_queue");
  if (auto* q = ctx.registry().tryFind<CoreUrlQueue>(tag)) return *q;
  return ctx.registry().putPermanent(tag, std::make_shared<CoreUrlQueue>());
}

// Holds the URL's turn; passing it on when the request ends in any way,
// its task destroyed included.
class UrlTurn {
 public:
  UrlTurn(WindowContext& ctx, QString url) : ctx_(&ctx), url_(std::move(url)) {}
  // A copy would pass the same turn on twice.
  UrlTurn(const UrlTurn&) = delete;
  UrlTurn& operator=(const UrlTurn&) = delete;
  ~UrlTurn() {
    CoreUrlQueue* q = ctx_->registry().tryFind<CoreUrlQueue>(QStringLiteral("http_core_queue"));
    if (q == nullptr) return;
    auto& waiting = q->waiting[url_];
    while (!waiting.empty() && waiting.front().alive.expired()) waiting.pop_front();
    // With nobody left both entries go, so the maps do not grow with the URLs asked for. The
    // reference waiting points into the erased entry and must not be used after this.
    if (waiting.empty()) {
      q->busy.erase(url_);
      q->waiting.erase(url_);
      return;
    }
    // The promise is taken out and its entry dropped before settling, so whatever settle sets
    // running finds the queue already in its new state.
    bridge::Promise<void> next = std::move(waiting.front().turn);
    waiting.pop_front();
    next.settle({});
  }

 private:
  WindowContext* ctx_;
  QString url_;
};

// The status call takes nothing but the URL, so two requests to one URL at the same time could
// read each other's answers. Hence the turn, held from before the start until the coroutine's
// locals go, whether it returns or throws.
Task<HttpResponse> viaCore(WindowContext& ctx, QString url, HttpMethod method, HttpHeaders headers,
                           std::optional<QString> body) {
  CoreUrlQueue& queue = coreQueue(ctx);
  auto alive = std::make_shared<int>(0);
  if (queue.busy[url]) {
    bridge::Promise<void> turn;
    // The future is taken before the promise moves into the queue.
    auto mine = turn.future();
    queue.waiting[url].push_back({std::move(turn), alive});
    co_await std::move(mine);
  }
  queue.busy[url] = true;
  // Made after the wait, so a task that ends while still queued passes on no turn it did not have.
  // Its expired alive marker lets the holder skip it.
  UrlTurn turn(ctx, url);

  Json header = Json::object();
  for (const auto& [k, v] : headers) header[k.toStdString()] = v.toStdString();
  auto started = co_await ctx.bridge().mainHttpRequest(url, methodName(method), body,
                                                       QString::fromStdString(writeJson(header)));
  if (!started) throw std::runtime_error(started.error().message.toStdString());

  QString answer;
  // A single space means the core is still working; an error or an empty optional ends the request
  // as failed. The first poll comes at once and the sleep sits between polls. The loop itself sets
  // no time limit.
  for (;;) {
    auto status = co_await ctx.bridge().mainGetHttpStatus(url);
    if (!status || !status.value()) throw std::runtime_error(kHttpRequestFailed);
    if (*status.value() != QStringLiteral(" ")) {
      answer = *status.value();
      break;
    }
    co_await sleepFor(ctx, kCorePollMs);
  }
  auto response = readCoreHttpAnswer(answer);
  if (!response.ok() && carriesAccountSecrets(url)) {
    // The sign-in answers hold tokens: neither the error nor the line shows them.
    ZLOG_DEBUG(kHttpServiceLog, "Failed to parse response of {}: {}", QUrl(url).path().toStdString(),
               response.error().text);
    throw std::runtime_error("Failed to parse response.");
  }
  if (!response.ok()) {
    const std::string shown = shownAnswer(answer);
    ZLOG_DEBUG(kHttpServiceLog, "Failed to parse response\n{}\nError:\n{}", shown, response.error().text);
    throw std::runtime_error(kFailedToParseResponse + shown);
  }
  co_return std::move(response).value();
}

// Keeps no cookies: each request goes with the headers its caller gave, as
// if it were the window's first.
class NoCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  // With nothing stored, the inherited lookup finds no cookies to add to later requests.
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The window's client for the direct route: one for all its requests, so
// they share its open connections. It lives in the window's registry, made
// on the window's thread at the first request, and goes with the window,
// after the window's tasks and so after every request's cleanup.
QNetworkAccessManager& directClient(WindowContext& ctx) {
  const QString tag = QStringLiteral("http_direct_client");
  if (auto* m = ctx.registry().tryFind<QNetworkAccessManager>(tag)) return *m;
  auto manager = std::make_shared<QNetworkAccessManager>();
  // The client takes ownership of the jar, so the plain new needs no matching delete.
  manager->setCookieJar(new NoCookieJar(manager.get()));
  return ctx.registry().putPermanent(tag, std::move(manager));
}

Task<HttpResponse> direct(WindowContext& ctx, QString url, HttpMethod method, HttpHeaders headers,
                          std::optional<QString> body) {
  QNetworkAccessManager* manager = &directClient(ctx);
  QNetworkRequest request{QUrl(url)};
  for (const auto& [k, v] : headers) {
    // QtNetwork inflates a gzip body only when it asked for it itself.
    if (k.compare(QStringLiteral("Accept-Encoding"), Qt::CaseInsensitive) == 0) continue;
    request.setRawHeader(k.toUtf8(), v.toUtf8());
  }
  // A missing body becomes an empty payload for post, put and delete; get sends no payload even
  // when the caller gave a body.
  const QByteArray payload = body.value_or(QString()).toUtf8();
  QNetworkReply* reply = nullptr;
  switch (method) {
    case HttpMethod::get:
      reply = manager->get(request);
      break;
    case HttpMethod::post:
      reply = manager->post(request, payload);
      break;
    case HttpMethod::put:
      reply = manager->put(request, payload);
      break;
    case HttpMethod::delete_:
      // Qt's deleteResource takes no body, so DELETE goes out as a custom request.
      reply = manager->sendCustomRequest(request, QByteArrayLiteral("DELETE"), payload);
      break;
  }
  bridge::Promise<void> finished;
  auto done = finished.future();
  const QMetaObject::Connection settles =
      QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished.settle({}); });
  bool timedOut = false;
  // The flag is set before abort, because abort emits finished and so settles the wait below, and
  // the code after that wait must find the flag set. Capturing it by reference holds because
  // Cleanup cancels the timer before the coroutine's locals go.
  const TimerId limit = ctx.timers().singleShot(kDirectTimeLimitMs, [reply, &timedOut] {
    timedOut = true;
    reply->abort();
  });
  // The reply goes with deleteLater, never inside one of its own signals; one
  // still running (its task ended early, the window closing) stops first.
  struct Cleanup {
    Timers& timers;
    TimerId limit;
    QNetworkReply* reply;
    QMetaObject::Connection settles;
    // The order matters: with the timer cancelled and the signal disconnected first, the abort can
    // reach neither timedOut nor the promise while the coroutine is being torn down.
    ~Cleanup() {
      timers.cancel(limit);
      QObject::disconnect(settles);
      if (!reply->isFinished()) reply->abort();
      reply->deleteLater();
    }
  } cleanup{ctx.timers(), limit, reply, settles};
  co_await std::move(done);
  if (timedOut) throw std::runtime_error("The HTTP request timed out");
  // Qt reports statuses such as 404 as errors too. With a status there was an HTTP answer, and the
  // caller gets it as a response; without one, as when a connection is refused, the request fails.
  if (reply->error() != QNetworkReply::NoError &&
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
    throw std::runtime_error(reply->errorString().toStdString());
  }
  HttpResponse r;
  r.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  r.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  r.bodyBytes = reply->readAll();
  // Decodes r.bodyBytes, so that must be filled first.
  r.body = decodeHttpResponse(r);
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    // Names are lowercased here, so X-Test is found as x-test; the core route keeps names as the
    // core gave them. If a name comes twice in the list, the later value stays.
    r.headers[QString::fromUtf8(name).toLower()] = QString::fromUtf8(value);
  }
  co_return r;
}

Task<HttpResponse> send(WindowContext& ctx, QString url, HttpMethod method,
                        std::optional<HttpHeaders> headers, std::optional<QString> body) {
  // The caller's headers replace the default as a whole: given an Authorization header alone, no
  // Content-Type is added here.
  HttpHeaders h =
      headers ? *headers : HttpHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  auto viaOption = mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-ui-http-on-core"));
  // Without the option the request cannot know its way: it fails with the
  // core's error.
  if (!viaOption) {
    throw std::runtime_error("main_get_local_option enable-ui-http-on-core: " +
                             viaOption.error().toString().toStdString());
  }
  bool viaTheCore = viaOption.value();
  if (!viaTheCore) {
    // With the option off the proxy state decides. If it cannot be read, the request goes direct
    // instead of failing.
    auto proxy = co_await ctx.bridge().mainGetProxyStatus();
    viaTheCore = proxy && proxy.value();
  }
  if (viaTheCore) co_return co_await viaCore(ctx, std::move(url), method, std::move(h), std::move(body));
  co_return co_await direct(ctx, std::move(url), method, std::move(h), std::move(body));
}

}  // namespace

bridge::Future<HttpResponse> HttpService::sendRequest(const QString& url, HttpMethod method,
                                                      std::optional<HttpHeaders> headers,
                                                      std::optional<QString> body) {
  // send takes the URL by value, so the running request does not depend on the caller's string.
  return toFuture(ctx_, send(ctx_, url, method, std::move(headers), std::move(body)));
}

bridge::Future<HttpResponse> httpGet(WindowContext& ctx, const QString& url,
                                     std::optional<HttpHeaders> headers) {
  return HttpService(ctx).sendRequest(url, HttpMethod::get, std::move(headers));
}
bridge::Future<HttpResponse> httpPost(WindowContext& ctx, const QString& url, std::optional<QString> body,
                                      std::optional<HttpHeaders> headers) {
  return HttpService(ctx).sendRequest(url, HttpMethod::post, std::move(headers), std::move(body));
}
bridge::Future<HttpResponse> httpPut(WindowContext& ctx, const QString& url, std::optional<QString> body,
                                     std::optional<HttpHeaders> headers) {
  return HttpService(ctx).sendRequest(url, HttpMethod::put, std::move(headers), std::move(body));
}
bridge::Future<HttpResponse> httpDelete(WindowContext& ctx, const QString& url, std::optional<QString> body,
                                        std::optional<HttpHeaders> headers) {
  return HttpService(ctx).sendRequest(url, HttpMethod::delete_, std::move(headers), std::move(body));
}

HttpHeaders getHttpHeaders(WindowContext& ctx) {
  auto token = ctx.bridge().mainGetLocalOption(QStringLiteral("access_token"));
  // A token that cannot be read counts as empty: the header is still there, as "Bearer " with
  // nothing after it.
  return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + (token ? token.value() : QString())}};
}

// The view carries the length, so a zero byte does not end the body early. The conversion is
// lossy: for bytes that are not valid UTF-8, bodyBytes remains the exact copy.
QString decodeHttpResponse(const HttpResponse& response) {
  return QString::fromStdString(zyk_common::utf8_lossy(
      std::string_view(response.bodyBytes.constData(), static_cast<std::size_t>(response.bodyBytes.size()))));
}

// Takes the answer apart strictly: a field that is missing or of the wrong kind refuses the whole
// answer, which viaCore turns into a failed request. No reason phrase is read, so that field stays
// empty.
zyk::Result<HttpResponse> readCoreHttpAnswer(const QString& answer) {
  auto parsed = readJson(answer.toStdString(), kMaxCoreAnswerBytes);
  if (!parsed.ok()) return parsed.error();
  const Json& j = *parsed;
  if (!j.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "the answer is not a JSON object");
  auto status = jsonInteger(j, "status_code");
  // 0 to 999 passes while -1 and 1000 are refused, which also keeps the narrowing to int below
  // exact.
  if (!status || *status < 0 || *status > 999) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "\"status_code\" is not an HTTP status number");
  }
  HttpResponse r;
  r.statusCode = static_cast<int>(*status);
  auto body = jsonText(j, "body");
  if (!body) return zyk::make_error(zyk::ErrorKind::InvalidData, "\"body\" is not a text");
  // These bytes are the UTF-8 form of the JSON text, not bytes read off the connection as on the
  // direct route.
  r.bodyBytes = QByteArray::fromStdString(*body);
  r.body = QString::fromStdString(*body);
  auto headers = j.find("headers");
  if (headers == j.end() || !headers->is_object()) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "\"headers\" is not an object");
  }
  for (auto it = headers->begin(); it != headers->end(); ++it) {
    if (!it->is_string()) return zyk::make_error(zyk::ErrorKind::InvalidData, "a header value is not a text");
    r.headers[QString::fromStdString(it.key())] = QString::fromStdString(it->get<std::string>());
  }
  return r;
}

}  // namespace ui
