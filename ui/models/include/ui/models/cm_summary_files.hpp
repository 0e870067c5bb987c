#pragma once
// The connection manager's two append-only files: the session-rating file
// "degerlendirme.csv" and the debug log "qor-debug.log", both in the
// per-user folder "$HOME/Library/Application Support/Tessaly". Nothing reads
// them back; a failure to write loses the line silently.

#include <QString>

#include <cstdint>
#include <string>

namespace ui {

inline constexpr char kRatingFileName[] = "degerlendirme.csv";
inline constexpr char kCmDebugLogName[] = "qor-debug.log";

// Local time "YYYY-MM-DDTHH:MM:SS.mmm", with three more digits only when
// the microseconds within the millisecond are not all zero.
QString cmLineTime(int64_t wallUs);
// Every C0/C1 control, DEL, U+2028 and U+2029 as a blank.
QString cmBlankControls(const QString& text);
// The rated name: the name, else the peer ID; "," and controls as blanks,
// and a "'" before a leading "=", "+", "-" or "@".
QString cmRatedName(const QString& name, const QString& peerId);
// time + "," + rated name + "," + stars + "\n".
std::string cmRatingLine(int64_t wallUs, const QString& name, const QString& peerId, int stars);
// time + " " + text (controls blanked) + "\n".
std::string cmDebugLine(int64_t wallUs, const QString& text);

// "$HOME/Library/Application Support/Tessaly"; empty without HOME.
std::string cmDataFolder();
// Appends `line` to `fileName` in the data folder below `home` (made 0700
// one level at a time without following links, each level checked to be
// ours); the file is opened without following a link and made 0600.
// False when anything fails; nothing is thrown.
bool cmAppendLine(const std::string& home, const char* fileName, const std::string& line);

}  // namespace ui
