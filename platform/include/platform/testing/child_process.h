#pragma once

// A program a test starts as a user would, with arguments: its standard
// output and error go to files in the test's folder, its standard input
// comes from a pipe (for a console such as boardsim's) or /dev/null. Killed
// when the test is done with it.

#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform::testing {

using namespace std::chrono_literals;

// An environment variable for the programs a test starts, set while it
// lives (unset afterwards: tests set only variables the run does not have).
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
};

class Child {
public:
    Child(const std::string &program, std::vector<std::string> args, const TempDir &dir,
          const std::string &name, bool with_stdin = false)
        : out_(dir.path(name + ".out")), err_(dir.path(name + ".err"))
    {
        int in[2] = {-1, -1};
        if (with_stdin && ::pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (with_stdin)
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        args.insert(args.begin(), program);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (with_stdin) {
            ::close(in[0]);
            stdin_ = in[1];
        }
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0)
            ::close(stdin_);
    }

    void command(const std::string &line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size()));
    }
    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status; -1 when it did not exit by itself within the time.
    int wait(std::chrono::seconds limit = 20s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > until)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Waits until standard output holds text; false after the limit.
    bool wait_for_output(const std::string &text, std::chrono::seconds limit = 10s) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (read_file(out_).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

}  // namespace platform::testing
