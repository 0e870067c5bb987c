// Folder listings as the core sends them. The first byte picks the side's
// style, the listing id (0 or 5, overriding the text's) and whether the
// listing is sorted on formatting; the rest is the listing's JSON text.
// Checks: an accepted plain listing (id 0) holds only one-name entries;
// every sort key in both directions gives back the same entries; a
// selection reconciled with the listing keeps only entries of the listing.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/models/file_directory.hpp"

namespace {

void listingFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool windows = (data[0] & 1) != 0;
  const bool plain = (data[0] & 2) == 0;
  const bool sorted = (data[0] & 4) != 0;
  auto read = ui::FileDirectory::fromText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                                          std::size_t{1} << 20);
  if (!read) return 0;
  ui::FileDirectory dir = std::move(read).value();
  dir.id = plain ? 0 : 5;
  if (sorted) {
    dir.format(windows, ui::SortBy::name);
  } else {
    dir.format(windows);
  }
  if (plain) {
    for (const auto& e : dir.entries) listingFuzzCheck(ui::isPlainEntryName(e->name, windows));
  }
  auto sortedPointers = [](ui::EntryList list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  const ui::EntryList all = sortedPointers(dir.entries);
  for (ui::SortBy by : {ui::SortBy::name, ui::SortBy::type, ui::SortBy::modified, ui::SortBy::size}) {
    for (bool ascending : {true, false}) {
      listingFuzzCheck(sortedPointers(ui::sortList(dir.entries, by, ascending)) == all);
    }
  }
  ui::SelectedItems selection(true);
  ui::EntryList half(dir.entries.begin(), dir.entries.begin() + static_cast<std::ptrdiff_t>(dir.entries.size() / 2));
  selection.selectAll(half);
  auto reread = ui::FileDirectory::fromText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                                            std::size_t{1} << 20);
  if (!reread) std::abort();  // the same text reads the same way
  ui::FileDirectory again = std::move(reread).value();
  again.id = dir.id;
  again.format(windows);
  selection.reconcile(again.entries);
  for (const auto& e : selection.items()) {
    listingFuzzCheck(std::find(again.entries.begin(), again.entries.end(), e) != again.entries.end());
  }
  return 0;
}
