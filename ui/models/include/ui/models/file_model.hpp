#pragma once
// The file-transfer model of one session object: its job controller, and
// the entry points the session's event dispatch calls. The directory
// fetcher, both side controllers and the overwrite queue grow here; until
// they do, the entries that belong to them record their calls (as the
// placeholder this model replaces did).

#include <string>
#include <vector>

#include "ui/core/json.hpp"
#include "ui/models/file_job_controller.hpp"

namespace ui {

class WindowContext;
class FFI;

class FileModel {
 public:
  // Lives inside `owner` and goes with it.
  FileModel(WindowContext& ctx, FFI& owner);

  JobController jobController;

  // "job_error": fails the reads waiting on the job, then the job's row.
  void handleJobError(const Json& evt);

  // Not built yet: recorded by name in `calls`.
  void postOverrideFileConfirm(const Json&) { calls.push_back("postOverrideFileConfirm"); }
  void onReady() { calls.push_back("onReady"); }
  void receiveFileDir(const Json&) { calls.push_back("receiveFileDir"); }
  void receiveEmptyDirs(const Json&) { calls.push_back("receiveEmptyDirs"); }
  void refreshAll() { calls.push_back("refreshAll"); }
  std::vector<std::string> calls;
};

}  // namespace ui
