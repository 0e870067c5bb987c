// The overwrite questions of a session's file model: queued, answered one
// at a time, per file or once for a whole send.
#include "ui/models/file_model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_directory.hpp"
#include "ui/models/file_transfer_dialogs.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Keeps each question open until the test answers it.
class ScriptedFileDialogs final : public FileTransferDialogs {
 public:
  // Question and promise are added together, so the last of each belongs to the dialog now open.
  bridge::Future<std::optional<bool>> overwriteQuestion(OverlayDialogManager&,
                                                        const FileOverwriteQuestion& question) override {
    questions.push_back(question);
    answers.emplace_back();
    return answers.back().future();
  }
  bridge::Future<std::optional<bool>> deleteQuestion(OverlayDialogManager&, const FileDeleteQuestion&) override {
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  }
  void renameDialog(OverlayDialogManager&, FileRenameRequest) override {}
  // Answers the open question, ticking the box first when asked to.
  void answer(std::optional<bool> value, bool tick = false) {
    // The tick has to come first: settling can resume the waiting coroutine, which reads
    // overrideApplyToAll to decide whether to remember the answer.
    if (tick) questions.back().setApplyToAll(true);
    answers.back().settle(value);
  }
  std::vector<FileOverwriteQuestion> questions;
  std::vector<bridge::Promise<std::optional<bool>>> answers;
};

struct OverwriteAnswer {
  int64_t actId;
  int64_t fileNum;
  bool needOverride;
  bool remember;
  bool isUpload;
  friend bool operator==(const OverwriteAnswer&, const OverwriteAnswer&) = default;
  friend std::ostream& operator<<(std::ostream& os, const OverwriteAnswer& a) {
    return os << "{" << a.actId << " file " << a.fileNum << (a.needOverride ? " overwrite" : " skip")
              << (a.remember ? " remember" : "") << (a.isUpload ? " upload" : "") << "}";
  }
};

// A session's file model over a faked bridge, with scripted dialogs registered before the queue
// starts. Tests add jobs with send, raise conflicts with ask, run the queue with settle, and then
// read the replies and cancellations from the recorded bridge calls.
class FileOverwriteTest : public ::testing::Test {
 protected:
  FileOverwriteTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Hands out a fresh number for each call, from 100 up, so jobs of different sends do not share
    // an id.
    w.fake->setHandler("main_get_common_sync",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(std::to_string(nextId++)); });
    w.ctx->registry().put<FileTransferDialogs>(QString(), dialogs);
    model().onReady();
  }
  FileModel& model() { return ffi->fileModel; }
  // One send of `n` files: its job numbers.
  std::vector<int32_t> send(int n) {
    std::vector<int32_t> ids;
    Entry e;
    e.path = QStringLiteral("/src/f");
    for (int i = 0; i < n; ++i) ids.push_back(model().jobController.addTransferJob(e, false));
    // Makes the jobs one batch. Without it the model would find no conflict job for their ids and
    // drop the questions as stale.
    model().jobController.registerTransferConflictBatch(ids);
    return ids;
  }
  void ask(int64_t id, const char* fileNum = "0", const char* identical = "false") {
    model().postOverrideFileConfirm({{"id", std::to_string(id)},
                                     {"file_num", fileNum},
                                     {"read_path", "/dst/f" + std::to_string(id)},
                                     {"is_upload", "true"},
                                     {"is_identical", identical}});
  }
  // The loop polls on the test clock, so time has to be moved by hand. Each round gives one poll
  // and runs what it queued; five rounds cover the short queues used here.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      w.clock->advance(BaseEventLoop::kPollMs);
      test::drain();
    }
  }
  std::vector<OverwriteAnswer> answers() const {
    std::vector<OverwriteAnswer> out;
    for (const auto& c : w.fake->callsOf("session_set_confirm_override_file")) {
      out.push_back({c["actId"].get<int64_t>(), c["fileNum"].get<int64_t>(), c["needOverride"].get<bool>(),
                     c["remember"].get<bool>(), c["isUpload"].get<bool>()});
    }
    return out;
  }
  std::vector<int64_t> cancelled() const {
    std::vector<int64_t> out;
    for (const auto& c : w.fake->callsOf("session_cancel_job")) out.push_back(c["actId"].get<int64_t>());
    return out;
  }

  test_support::LogCapture capture;
  test::TestWindow w{bridge::DesktopType::fileTransfer};
  int nextId = 100;
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
};

