// Account costs, each beside its baseline in the same run:
// - reading a user reply into a UserPayload, against an nlohmann parse and
//   six `get`s into a plain struct;
// - a current-user refresh over the direct route against the loopback
//   account server, against a bare QNetworkAccessManager POST of the same
//   body and headers;
// - an idle single sign-on poll (an empty report), against one FakeBridge
//   asynchronous round trip;
// - 1,000 login-dialog cycles (shown, provider list read, closed) and 1,000
//   refreshes, after which the heap, the widgets, the layers and the timers
//   are back at their start level (a leak reports an error).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "counting_new.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/oidc_auth.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/user_model.hpp"
#include "ui/models/zyks.hpp"
#include "ui/views/login_dialog.hpp"
#include "ui/views/overlay_host.hpp"

namespace {

QApplication& accountBenchApp() {
  static int argc = 1;
  static char name[] = "account_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` (at most 5 s of real time).
bool accountBenchWait(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents();
  }
  return true;
}

const std::string kAccountBenchUser =
    R"({"name":"ann","display_name":"Ann Lee","avatar":"https://example.org/a.png","email":"ann@example.org",)"
    R"("status":1,"is_admin":false,"note":"n","verifier":null})";

struct PlainUser {
  std::string name, displayName, avatar, email;
  int status = 1;
  bool isAdmin = false;
};

void Ours_ReadUserPayload(benchmark::State& state) {
  for (auto _ : state) {
    auto j = ui::readJson(kAccountBenchUser, std::size_t{1} << 20);
    auto u = ui::UserPayload::fromJson(*j);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(Ours_ReadUserPayload);

void Baseline_ReadUserPayload(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(kAccountBenchUser);
    PlainUser u;
    u.name = j["name"].get<std::string>();
    u.displayName = j["display_name"].get<std::string>();
    u.avatar = j["avatar"].get<std::string>();
    u.email = j["email"].get<std::string>();
    u.status = j["status"].get<int>();
    u.isAdmin = j["is_admin"].get<bool>();
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(Baseline_ReadUserPayload);

// A window signed in to the loopback server over the direct route.
struct AccountBenchWindow {
  AccountBenchWindow() {
    local["enable-ui-http-on-core"] = "N";
    local["access_token"] = server.issueToken(QStringLiteral("ann")).toStdString();
    ui::UserPayload ann;
    ann.name = QStringLiteral("ann");
    server.addAccount({ann, QStringLiteral("pw")});
    w.fake->setHandler("main_get_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson();
    });
    const std::string base = server.baseUrl().toStdString();
    w.fake->setHandler("main_get_api_server",
                       [base](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(base); });
    w.fake->setHandler("main_get_proxy_status",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(false); });
    ffi = std::make_unique<ui::FFI>(*w.ctx);
  }
  ~AccountBenchWindow() {
    ffi.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QApplication& app = accountBenchApp();  // before any window object
  ui::test::TestWindow w;
  ui::testing::FakeAccountServer server;
  std::map<std::string, std::string> local;
  std::unique_ptr<ui::FFI> ffi;
};

void Ours_RefreshCurrentUser(benchmark::State& state) {
  AccountBenchWindow b;
  for (auto _ : state) {
    bool done = false;
    b.ffi->userModel->refreshCurrentUser().then([&](bridge::Outcome<void>) { done = true; });
    if (!accountBenchWait([&] { return done; })) state.SkipWithError("no answer");
    b.ffi->abModel.calls.clear();
    b.ffi->groupModel.calls.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(Ours_RefreshCurrentUser);

void Baseline_RefreshCurrentUser(benchmark::State& state) {
  AccountBenchWindow b;
  const QUrl url(b.server.baseUrl() + QStringLiteral("/api/currentUser"));
  const QByteArray token = QByteArray::fromStdString(b.local["access_token"]);
  for (auto _ : state) {
    auto* manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = manager->post(request, QByteArrayLiteral(R"({"id":"123","uuid":"u"})"));
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
    if (!accountBenchWait([&] { return done; })) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(reply->readAll());
    manager->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(Baseline_RefreshCurrentUser);

void Ours_OidcIdleTick(benchmark::State& state) {
  accountBenchApp();
  ui::test::TestWindow w;
  w.fake->setHandler("main_account_auth_result",
                     [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(""); });
  auto controller = std::make_shared<ui::OidcAuthController>(*w.ctx);
  auto entry = std::make_shared<ui::OidcEntryState>(*w.ctx, controller, QStringLiteral("github"), nullptr);
  entry->press();
  ui::test::drain();
  for (auto _ : state) {
    w.clock->advance(ui::kOidcPollMs);
    ui::test::drain();
  }
  if (!entry->polling()) state.SkipWithError("not polling");
}
BENCHMARK(Ours_OidcIdleTick);

void Baseline_OidcIdleTick(benchmark::State& state) {
  accountBenchApp();
  ui::test::TestWindow w;
  w.fake->setHandler("main_account_auth_result",
                     [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(""); });
  for (auto _ : state) {
    bool done = false;
    w.ctx->bridge().mainAccountAuthResult().then([&](bridge::Outcome<QString>) { done = true; });
    ui::test::drain();
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(Baseline_OidcIdleTick);

// What a long run may leave behind on the heap: Qt's and the allocator's
// caches settle during the warm-up; more than this after 1,000 cycles grows
// with the cycles.
constexpr int64_t kAccountBenchHeapSlack = 64 * 1024;

// Runs `cycle` 50 times to warm up, then 1,000 times, and reports what the
// 1,000 left: heap bytes, widgets, layers and pending timers.
template <class Cycle>
void accountBenchCycles(benchmark::State& state, AccountBenchWindow& b, ui::OverlayHost* host, Cycle cycle) {
  // The fake core and the server log every call: forgotten after each
  // cycle, they are not the program's memory.
  const auto run = [&] {
    cycle();
    b.w.fake->clearCalls();
    b.server.clearRequests();
  };
  for (int i = 0; i < 50; ++i) run();
  // Qt's pixmap cache is counted as it stands, not emptied: an icon drawn
  // afresh for every dialog leaves a key in its index that neither eviction
  // nor QPixmapCache::clear() removes (Qt 6.4), about 75 bytes per icon.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const int64_t bytes = live_bytes();
  const auto widgets = QApplication::allWidgets().size();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) run();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const int64_t leftBytes = live_bytes() - bytes;
  const auto leftWidgets = QApplication::allWidgets().size() - widgets;
  const std::size_t leftLayers = host != nullptr ? host->layerCount() : 0;
  state.counters["left_bytes"] = static_cast<double>(leftBytes);
  state.counters["left_widgets"] = static_cast<double>(leftWidgets);
  state.counters["left_layers"] = static_cast<double>(leftLayers);
  state.counters["left_timers"] = static_cast<double>(b.w.clock->pending());
  if (leftBytes > kAccountBenchHeapSlack || leftWidgets != 0 || leftLayers != 0 || b.w.clock->pending() != 0) {
    const std::string what = "leaked: bytes " + std::to_string(leftBytes) + ", widgets " +
                             std::to_string(leftWidgets) + ", layers " + std::to_string(leftLayers) + ", timers " +
                             std::to_string(b.w.clock->pending());
    state.SkipWithError(what.c_str());
  }
}

void Cycles_LoginDialog(benchmark::State& state) {
  AccountBenchWindow b;
  b.server.setLoginOptions(nlohmann::json::array({"oidc/github", "oidc/google"}));
  b.w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  b.w.fake->setHandler("main_get_login_device_info",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson("{}"); });
  ui::OverlayHost host(*b.w.ctx, ui::OverlayHost::Role::root, QString());
  host.setContent(new QWidget());
  host.resize(700, 760);
  host.show();
  accountBenchCycles(state, b, &host, [&] {
    std::optional<std::optional<bool>> result;
    ui::loginDialog(*b.w.ctx, *b.ffi).then([&](bridge::Outcome<std::optional<bool>> r) {
      result = r ? r.value() : std::optional<bool>();
    });
    const bool listed = accountBenchWait([&] {
      b.w.clock->advance(0);  // the provider list's request
      return host.findChild<QWidget*>(QStringLiteral("oidcProvider_google")) != nullptr;
    });
    if (!listed) state.SkipWithError("no provider list");
    b.ffi->dialogManager().dismissAll();
    if (!accountBenchWait([&] { return result.has_value(); })) state.SkipWithError("not closed");
    b.w.clock->advance(100);  // the focus request of the closed dialog, cancelled
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  });
}
BENCHMARK(Cycles_LoginDialog)->Iterations(1)->Unit(benchmark::kMillisecond);

void Cycles_Refresh(benchmark::State& state) {
  AccountBenchWindow b;
  accountBenchCycles(state, b, nullptr, [&] {
    bool done = false;
    b.ffi->userModel->refreshCurrentUser().then([&](bridge::Outcome<void>) { done = true; });
    if (!accountBenchWait([&] { return done; })) state.SkipWithError("no answer");
    b.ffi->abModel.calls.clear();
    b.ffi->groupModel.calls.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  });
}
BENCHMARK(Cycles_Refresh)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
