#pragma once

// For tests that need a process of their own. Remcall's scheduler loop runs
// once per process: the first rpc_shutdown ends it for good, so a second
// SchedulerRunner in the same process cannot start one. ctest runs every test
// in a process of its own; a test program started by hand runs them all in
// one. A test that starts the scheduler therefore begins with
//
//     TRX_IN_OWN_PROCESS();
//
// (in its body, or in its fixture's SetUp when that starts the scheduler).
// When the program runs only this test, and no earlier test of the process
// went this way, the test goes on here. Otherwise the program runs again with
// only this test selected, that run's verdict becomes this test's (its output
// shown when it failed), and the test here is skipped.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform::testing {

// True when the current test was run in a process of its own instead (its
// failures are already recorded); false when it is to run here.
inline bool ranInOwnProcess()
{
    static bool scheduler_used = false;  // by an earlier test of this process
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() == 1 && !scheduler_used) {
        scheduler_used = true;
        return false;
    }
    const ::testing::TestInfo &info = *unit.current_test_info();
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();

    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find the test program to run " << name << " alone";
        return true;
    }
    exe[length] = '\0';
    std::string filter = "--gtest_filter=" + name;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char *> argv{exe, filter.data(), disabled.data(), nullptr};

    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << name << " alone: error " << rc;
        return true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        (output.find("[       OK ] " + name + " ") != std::string::npos ||
                         output.find("[  SKIPPED ] " + name + " ") != std::string::npos);
    if (!passed)
        ADD_FAILURE() << name << " failed in a process of its own:\n" << output;
    return true;
}

}  // namespace platform::testing

#define TRX_IN_OWN_PROCESS()                                                                       \
    do {                                                                                           \
        if (::platform::testing::ranInOwnProcess())                                                \
            GTEST_SKIP() << "ran in a process of its own";                                         \
    } while (0)
