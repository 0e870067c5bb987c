// A "transfer" event of the connection manager's file-operation log, for
// benchmarks: `jobs` jobs of connection 5, every one in progress, sending
// and receiving in turn; each `round` moves every job's progress on by one
// percent, so every job changes from one round to the next.
#pragma once

#include <cstdint>
#include <string>

#include "ui/core/json.hpp"

namespace ui::test {

inline Json cmTransferEvent(int jobs, int round) {
  Json list = Json::array();
  for (int i = 0; i < jobs; ++i) {
    const int64_t total = 1'000'000 + i * 7919;
    const int64_t finished = total / 100 * ((round + i) % 100);
    list.push_back(Json{{"connId", 5},
                        {"id", i},
                        {"dataSource", "/home/user/Documents/report-" + std::to_string(i) + ".pdf"},
                        {"isRemote", i % 2 == 0},
                        {"totalSize", total},
                        {"finishedSize", finished},
                        {"transferred", finished},
                        {"done", false},
                        {"cancel", false},
                        {"error", ""}});
  }
  return Json{{"name", "cm_file_transfer_log"}, {"transfer", list.dump()}};
}

}  // namespace ui::test
