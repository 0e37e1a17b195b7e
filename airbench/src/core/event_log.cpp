#include <airbench/event_log.h>

#include <airbench/log_file.h>
#include <airbench/text_codec.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <utility>

namespace airbench {

namespace {

std::atomic<bool> g_time_stamps{false};

}  // namespace

// The caller holds the log's lock, as write_line does.
void EventLogModel::append_line(const std::string &line)
{
    LogViewOp op;
    // Tested before the new line is added, so the log settles at limit_ + 1 lines: with a limit of
    // 3 the fifth line is the first to push one out.
    if (count_ > limit_) {
        op.remove_oldest = true;
        if (!lines_.empty())
            lines_.pop_front();
        --count_;
    }
    op.line_break = count_ != 0;
    op.line = line;
    lines_.push_back(line);
    ++count_;
    ++appended_;

    // Taken before the queue changes, so the view is notified once per batch and not again until
    // it has taken the pending work.
    const bool was_idle = pending_.empty() && !resync_;
    if (resync_) {
        // The view will copy the lines; no op is needed.
    } else if (pending_.size() >= kMaxPendingOps) {
        // A view that lags this far behind gets a full copy instead, which keeps the queue
        // bounded.
        pending_.clear();
        resync_ = true;
    } else {
        pending_.push_back(std::move(op));
    }
    // Runs with the log's lock held; a notifier that locks the log itself would deadlock, since
    // TimedMutex is not recursive.
    if (was_idle && notify_)
        notify_();
}

std::vector<std::string> EventLogModel::lines_locked() const
{
    return {lines_.begin(), lines_.end()};
}

std::vector<std::string> EventLogModel::lines()
{
    std::lock_guard<TimedMutex> hold(lock_);
    return lines_locked();
}

int EventLogModel::line_count()
{
    std::lock_guard<TimedMutex> hold(lock_);
    return count_;
}

void EventLogModel::reset()
{
    std::lock_guard<TimedMutex> hold(lock_);
    lines_.clear();
    count_ = 0;
    appended_ = 0;
    pending_.clear();
    resync_ = false;
}

void EventLogModel::set_view_notifier(std::function<void()> notify)
{
    std::lock_guard<TimedMutex> hold(lock_);
    notify_ = std::move(notify);
}

std::vector<LogViewOp> EventLogModel::take_view_ops_locked(bool *resync)
{
    *resync = std::exchange(resync_, false);
    // Emptying the queue and the flag together re-arms the notification in append_line.
    return std::exchange(pending_, {});
}

namespace {
void write_line(const std::string &prefix, const std::string &message);
}  // namespace

EventLogModel &event_log()
{
    // Never destroyed: threads of the transport may still log while the
    // process exits.
    static EventLogModel *log = new EventLogModel;
    return *log;
}

void log_message(const std::string &prefix, const std::string &message) noexcept
{
    try {
        write_line(prefix, message);
    } catch (...) {
        // Out of memory for the line: it is lost; the callers go on.
    }
}

void set_log_time_stamps(bool on) noexcept { g_time_stamps.store(on); }

bool log_time_stamps() noexcept { return g_time_stamps.load(); }

std::string log_time_stamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const std::time_t t = system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                  local.tm_sec, int(ms < 0 ? ms + 1000 : ms));
    return text;
}

void log_request(const std::string &message) noexcept { log_message(">> ", message); }
void log_result(const std::string &message) noexcept { log_message("<< ", message); }
void log_error(const std::string &message) noexcept { log_message("!! ", message); }
void log_event(const std::string &message) noexcept { log_message("-- ", message); }
void log_info(const std::string &message) noexcept { log_message("   ", message); }

namespace {

void write_line(const std::string &prefix, const std::string &message)
{
    const std::string stamp =
        log_time_stamps() ? log_time_stamp(std::chrono::system_clock::now()) : std::string();
    std::string line = stamp + prefix + message;
    cut_utf8(line, kMaxLineLength);

    EventLogModel &log = event_log();
    if (log.lock().try_lock_for(EventLogModel::kLockWait)) {
        log.append_line(line);
        log.lock().unlock();
    }

    // The two locks are never held together.
    if (std::optional<std::string> report = write_log_file_line(line)) {
        if (log.lock().try_lock_for(EventLogModel::kLockWait)) {
            report->insert(0, stamp);
            cut_utf8(*report, kMaxLineLength);
            log.append_line(*report);
            log.lock().unlock();
        }
    }
}

}  // namespace

}  // namespace airbench
