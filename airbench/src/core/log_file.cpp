#include <airbench/log_file.h>

#include <airbench/timed_mutex.h>

#include <platform/system_error.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace airbench {

namespace {

constexpr std::chrono::milliseconds kLockWait{1000};
constexpr size_t kMaxDescription = 1023;

// "LogFileLock" and what it guards.
struct LogFileState {
    TimedMutex lock;
    bool logging = false;  // guarded by lock
    std::string path;      // guarded by lock
};

LogFileState &state()
{
    static LogFileState *s = new LogFileState;  // used until the last thread logs
    return *s;
}

std::string describe(int error)
{
    std::string text = platform::system_error_text(error);
    if (text.size() > kMaxDescription)
        text.resize(kMaxDescription);
    return text;
}

bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

std::optional<std::string> append_line(const std::string &path, const std::string &line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return describe(errno);
    // Shut other writers out while the line goes in, without waiting on them:
    // a file held elsewhere fails like a file that cannot be opened.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return describe(error);
    }
    std::optional<std::string> failure;
    if (!write_all(fd, line.data(), line.size()) || !write_all(fd, "\n", 1))
        failure = describe(errno);
    ::close(fd);  // also drops the lock
    return failure;
}

}  // namespace

void set_log_file(const std::optional<std::string> &path)
{
    LogFileState &s = state();
    if (!s.lock.try_lock_for(kLockWait))
        return;
    if (path) {
        s.logging = true;
        s.path = *path;
    } else {
        s.logging = false;
    }
    s.lock.unlock();
}

bool is_logging()
{
    LogFileState &s = state();
    if (!s.lock.try_lock_for(kLockWait))
        return false;
    const bool on = s.logging;
    s.lock.unlock();
    return on;
}

std::string log_file_path()
{
    LogFileState &s = state();
    if (!s.lock.try_lock_for(kLockWait))
        return {};
    std::string path = s.path;
    s.lock.unlock();
    return path;
}

std::optional<std::string> write_log_file_line(const std::string &line)
{
    LogFileState &s = state();
    if (!s.lock.try_lock_for(kLockWait))
        return std::nullopt;
    std::optional<std::string> failure;
    if (s.logging)
        failure = append_line(s.path, line);
    s.lock.unlock();
    return failure;
}

}  // namespace airbench
