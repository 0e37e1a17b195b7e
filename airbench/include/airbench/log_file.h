#pragma once

// Copy of the event log in a text file. Process-wide state guarded by the
// lock "LogFileLock"; every function may be called from any thread and waits
// at most 1000 ms for that lock.

#include <optional>
#include <string>

namespace airbench {

// A path turns logging on with it; none turns it off (the path is kept).
// Nothing changes when the lock is not obtained in time.
void set_log_file(const std::optional<std::string> &path);

// The flag; false when the lock is not obtained in time.
bool is_logging();

// The path last chosen ("" before any); "" when the lock is not obtained.
std::string log_file_path();

// The file step of log_message: while logging is on, appends the line and
// "\n" in one write to the file, which is opened at the first line (created
// if missing, kept otherwise, other writers shut out while it is open) and
// kept open until logging stops, a write fails, or the path no longer names
// it (checked once a second); the next line then opens it again. A write
// that does not go in whole (a full disk) is taken back, so the file only
// ever holds whole lines.
// Returns the line to show in the window for a failure, "Couldn't open log
// file: %s" or "Couldn't write log file: %s" with the system's description,
// or nothing. Blocks for the lock and the file operations only.
std::optional<std::string> write_log_file_line(const std::string &line);

}  // namespace airbench
