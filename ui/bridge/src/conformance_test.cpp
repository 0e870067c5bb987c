// Every operation of the data file, called once through its typed method
// against the stand-in core: the decoded result has the row's form, no
// operation is left unimplemented, the stand-in's wrong-kind (and, for
// "nothing" results, error-reply and false-flag) faults fail the call the
// way the calling contract says, and no secret argument reaches a debug log.

#include <gtest/gtest.h>
#include <test_support/log_capture.hpp>

#include <QFile>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/window_context.hpp"
#include "conformance.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"

namespace bridge::test {
namespace {

using nlohmann::json;

// Samples puts this text wherever an argument is secret, and the logging test then searches both
// logs for it. It must be a text that ordinary log lines never hold, or the search would report a
// leak that did not happen.
constexpr std::string_view kMarker = "zq-marker-7f3a";

struct Row {
  std::string kind;
  std::string result;
};

// Keyed by operation name, so that the tests can pair a row with its ConformanceCall whatever the
// order in the file. A repeated name keeps only its last row, so the map's size counts distinct
// names.
std::map<std::string, Row> readRows() {
  QFile f(QStringLiteral(BRIDGE_OPERATIONS_FILE));
  // ASSERT_TRUE is not possible in a function that returns a value. After a failed open the text
  // is empty and json::parse throws, so the test does not go on without rows.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  std::map<std::string, Row> rows;
  const json doc = json::parse(f.readAll().toStdString());
  for (const auto& op : doc["operations"]) {
    rows[op["name"].get<std::string>()] = {op["kind"], op["result"]};
  }
  return rows;
}

// substr clamps the length, so an s shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Sample arguments: marker texts for secrets and for the user info of the
// server address under test; JSON where the argument carries JSON; a
// registered session of the kind each family needs.
class Samples : public ConformanceSamples {
 public:
  // Registers the sessions through the same implementation that is under test, so impl must be
  // ready before. closing_ and withDisplays_ have ids of their own: closing a session must not
  // take away one that other operations are given.
  explicit Samples(PallorinImpl& impl) {
    auto add = [&](SessionId id, bool fileTransfer, bool portForward, bool terminal) {
      auto r = impl.sessionAddSync(id, QStringLiteral("123456789"), fileTransfer, false, portForward, false,
                                   terminal, QString(), false, QString(), false, std::nullopt);
      // An empty text is the success answer here; a text with content counts as a failed
      // registration.
      EXPECT_TRUE(r.ok() && r.value().isEmpty());
      return id;
    };
    remote_ = add(SessionId::createV4(), false, false, false);
    files_ = add(SessionId::createV4(), true, false, false);
    terminal_ = add(SessionId::createV4(), false, false, true);
    forward_ = add(SessionId::createV4(), false, true, false);
    closing_ = add(SessionId::createV4(), false, false, false);
    withDisplays_ = add(SessionId::createV4(), false, false, false);
  }

