/*
 * Checks a mutex that is shared by name and backed by a lock file in the runtime directory. Within
 * a process a hold belongs to one object and the thread that took it: a second object on the name
 * times out even on the same thread, and a second thread times out even on the same object. Holder
 * adds a child process that takes the mutex and then either releases it or is killed while holding
 * it. The last test looks at the lock file itself and at the paths and names that open refuses.
 */
#include <platform/named_mutex.h>
#include <platform/runtime_dir.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::NamedMutex;
using Result = platform::NamedMutex::WaitResult;
using Clock = std::chrono::steady_clock;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value, so callers must
// check for null themselves.
std::unique_ptr<NamedMutex> open_or_fail(const std::string &name)
{
    int error = -1;
    auto m = NamedMutex::open(name, &error);
    EXPECT_TRUE(m) << "errno " << error;
    return m;
}

// A child process that takes the mutex, says so through a pipe, then ends as
// told: 'q' to release and exit normally, 'k' to be killed while holding it.
struct Holder {
    pid_t pid = -1;
    int to_child = -1;

    bool start(const std::string &name)
    {
        // The pipe up carries the child's answer, and down carries the parent's order.
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            // The child must not keep a write end of its own input open, or its read below would
            // not end if the parent died.
            close(down[1]);
            int error = 0;
            auto m = NamedMutex::open(name, &error);
            char ok = m && m->wait(2000) == Result::Obtained ? 'y' : 'n';
            if (write(up[1], &ok, 1) != 1)
                _exit(2);
            char order = 0;
            if (read(down[0], &order, 1) != 1)
                _exit(3);
            // SIGKILL cannot be caught, so neither release nor a destructor runs and the end of
            // the process alone has to free the mutex.
            if (order == 'k')
                raise(SIGKILL);
            m->release();
            // Leaves without running destructors or exit handlers copied from the test program,
            // and without returning into the parent's tests.
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        to_child = down[1];
        char ok = 0;
        // Blocks until the child has answered or ended, so true means that the child holds the
        // mutex now.
        bool taken = read(up[0], &ok, 1) == 1 && ok == 'y';
        close(up[0]);
        return taken;
    }

    // Needs a successful start first. Returns the raw waitpid status for the WIF macros, or -1 if
    // the order could not be sent; once waitpid returns, the child is gone.
    int finish(char order)
    {
        if (write(to_child, &order, 1) != 1)
            return -1;
        close(to_child);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

}  // namespace

TEST(NamedMutex, TwoObjectsOnOneNameExcludeEachOther)
{
    auto a = open_or_fail("PipelaneMutex");
    auto b = open_or_fail("PipelaneMutex");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->wait(0), Result::Obtained);
    auto start = Clock::now();
    EXPECT_EQ(b->wait(50), Result::Timeout);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(a->release());
    EXPECT_EQ(b->wait(0), Result::Obtained);
    EXPECT_FALSE(a->release()) << "a does not hold it";
}

TEST(NamedMutex, OwnedByAThreadAndTakenAgainByIt)
{
    auto a = open_or_fail("PipelaneMutex");
    auto b = open_or_fail("PipelaneMutex");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->wait(0), Result::Obtained);
    EXPECT_EQ(a->wait(0), Result::Obtained);

    // Both start with the opposite of the expected value, so the checks pass only if the thread
    // has written them.
    Result other_thread = Result::Obtained;
    bool other_release = true;
    std::thread t([&] {
        other_thread = a->wait(30);
        other_release = a->release();
    });
    t.join();
    EXPECT_EQ(other_thread, Result::Timeout) << "another thread must not share the owner's hold";
    EXPECT_FALSE(other_release);

    EXPECT_TRUE(a->release());
    EXPECT_EQ(b->wait(0), Result::Timeout) << "one release of two waits keeps it";
    EXPECT_TRUE(a->release());
    EXPECT_EQ(b->wait(0), Result::Obtained);
    b.reset();  // destroying the holder releases it
    EXPECT_EQ(a->wait(0), Result::Obtained);
}

TEST(NamedMutex, HeldAcrossProcessesAndReleasedByACrashedHolder)
{
    auto mine = open_or_fail("PipelaneMutex");
    ASSERT_TRUE(mine);

    Holder polite;
    ASSERT_TRUE(polite.start("PipelaneMutex"));
    EXPECT_EQ(mine->wait(100), Result::Timeout);
    int status = polite.finish('q');
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mine->wait(2000), Result::Obtained);
    ASSERT_TRUE(mine->release());

    Holder crashing;
    ASSERT_TRUE(crashing.start("PipelaneMutex"));
    EXPECT_EQ(mine->wait(100), Result::Timeout);
    status = crashing.finish('k');
    EXPECT_TRUE(WIFSIGNALED(status));
    // The death of the holder is not reported as such: the next wait gets a plain Obtained.
    EXPECT_EQ(mine->wait(2000), Result::Obtained);
}

TEST(NamedMutex, LockFileIsPrivateAndNeverOpenedThroughALink)
{
    int error = 0;
    std::string dir = platform::runtime_dir(&error);
    ASSERT_FALSE(dir.empty()) << error;

    auto m = open_or_fail("PipelaneMutex");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->path(), dir + "/PipelaneMutex.lock");
    struct stat st;
    ASSERT_EQ(stat(m->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string target = dir + "/elsewhere";
    // Clears leftovers of an earlier run, since symlink and mkfifo fail on a name that exists.
    unlink((dir + "/Linked.lock").c_str());
    unlink((dir + "/Fifo.lock").c_str());
    ASSERT_EQ(symlink(target.c_str(), (dir + "/Linked.lock").c_str()), 0);
    EXPECT_FALSE(NamedMutex::open("Linked", &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target must not be created";

    ASSERT_EQ(mkfifo((dir + "/Fifo.lock").c_str(), 0600), 0);
    EXPECT_FALSE(NamedMutex::open("Fifo", &error));
    EXPECT_EQ(error, EINVAL);
    unlink((dir + "/Linked.lock").c_str());
    unlink((dir + "/Fifo.lock").c_str());

    std::string foreign = dir + "/Foreign.lock";
    unlink(foreign.c_str());
    int fd = ::open(foreign.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // Giving a file away needs privileges, so without them this part is skipped. The new owner
    // always differs from the current user: 65533 is used when running as 65534.
    if (chown(foreign.c_str(), geteuid() == 65534 ? 65533 : 65534, -1) == 0) {
        EXPECT_FALSE(NamedMutex::open("Foreign", &error));
        EXPECT_EQ(error, EPERM);
    }
    unlink(foreign.c_str());

    // None of these can serve as the name of a single file inside the runtime directory.
    for (const char *bad : {"", "a/b", "..", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(NamedMutex::open(bad, &error));
        EXPECT_EQ(error, EINVAL);
    }
}
