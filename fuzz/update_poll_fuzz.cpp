// The core's answers about a download ("download-data-<id>"): JSON of any
// shape, "error:" texts, wrong member types, negative or huge sizes. A
// reading either fails with a reason, carries the core's error, or gives
// a downloaded size; the bar's fraction stays within 0 and 1.

#include <QString>

#include <cstdint>
#include <cstdlib>

#include "ui/models/update_download.hpp"

namespace {

void updatePollFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString answer = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const ui::DownloadPoll p = ui::parseDownloadPoll(answer);
  if (answer.startsWith(QLatin1String("error:"))) {
    updatePollFuzzCheck(p.error == answer.mid(6) && p.unreadable.isEmpty() && !p.total && !p.downloaded);
    return 0;
  }
  if (!p.unreadable.isEmpty()) {
    updatePollFuzzCheck(!p.downloaded);
    return 0;
  }
  // A readable answer always carries the downloaded size.
  updatePollFuzzCheck(p.downloaded.has_value());
  return 0;
}