  // The checks for secrets come first, so a secret argument gets the marker whatever the
  // operation. The cases by operation and name follow, and "sample" is left for arguments that
  // need no special form.
  QString text(std::string_view op, std::string_view arg, bool secret) override {
    const QString marker = QString::fromLatin1(kMarker.data(), static_cast<int>(kMarker.size()));
    // A secret that travels as JSON must still parse, so the marker becomes a member's value:
    // {"m":"zq-marker-7f3a"}.
    if (secret && (arg == "json" || arg == "header")) return QStringLiteral(R"({"m":"%1"})").arg(marker);
    if (secret) return marker;
    // Reached only when the argument is not flagged as secret. The marker sits in the password
    // part of the URL, so the log search covers credentials inside an ordinary argument as well.
    if (op == "main_test_if_valid_server" && arg == "server") {
      return QStringLiteral("http://admin:%1@rendezvous.example:21116")
          .arg(QString::fromLatin1(kMarker.data(), static_cast<int>(kMarker.size())));
    }
    if (arg == "msg" && (op == "session_send_mouse" || op == "session_send_pointer")) {
      return QStringLiteral(R"({"type":"","x":"1","y":"2"})");
    }
    if (op == "cm_switch_permission" && arg == "name") return QStringLiteral("keyboard");
    if (arg == "header") return QStringLiteral(R"({"Content-Type":"application/json"})");
    // These arguments get a JSON array. The test must stand before the general "json" line below,
    // which would hand out an object.
    if (arg == "filter" || (arg == "json" && op == "main_remove_trusted_devices"))
      return QStringLiteral("[]");
    if (arg == "json") return QStringLiteral("{}");
    return QStringLiteral("sample");
  }
  std::optional<QString> optText(std::string_view op, std::string_view arg, bool secret) override {
    return text(op, arg, secret);
  }
  // Exact names are tested before parts of names, and the first match wins: a name holding both
  // "terminal" and "file" would get terminal_. The two add operations get a fresh id, since the
  // stored ones are already registered.
  SessionId session(std::string_view op, std::string_view, bool) override {
    if (op == "session_add_sync" || op == "session_add_existed_sync") return SessionId::createV4();
    if (op == "session_close") return closing_;
    if (op == "session_start_with_displays") return withDisplays_;
    if (contains(op, "terminal")) return terminal_;
    if (contains(op, "port_forward") || op == "session_new_rdp") return forward_;
    if (contains(op, "file") || contains(op, "dir") || contains(op, "job")) return files_;
    return remote_;
  }
  QStringList textList(std::string_view, std::string_view, bool) override {
    return {QStringLiteral("123456789")};
  }
  std::vector<int32_t> ints(std::string_view, std::string_view, bool) override { return {0}; }
  bool boolean(std::string_view, std::string_view, bool) override { return false; }
  int32_t int32(std::string_view, std::string_view, bool) override { return 1; }
  uint32_t uint32(std::string_view, std::string_view, bool) override { return 24; }
  uintptr_t usize(std::string_view, std::string_view, bool) override { return 0; }

 private:
  SessionId remote_, files_, terminal_, forward_, closing_, withDisplays_;
};

template <class Fn>
Fn standinFn(const char* name) {
  return reinterpret_cast<Fn>(StandIn::get().symbol(name));
}
// Type and symbol name come from the same token, so they cannot drift apart:
// STANDIN_CALL(standin_step) becomes standinFn<decltype(&::standin_step)>("standin_step").
// decltype does not evaluate its operand, so the function is reached only through the lookup.
#define STANDIN_CALL(name) standinFn<decltype(&::name)>(#name)

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    standIn.reset();
    WindowContext::Options o;
    o.lookup = standIn.lookup();
    context = std::make_unique<WindowContext>(std::move(o));
    auto platform = PallorinPlatform::create(context->runtime(), context->symbolLookup());
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null impl;
    // TearDown still runs and copes with null pointers.
    ASSERT_TRUE(platform.ok());
    impl = std::make_unique<PallorinImpl>(std::move(platform).value());
    samples = std::make_unique<Samples>(*impl);
  }
  // Goes from user to used: what the calls kept, the implementation, then the context whose
  // runtime it was created on. Logging is switched off here and not in the test, so that a test
  // ended early by an ASSERT does not leave it on.
  void TearDown() override {
    keep.reset();
    impl.reset();
    context.reset();
    STANDIN_CALL(standin_set_logging)(0);
  }

  // Calls the operation and waits for its outcome, moving the simulation
  // on (and feeding the global event stream) so that streams yield an item.
  std::optional<ConformanceResult> call(const ConformanceCall& c) {
    // Shared with the callback, so an answer that comes after the wait has given up still writes
    // to live memory. A stream may answer more than once; emplace then replaces the earlier item.
    auto out = std::make_shared<std::optional<ConformanceResult>>();
    c.call(
        *impl, *samples, [out](ConformanceResult r) { out->emplace(std::move(r)); }, *keep);
    // The condition does work of its own: each check without an answer steps the simulation,
    // injects one global event and lets things settle. If the wait ends with no answer, the empty
    // optional is returned and the tests report "no answer".
    waitUntil([&] {
      if (!out->has_value()) {
        STANDIN_CALL(standin_step)();
        STANDIN_CALL(standin_inject_global)(R"({"name":"conformance"})");
        settle();
      }
      return out->has_value();
    });
    return *out;
  }

  const StandIn& standIn = StandIn::get();
  std::unique_ptr<WindowContext> context;
  std::unique_ptr<PallorinImpl> impl;
  std::unique_ptr<Samples> samples;
  std::unique_ptr<ConformanceKeep> keep = std::make_unique<ConformanceKeep>();
};

