// Running programs from the packaging tests: a program run to its end with
// its output collected, in an environment like the test's own with changes.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace packaging_test {

// The defaults already describe a failure, so run() can return early without setting status.
struct Result {
    int status = -1;  // exit code; -1 when the program could not run or was killed
    std::string out;  // standard output and standard error together
};

// An environment like ours with changes: "NAME=value" sets, "-NAME" removes.
inline std::vector<std::string> environment(const std::vector<std::string> &changes)
{
    // A map keeps one value per name, so a change replaces the inherited entry instead of adding a
    // second one.
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Applied in order, the last one for a name winning. A change that sets must contain "=";
    // removing a name that is not there does nothing.
    for (const std::string &c : changes) {
        if (c.starts_with("-"))
            env.erase(c.substr(1));
        else
            env[c.substr(0, c.find('='))] = c.substr(c.find('=') + 1);
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

// Builds the null-ended array that posix_spawnp takes. The pointers lead into the given strings,
// which must outlive it and stay unchanged meanwhile.
inline std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Runs a program to its end (at most timeout_s), collecting what it prints.
inline Result run(std::vector<std::string> argv, const std::vector<std::string> &env_changes = {},
                  int timeout_s = 120)
{
    Result r;
    // Both ends close on exec; the copies that dup2 makes as 1 and 2 lack that flag, so they alone
    // reach the program.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input meets the end at once instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> env = environment(env_changes);
    pid_t pid = -1;
    // A bare name such as "dpkg" is looked up in PATH; one with a slash is used as it is. The
    // error comes back as the result, not in errno.
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                                pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        r.out = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    // One limit for all the reading, not per read, on a clock that changes of the system time do
    // not move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A time-out or an interrupted poll goes back to the top, where the time left decides.
        struct pollfd p = {out[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[4096];
        // Returns 0 once every write end is closed, which is why the parent closed its own above.
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.out.append(buf, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit code 3 gives 3; an end by signal leaves -1, with the output so far kept.
    if (!killed && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// Splits at any run of white space, newlines included; blank text gives no words.
inline std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// "a\n\nb\n" gives "a", "" and "b": the last newline adds no empty line.
inline std::vector<std::string> lines(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> l;
    for (std::string s; std::getline(in, s);)
        l.push_back(s);
    return l;
}

}  // namespace packaging_test
