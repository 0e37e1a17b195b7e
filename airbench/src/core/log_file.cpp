#include <airbench/log_file.h>

#include <airbench/timed_mutex.h>

#include <platform/system_error.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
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

std::string open_failure(int error) { return "Couldn't open log file: " + describe(error); }
std::string write_failure(int error) { return "Couldn't write log file: " + describe(error); }

// Appends data at the end of the file. The whole record goes in one write,
// so a reader never sees a line without its end; should the write come back
// short (the disk full), the part that went in is cut off again.
std::optional<std::string> append_whole(int fd, const std::string &data)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return write_failure(errno);
    const off_t before = st.st_size;  // writers of this program are shut out
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // After a short write the write of the rest says why it stopped.
        const int error = n < 0 ? errno : ENOSPC;
        if (done > 0 && ::ftruncate(fd, before) != 0) {
            // Nothing more to try: the write's failure is the one reported.
        }
        return write_failure(error);
    }
    return std::nullopt;
}

std::optional<std::string> append_line(const std::string &path, const std::string &line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return open_failure(errno);
    // Shut other writers out while the line goes in, without waiting on them:
    // a file held elsewhere fails like a file that cannot be opened.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return open_failure(error);
    }
    std::optional<std::string> failure = append_whole(fd, line + "\n");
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
