#pragma once

// For tests of what an ordinary user may do to files: root passes every
// permission check, and CI runs the tests as root, so such a test runs its
// body in a child process that gives up root first. Without root the child
// keeps the tester's own user; either way the body runs, nothing is skipped.

#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::testing {

// The user and group the child runs as when the tests run as root.
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

// The uid and gid a child of runWithoutRoot has: give it the files it must
// own with chown (a no-op when the tests are not root).
inline uid_t unprivilegedUid() { return ::geteuid() == 0 ? kUnprivilegedUid : ::geteuid(); }
inline gid_t unprivilegedGid() { return ::geteuid() == 0 ? kUnprivilegedGid : ::getegid(); }

// Runs body in a forked child without root and returns what body returned:
// the empty text when every check passed, else what failed. The child does
// nothing but body and _exit, so it is safe from a test with threads as long
// as body takes no lock another thread may hold.
inline std::string runWithoutRoot(const std::function<std::string()> &body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 ||
             ::setresgid(kUnprivilegedGid, kUnprivilegedGid, kUnprivilegedGid) != 0 ||
             ::setresuid(kUnprivilegedUid, kUnprivilegedUid, kUnprivilegedUid) != 0))
            report = "could not give up root";
        else if (::geteuid() == 0)
            report = "still root";
        else
            report = body();
        size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "child did not exit normally";
    return report;
}

}  // namespace platform::testing
