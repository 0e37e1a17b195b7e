/*
 * Finds a per-user directory for runtime files, creating it when absent, and accepts it once the
 * effective user owns it with mode 0700. Both public functions end in the same descriptor-based
 * check, which narrows other permissions itself. On success runtime_dir sets error to 0, while
 * check_private_dir leaves it as it was.
 */
#include <platform/runtime_dir.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Checks the directory through a descriptor opened without following a link,
// so that what is checked is what is narrowed.
bool check_open_dir(const std::string &path, int *error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOTDIR) {
            // O_NOFOLLOW with O_DIRECTORY reports a symlink as ENOTDIR.
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                e = ELOOP;
        }
        *error = e;
        return false;
    }
    // Ownership is tested before the mode, so another user's directory is refused without being
    // changed. The mask 07777 includes the setuid, setgid and sticky bits, so 01700 is reset to
    // 0700 just as 0755 is.
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        *error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        *error = ENOTDIR;
    } else if (st.st_uid != ::geteuid()) {
        *error = EPERM;
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        *error = errno;
    } else {
        ok = true;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool check_private_dir(const std::string &path, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    if (path.empty()) {
        *error = ENOENT;
        return false;
    }
    return check_open_dir(path, error);
}

std::string runtime_dir(int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    std::string path;
    // An empty variable counts as unset; user 1000 then gets /tmp/trx5590-1000.
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        path = std::string(xdg) + "/trx5590";
    else
        path = "/tmp/trx5590-" + std::to_string(::geteuid());

    // EEXIST is let through because whatever already stands at the path is judged by the check
    // below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errno;
        return {};
    }
    if (!check_open_dir(path, error))
        return {};
    *error = 0;
    return path;
}

}  // namespace platform
