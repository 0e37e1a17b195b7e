/*
 * A named lock between processes: an flock on a file in the runtime directory, held through one
 * open descriptor. Because flock does not tell apart threads that share a descriptor, owner_ and
 * count_, guarded by lock_, decide between threads of this process and allow recursive locking.
 * Two objects opened on the same name have separate descriptors and exclude each other, even
 * within one thread.
 */
#include <platform/named_mutex.h>
#include <platform/runtime_dir.h>
#include <platform/thread.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kPollMs = 5;

}  // namespace

NamedMutex::NamedMutex(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

NamedMutex::~NamedMutex()
{
    // Closing the descriptor drops the lock with it.
    ::close(fd_);
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string &name, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    // The name becomes a single file name, so it must not lead out of the directory.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        *error = EINVAL;
        return nullptr;
    }
    std::string dir = runtime_dir(error);
    if (dir.empty())
        return nullptr;
    std::string path = dir + "/" + name + ".lock";
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    struct stat st;
    int refused = 0;
    // Checked on the open descriptor, so a later change at the path cannot alter the result.
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (!S_ISREG(st.st_mode))
        refused = EINVAL;
    else if (st.st_uid != ::geteuid())
        refused = EPERM;
    if (refused != 0) {
        ::close(fd);
        *error = refused;
        return nullptr;
    }
    NamedMutex *mutex = new (std::nothrow) NamedMutex(fd, std::move(path));
    if (!mutex) {
        ::close(fd);
        *error = ENOMEM;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<NamedMutex>(mutex);
}

NamedMutex::WaitResult NamedMutex::wait(int timeout_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    const std::thread::id me = std::this_thread::get_id();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (count_ > 0 && owner_ == me) {
                ++count_;
                return WaitResult::Obtained;
            }
            // While another thread holds the mutex, flock must not be tried: on the shared
            // descriptor it would succeed at once.
            if (count_ == 0) {
                if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                    owner_ = me;
                    count_ = 1;
                    return WaitResult::Obtained;
                }
                if (errno != EWOULDBLOCK && errno != EINTR)
                    return WaitResult::Failed;
            }
        }
        // Tested after an attempt, so a time-out of 0 still tries once; a negative one never
        // expires.
        if (timeout_ms >= 0 && Clock::now() >= deadline)
            return WaitResult::Timeout;
        // Slept outside lock_, or the owning thread could not get in to release.
        sleep_ms(kPollMs);
    }
}

bool NamedMutex::release()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == 0 || owner_ != std::this_thread::get_id())
        return false;
    // The file lock goes only with the last release: after three waits by the owner, the first two
    // releases just lower the count.
    if (--count_ == 0) {
        ::flock(fd_, LOCK_UN);
        owner_ = std::thread::id();
    }
    return true;
}

}  // namespace platform
