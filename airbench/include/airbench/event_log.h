#pragma once

// The event log: the program's only output. Every line goes through
// log_message, from any of the program's three threads; the model below keeps
// the lines the program appended and tells the window's control what to show,
// in the same order, on the GUI thread.

#include <airbench/timed_mutex.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace airbench {

// A composed line is cut to this many bytes.
inline constexpr size_t kMaxLineLength = 1023;

// One append as the window's control must replay it.
struct LogViewOp {
    bool remove_oldest = false;  // remove the control's first line first
    bool line_break = false;     // insert a line break before the text
    std::string line;
};

// Lines, line count and the lock "CInfoBoxMutex" of the event log control.
// The count follows the program's appends only: it is raised by one per append
// and, once it exceeds the limit, each append first removes the oldest line,
// so at most limit + 1 lines are held.
class EventLogModel {
public:
    static constexpr int kLineLimit = 200;
    static constexpr std::chrono::milliseconds kLockWait{1000};

    explicit EventLogModel(int line_limit = kLineLimit) : limit_(line_limit) {}

    // "CInfoBoxMutex": serialises appends. Wait for it at most kLockWait.
    TimedMutex &lock() { return lock_; }

    // Appends one line. Caller holds lock(). Does not block; calls the view
    // notifier (with the lock held) when the view had nothing pending.
    void append_line(const std::string &line);

    // Snapshot of the lines and the count. Take lock() first.
    std::vector<std::string> lines_locked() const;
    int line_count_locked() const { return count_; }
    int line_limit() const { return limit_; }
    // Every line appended since the last reset, removed ones included.
    uint64_t appended_locked() const { return appended_; }

    // Convenience for tests and callers without the lock: waits for it.
    std::vector<std::string> lines();
    int line_count();

    // Empties the log (a new control). Waits for the lock without a limit.
    void reset();

    // The view: notify is called with the lock held whenever ops become
    // pending after none were; it must not block or log (a queued call to the
    // GUI thread). Set or clear it with the lock not held.
    void set_view_notifier(std::function<void()> notify);

    // What the view must replay, oldest first. When it fell too far behind,
    // *resync is set and the ops are empty: the view shows lines_locked()
    // instead. Caller holds lock().
    std::vector<LogViewOp> take_view_ops_locked(bool *resync);

private:
    // Past this many pending ops the view is told to resync instead, so a
    // stalled GUI thread cannot make the backlog grow without bound.
    static constexpr size_t kMaxPendingOps = 16384;

    const int limit_;
    mutable TimedMutex lock_;
    std::deque<std::string> lines_;   // guarded by lock_
    int count_ = 0;                   // guarded by lock_
    uint64_t appended_ = 0;           // guarded by lock_
    std::vector<LogViewOp> pending_;  // guarded by lock_
    bool resync_ = false;             // guarded by lock_
    std::function<void()> notify_;    // guarded by lock_
};

// The process's event log.
EventLogModel &event_log();

// Composes prefix + message (cut to kMaxLineLength), appends it to the event
// log if its lock is obtained within 1000 ms (else the line is missing from
// the window), then hands it to the log file. Any thread. May block for up to
// about two seconds when the locks are contended; never waits for the GUI.
// Never throws: a line that cannot be composed is lost.
void log_message(const std::string &prefix, const std::string &message) noexcept;

// Whether each line then starts with the local time, "hh:mm:ss.mmm ", in the
// window and in the log file alike. Off until turned on, so that the lines
// stay as they are specified. Any thread.
void set_log_time_stamps(bool on) noexcept;
bool log_time_stamps() noexcept;
// "21:08:41.123 " for that moment, in local time.
std::string log_time_stamp(std::chrono::system_clock::time_point when);

void log_request(const std::string &message) noexcept;  // ">> "
void log_result(const std::string &message) noexcept;   // "<< "
void log_error(const std::string &message) noexcept;    // "!! "
void log_event(const std::string &message) noexcept;    // "-- "
void log_info(const std::string &message) noexcept;     // "   "

}  // namespace airbench