TEST_F(Conformance, EveryOperationAnswersInItsFormAndLogsNoSecret) {
  const auto rows = readRows();
  // Both sides are held to the same number, so an operation added only to the call table or only
  // to the data file fails here. An equal count with differing names fails later, where rows.at
  // throws.
  ASSERT_EQ(kConformanceCallCount, 283u);
  ASSERT_EQ(rows.size(), 283u);
  test_support::LogCapture capture;
  STANDIN_CALL(standin_set_logging)(1);
  for (std::size_t i = 0; i < kConformanceCallCount; ++i) {
    const ConformanceCall& c = kConformanceCalls[i];
    SCOPED_TRACE(c.name);
    const Row& row = rows.at(c.name);
    auto r = call(c);
    ASSERT_TRUE(r.has_value()) << "no answer";
    ASSERT_TRUE(r->ok()) << r->error->toString().toStdString();
    // A stream is judged by its item: "stream of " has 10 characters, so "stream of text" is
    // compared as "text".
    const std::string want = startsWith(row.result, "stream of ") ? row.result.substr(10) : row.result;
    EXPECT_EQ(r->form, want);
  }
  for (const auto& line : capture.messages()) EXPECT_FALSE(contains(line, kMarker)) << line;
  // The call with a null buffer only asks for the length; the second call fills a buffer one byte
  // longer, for the closing zero.
  const std::size_t n = STANDIN_CALL(standin_debug_log)(nullptr, 0);
  std::string standinLog(n + 1, '\0');
  STANDIN_CALL(standin_debug_log)(standinLog.data(), standinLog.size());
  // An empty log would pass the marker search without proving anything, so the test demands that
  // something was logged.
  EXPECT_GT(n, 0u);
  EXPECT_FALSE(contains(standinLog, kMarker));
  EXPECT_EQ(capture.count_containing("UNIMPLEMENTED"), 0u);
}

// Takes each operation through the faults that suit its result and kind, and compares the error's
// kind and code. A row's result decides which faults apply; whether the row is "sync" decides how
// the failure must look.
TEST_F(Conformance, InjectedFaultsFailEachCallAsTheContractSays) {
  const auto rows = readRows();
  for (std::size_t i = 0; i < kConformanceCallCount; ++i) {
    const ConformanceCall& c = kConformanceCalls[i];
    SCOPED_TRACE(c.name);
    const Row& row = rows.at(c.name);
    const bool sync = row.kind == "sync";
    struct Fault {
      int fault;
      BridgeError::Kind kind;
      const char* code;  // "" for kinds without one
    };
    std::vector<Fault> faults;
    if (row.result != "nothing") {
      // The same fault shows in two ways: a sync call reports a bridge error with a code, any
      // other call a type error without one.
      faults.push_back(sync ? Fault{STANDIN_FAULT_WRONG_KIND, BridgeError::Kind::Bridge, "EXECUTE_SYNC_ABORT"}
                            : Fault{STANDIN_FAULT_WRONG_KIND, BridgeError::Kind::Type, ""});
    } else {
      // The data of "nothing" is ignored: the faults that fail such a call.
      faults.push_back(sync ? Fault{STANDIN_FAULT_ERROR_REPLY, BridgeError::Kind::Bridge, "EXECUTE_SYNC"}
                            : Fault{STANDIN_FAULT_ERROR_REPLY, BridgeError::Kind::Bridge, "STANDIN_FAULT"});
      if (sync) faults.push_back({STANDIN_FAULT_FALSE_FLAG, BridgeError::Kind::Bridge, "EXECUTE_SYNC_ABORT"});
    }
    for (const Fault& f : faults) {
      standIn.setFault(c.name, f.fault);
      auto r = call(c);
      // Cleared before the checks, so that a failing ASSERT cannot leave the fault set for this
      // operation.
      standIn.setFault(c.name, STANDIN_FAULT_NONE);
      ASSERT_TRUE(r.has_value()) << "no answer under fault " << f.fault;
      ASSERT_FALSE(r->ok()) << "fault " << f.fault << " gave " << r->form;
      EXPECT_EQ(r->error->kind, f.kind) << r->error->toString().toStdString();
      EXPECT_EQ(r->error->code.toStdString(), f.code);
    }
  }
}

}  // namespace
}  // namespace bridge::test
