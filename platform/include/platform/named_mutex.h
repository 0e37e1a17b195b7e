#pragma once

// A mutex named across the processes of this user ("PipelaneMutex"): an
// advisory flock() lock on "<runtime_dir>/<name>.lock". The kernel drops the
// lock when its holder dies, so a crashed holder never leaves it taken.

#include <platform/export.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class PLATFORM_API NamedMutex {
public:
    enum class WaitResult { Obtained, Timeout, Failed };

    // Opens (creating when missing, mode 0600, never through a symlink) the
    // lock file; the mutex is not taken. Null on failure with *error set: the
    // errno of runtime_dir() or of the open, EINVAL for a name that is empty
    // or holds '/'. Does not block.
    static std::unique_ptr<NamedMutex> open(const std::string &name, int *error);

    // Releases the mutex if this object holds it.
    ~NamedMutex();
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    // Takes the mutex, polling every few milliseconds until timeout_ms passed
    // (-1: no limit, 0: one try). Like the mutex it stands in for, it is owned
    // by a thread: the owning thread obtains it again at once (each wait needs
    // its release), other threads wait, also those of this process. Two
    // objects on one name exclude each other even in one process. Failed
    // leaves errno set.
    WaitResult wait(int timeout_ms);

    // Gives up one wait of the calling thread; false when it holds none.
    bool release();

    const std::string &path() const { return path_; }

private:
    NamedMutex(int fd, std::string path);
    const int fd_;
    const std::string path_;
    std::mutex lock_;
    std::thread::id owner_;  // guarded by lock_
    int count_ = 0;          // guarded by lock_
};

}  // namespace platform
