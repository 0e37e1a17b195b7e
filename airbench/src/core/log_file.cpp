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
constexpr std::chrono::seconds kPathCheckEvery{1};

// The file is opened at the first line after logging starts and kept open
// until logging stops or a write fails; a line then costs one write between
// taking and dropping the file's lock.
struct OpenFile {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::chrono::steady_clock::time_point checked;  // the path last compared
};

// "LogFileLock" and what it guards.
struct LogFileState {
    TimedMutex lock;
    bool logging = false;  // guarded by lock
    std::string path;      // guarded by lock
    OpenFile file;         // guarded by lock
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

void close_file(OpenFile &file)
{
    if (file.fd >= 0)
        ::close(file.fd);
    file = OpenFile{};
}

std::optional<std::string> open_file(const std::string &path, OpenFile &file)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return open_failure(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return open_failure(error);
    }
    file.fd = fd;
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.checked = std::chrono::steady_clock::now();
    return std::nullopt;
}

// A file deleted or moved away while it is open would take the lines where
// nobody looks: once a second the path is compared with the open file.
void follow_path(const std::string &path, OpenFile &file)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - file.checked < kPathCheckEvery)
        return;
    file.checked = now;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_dev != file.device || st.st_ino != file.inode)
        close_file(file);
}

// Appends data at the end of the file. The whole record goes in one write,
// so a reader never sees a line without its end; should the write come back
// short (the disk full), the part that went in is cut off again.
std::optional<std::string> append_whole(int fd, const std::string &data)
{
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
        struct stat st;
        // Other writers are shut out, so the end is this line's.
        if (done > 0 && (::fstat(fd, &st) != 0 || ::ftruncate(fd, st.st_size - off_t(done)) != 0)) {
            // Nothing more to try: the write's failure is the one reported.
        }
        return write_failure(error);
    }
    return std::nullopt;
}

std::optional<std::string> append_line(LogFileState &s, const std::string &line)
{
    if (s.file.fd >= 0)
        follow_path(s.path, s.file);
    if (s.file.fd < 0) {
        if (std::optional<std::string> failure = open_file(s.path, s.file))
            return failure;
    }
    // Shut other writers (another Airbench logging to the same file) out
    // while the line goes in, without waiting on them: a file held elsewhere
    // fails like a file that cannot be opened.
    std::optional<std::string> failure;
    if (::flock(s.file.fd, LOCK_EX | LOCK_NB) != 0) {
        failure = open_failure(errno);
    } else {
        failure = append_whole(s.file.fd, line + "\n");
        ::flock(s.file.fd, LOCK_UN);
    }
    // The next line opens the file again: a fault that passes (a full disk
    // given room, a network share back) lets logging go on.
    if (failure)
        close_file(s.file);
    return failure;
}

}  // namespace

void set_log_file(const std::optional<std::string> &path)
{
    LogFileState &s = state();
    if (!s.lock.try_lock_for(kLockWait))
        return;
    if (path) {
        if (*path != s.path)
            close_file(s.file);
        s.logging = true;
        s.path = *path;
    } else {
        s.logging = false;
        close_file(s.file);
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
        failure = append_line(s, line);
    s.lock.unlock();
    return failure;
}

}  // namespace airbench