TEST_F(FileOverwriteTest, ATickedAnswerServesTheWholeSend) {
  struct TickedCase {
    const char* name;
    std::optional<bool> answer;
    bool overwrite;
  };
  for (const TickedCase& c : {TickedCase{"ok", true, true}, TickedCase{"skip", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    w.fake->clearCalls();
    dialogs->questions.clear();
    // A new batch for each case, so the overwrite remembered in the first does not answer the
    // questions of the second.
    const auto ids = send(3);
    for (int32_t id : ids) ask(id);
    settle();
    ASSERT_EQ(dialogs->questions.size(), 1u);
    EXPECT_EQ(dialogs->questions[0].title, QStringLiteral("Overwrite"));
    EXPECT_EQ(dialogs->questions[0].content, QStringLiteral("/dst/f") + QString::number(ids[0]));
    EXPECT_TRUE(dialogs->questions[0].showCheckbox);
    EXPECT_FALSE(dialogs->questions[0].applyToAll);
    dialogs->answer(c.answer, true);
    settle();
    EXPECT_EQ(dialogs->questions.size(), 1u);
    std::vector<OverwriteAnswer> expected;
    for (int32_t id : ids) expected.push_back({id, 0, c.overwrite, true, true});
    // All three replies carry remember: only one dialog was shown, so nothing cleared the tick
    // between them. An empty answer is remembered too, as skip.
    EXPECT_EQ(answers(), expected);
  }
}

TEST_F(FileOverwriteTest, CancelStopsTheWholeSendAndAnUntickedAnswerAsksAgain) {
  const auto ids = send(3);
  for (int32_t id : ids) ask(id);
  settle();
  dialogs->answer(false);
  settle();
  EXPECT_EQ(dialogs->questions.size(), 1u);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(cancelled(), (std::vector<int64_t>(ids.begin(), ids.end())));
  // Cancelling the first job's batch removed the other two jobs while their questions were already
  // queued, so both are dropped when their turn comes.
  EXPECT_EQ(capture.count_containing("Ignore override confirm for inactive job: "), 2u);

  const auto more = send(3);
  for (int32_t id : more) ask(id);
  for (int i = 0; i < 3; ++i) {
    settle();
    // One dialog from the cancelled send, plus one for each question so far.
    ASSERT_EQ(dialogs->questions.size(), 2u + i);
    dialogs->answer(true);
  }
  settle();
  EXPECT_EQ(answers().size(), 3u);
  for (const auto& a : answers()) EXPECT_FALSE(a.remember);
}

TEST_F(FileOverwriteTest, ATickedAnswerStaysWithItsOwnSendAcrossInterleavingAndLaterDrains) {
  // The queue runs a[0], b[0], a[1], b[1]. The ticked overwrite for a must not answer b[0], and
  // the skip given to b[0] must not change a[1], which gets its overwrite back from the job
  // controller.
  const auto a = send(3);
  const auto b = send(2);
  ask(a[0]);
  ask(b[0]);
  ask(a[1]);
  ask(b[1]);
  settle();
  dialogs->answer(true, true);  // a: overwrite all
  settle();
  ASSERT_EQ(dialogs->questions.size(), 2u);  // b's first question still asks
  dialogs->answer(std::nullopt);
  settle();
  ASSERT_EQ(dialogs->questions.size(), 3u);  // a[1] from memory, b[1] asks
  dialogs->answer(std::nullopt);
  settle();
  // b's dialog cleared the box, so a[1] is no longer sent as remembered.
  EXPECT_EQ(answers(), (std::vector<OverwriteAnswer>{{a[0], 0, true, true, true},
                                                     {b[0], 0, false, false, true},
                                                     {a[1], 0, true, false, true},
                                                     {b[1], 0, false, false, true}}));
  EXPECT_EQ(capture.count_containing("FileDialogEventLoop: consuming<jobId: " + std::to_string(a[0]) +
                                     " batchId: 1 overrideConfirm: null, skip: false>"),
            1u);

  // A later drain: the remembered send is answered without a dialog.
  w.fake->clearCalls();
  // The queue ran empty in between, so the loop's own answer is gone and only the job controller
  // still knows it. remember stays false because b's last dialog cleared the box.
  ask(a[2], "4");
  settle();
  EXPECT_EQ(dialogs->questions.size(), 3u);
  EXPECT_EQ(answers(), (std::vector<OverwriteAnswer>{{a[2], 4, true, false, true}}));
}

TEST_F(FileOverwriteTest, StaleAndUnanswerableQuestionsAreDroppedAndTheQueueGoesOn) {
  const auto ids = send(2);
  ask(999);
  // This one has a live job, so it is queued and dropped only when answered, because its file
  // number is not a number. 999 and x fail earlier, on posting, which makes the two stale lines.
  ask(ids[0], "first");
  model().postOverrideFileConfirm({{"id", "x"}});
  ask(ids[1], "1", "true");
  settle();
  EXPECT_EQ(capture.count_containing("Ignore stale override confirm event: "), 2u);
  EXPECT_EQ(capture.count_containing("Ignore override confirm without file number: "), 1u);
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_TRUE(dialogs->questions[0].isIdentical);
  dialogs->answer(true);
  settle();
  EXPECT_EQ(answers(), (std::vector<OverwriteAnswer>{{ids[1], 1, true, false, true}}));

  // The send cancelled while its dialog is open: the answer is not sent.
  const auto late = send(1);
  // Only the exact text true marks the files as identical; yes does not.
  ask(late[0], "0", "yes");
  settle();
  ASSERT_EQ(dialogs->questions.size(), 2u);
  EXPECT_FALSE(dialogs->questions[1].isIdentical);
  // The future is not awaited; what matters is that the job is gone before the dialog answers, so
  // the check after the wait stops the reply.
  static_cast<void>(model().jobController.cancelTransferConflictBatch(late[0]));
  dialogs->answer(true);
  settle();
  EXPECT_EQ(capture.count_containing("Ignore override confirm result for inactive job: "), 1u);
  EXPECT_EQ(answers().size(), 1u);
}

TEST_F(FileOverwriteTest, WithoutDialogsTheFileIsSkippedAndNothingRemembered) {
  w.ctx->registry().remove<FileTransferDialogs>(QString());
  const auto ids = send(2);
  for (int32_t id : ids) ask(id);
  settle();
  // No dialog means an empty answer: each file is skipped on its own, with remember false, so no
  // batch is stored.
  EXPECT_EQ(answers(), (std::vector<OverwriteAnswer>{{ids[0], 0, false, false, true}, {ids[1], 0, false, false, true}}));
  EXPECT_EQ(model().jobController.rememberedConflictBatchId(), std::nullopt);
}

TEST_F(FileOverwriteTest, AClosedModelLeavesItsQuestionsQueued) {
  const auto ids = send(1);
  // Only the closing of the loop matters here, and that happens before the future is returned.
  static_cast<void>(model().close());
  // The job is still registered, so the question passes the stale check and is queued, but the
  // closed loop does not take it out.
  ask(ids[0]);
  settle();
  EXPECT_TRUE(dialogs->questions.empty());
  EXPECT_EQ(model().evtLoop.queued(), 1u);
}

}  // namespace
}  // namespace ui
