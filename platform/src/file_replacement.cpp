#include <platform/file_replacement.h>

#include <platform/system_error.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool write_all(int fd, std::string_view data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write to path must replace: the end of a chain of symbolic
// links, followed by hand because realpath fails on a dangling one, and a
// write through a dangling link creates its target.
bool resolve_target(const std::string &path, std::string *out)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = std::move(p);
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        if (n == 0 || static_cast<size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(n));
        p = link.front() == '/' ? link : directory_of(p) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// errno for a path that exists but is not a regular file.
int not_regular_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENODEV; }

// The one temporary name of a file's saves: "." + the file's name + ".tmp",
// the name cut so that a long one cannot exceed the limit.
std::string temp_name(const std::string &dir, const std::string &base)
{
    return dir + "/." + base.substr(0, 200) + ".tmp";
}

enum class Claim { Free, Busy, Failed };

// The temporary name is taken: by a writer that holds a lock on it (busy),
// or by one that died (no lock): that one is removed. Free means the name may
// be taken again now.
Claim clear_stale_temp(const std::string &name)
{
    int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Claim::Free;
        // Not ours to lock (a link or other file put there, one we may not
        // open): nothing of value, and it blocks every save.
        return ::unlink(name.c_str()) == 0 || errno == ENOENT ? Claim::Free : Claim::Failed;
    }
    Claim claim = Claim::Busy;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file at that name: a writer renames it away while it
        // holds the lock.
        struct stat held, named;
        claim = Claim::Free;
        if (::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
            ::unlink(name.c_str()) != 0 && errno != ENOENT)
            claim = Claim::Failed;
    } else if (errno != EWOULDBLOCK) {
        claim = Claim::Failed;
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return claim;
}

// Tries place until the temporary name is ours; waits out a writer that holds
// it, for a while. place returns 0, or an errno (EEXIST: the name is taken).
template <typename Place>
bool claim_temp_name(const std::string &name, Place place)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const int err = place();
        if (err == 0)
            return true;
        if (err != EEXIST) {
            errno = err;
            return false;
        }
        switch (clear_stale_temp(name)) {
        case Claim::Free: break;
        case Claim::Busy: ::usleep(1000); break;
        case Claim::Failed: return false;
        }
    }
    errno = EBUSY;
    return false;
}

// The file a save writes before it replaces the old one. Unnamed (O_TMPFILE)
// where the file system has them, so that a writer killed while writing or
// flushing leaves nothing behind; it gets the temporary name only for the
// moment between its link and the rename. Elsewhere the temporary name from
// the start. A writer holds a lock on its file from before it has the name,
// so a name without a lock is a dead writer's, and the next save removes it.
class Replacement {
public:
    ~Replacement()
    {
        if (named_)
            ::unlink(name_.c_str());
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool open(const std::string &dir, const std::string &base)
    {
        name_ = temp_name(dir, base);
        // 0666 lets the umask decide, as for any newly created file.
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return ::flock(fd_, LOCK_EX) == 0;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        named_ = claim_temp_name(name_, [this] {
            fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ < 0)
                return errno;
            if (::flock(fd_, LOCK_EX) != 0) {
                const int err = errno;
                ::unlink(name_.c_str());
                ::close(fd_);
                fd_ = -1;
                return err;
            }
            return 0;
        });
        return named_;
    }

    int fd() const { return fd_; }

    // Renames the file over target, then lets it go.
    bool commit(const std::string &target)
    {
        if (!named_) {
            const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
            named_ = claim_temp_name(name_, [&] {
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) ==
                    0)
                    return 0;
                // Without /proc, the descriptor itself (needs a capability).
                if (errno == ENOENT &&
                    ::linkat(fd_, "", AT_FDCWD, name_.c_str(), AT_EMPTY_PATH) == 0)
                    return 0;
                return errno;
            });
            if (!named_)
                return false;
        }
        if (::rename(name_.c_str(), target.c_str()) != 0)
            return false;
        named_ = false;
        const int fd = fd_;
        fd_ = -1;
        // The content is already on disk: a failing close cannot undo the
        // rename, so it is not reported.
        ::close(fd);
        return true;
    }

private:
    int fd_ = -1;
    std::string name_;
    bool named_ = false;  // name_ is ours and must go if the save fails
};

}  // namespace

struct FileReplacement::State {
    std::string target, dir;
    Replacement repl;
};

FileReplacement::FileReplacement() = default;
FileReplacement::~FileReplacement() = default;

bool FileReplacement::open(const std::string &path)
{
    try {
        auto state = std::make_unique<State>();
        if (!resolve_target(path, &state->target))
            return false;
        const std::string &target = state->target;
        state->dir = directory_of(target);

        struct stat old;
        bool existed = false;
        if (::lstat(target.c_str(), &old) == 0) {
            if (!S_ISREG(old.st_mode)) {
                errno = not_regular_error(old.st_mode);
                return false;
            }
            // Refused where a write in place would be: a write-protected file
            // is kept on purpose, though the directory would allow replacing.
            const int probe =
                ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (probe < 0)
                return false;
            const bool same = ::fstat(probe, &old) == 0 && S_ISREG(old.st_mode);
            ::close(probe);
            if (!same) {
                errno = ENODEV;
                return false;
            }
            existed = true;
        } else if (errno != ENOENT) {
            return false;
        }

        Replacement &repl = state->repl;
        if (!repl.open(state->dir, base_of(target)))
            return false;
        if (existed) {
            struct stat mine;
            if (::fstat(repl.fd(), &mine) != 0)
                return false;
            // The owner and group go first: changing them clears the set-id
            // bits that the mode then restores.
            if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
                ::fchown(repl.fd(), old.st_uid, old.st_gid) != 0) {
                errno = EPERM;
                return false;
            }
            if (::fchmod(repl.fd(), old.st_mode & 07777) != 0)
                return false;
        }
        state_ = std::move(state);
        return true;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

bool FileReplacement::write(std::string_view data)
{
    if (!state_) {
        errno = EBADF;
        return false;
    }
    return write_all(state_->repl.fd(), data);
}

bool FileReplacement::commit()
{
    if (!state_) {
        errno = EBADF;
        return false;
    }
    const auto state = std::move(state_);
    try {
        if (::fsync(state->repl.fd()) != 0 || !state->repl.commit(state->target))
            return false;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
    // The rename itself must reach the disk for the new file to survive a
    // crash; failing to sync the directory does not undo the write.
    const int dfd = ::open(state->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool replace_file(const std::string &path, std::string_view data)
{
    FileReplacement file;
    return file.open(path) && file.write(data) && file.commit();
}

std::string profile_error_text(int error)
{
    if (error == ENODEV)
        return "Not a regular file";
    return system_error_text(error);
}

}  // namespace platform
