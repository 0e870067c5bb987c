#pragma once
// The kinds and states of a file job and their words, shared by the
// file-transfer job list and the connection manager's file-operation log.

#include <QString>

namespace ui {

class WindowContext;

enum class JobType { transfer, deleteFile, deleteDir };
enum class JobState { none, inProgress, done, error, paused };

// "JobType.transfer", "JobState.inProgress", …
QString toString(JobType type);
QString toString(JobState state);

// The state's word, untranslated: "Waiting", "Transfer file", "Finished",
// "Error"; paused has none ("").
QString jobStateWord(JobState state);
// The same word translated ("" stays "").
QString jobStateDisplay(WindowContext& ctx, JobState state);

}  // namespace ui
