#include <airbench/event_log.h>
#include <airbench/log_file.h>
#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = tmp_.str();
        ASSERT_FALSE(dir_.empty());
        airbench::set_log_file(std::nullopt);
        airbench::event_log().reset();
    }
    void TearDown() override { airbench::set_log_file(std::nullopt); }

public:
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    platform::testing::TempDir tmp_;
    std::string dir_;
};

TEST_F(LogFileTest, AppendsEveryLoggedLineToAnExistingFile)
{
    const std::string path = dir_ + "/Airbench.log";
    std::ofstream(path) << "kept\n";
    airbench::set_log_file(path);
    EXPECT_TRUE(airbench::is_logging());
    EXPECT_EQ(airbench::log_file_path(), path);
    airbench::log_info("Started log file " + path);
    airbench::log_request("dd_erase_ee_all()");
    EXPECT_EQ(read(path), "kept\n   Started log file " + path + "\n>> dd_erase_ee_all()\n");
}

TEST_F(LogFileTest, StoppingWritesNothingMoreAndKeepsThePath)
{
    const std::string path = dir_ + "/a.log";
    airbench::set_log_file(path);
    airbench::log_event("one");
    airbench::set_log_file(std::nullopt);
    airbench::log_event("two");
    EXPECT_FALSE(airbench::is_logging());
    EXPECT_EQ(airbench::log_file_path(), path);
    EXPECT_EQ(read(path), "-- one\n");
    // Both lines are in the window either way.
    EXPECT_EQ(airbench::event_log().lines(), (std::vector<std::string>{"-- one", "-- two"}));
}

// The file is kept open between lines (a line logged right after the file
// was moved away still goes into it) but locked only while a line goes in,
// so another program can log to the same file; a file moved away is followed
// by a new one at the path within a second.
TEST_F(LogFileTest, TheFileStaysOpenAndIsOpenedAgainWhenItsPathChanges)
{
    const std::string path = dir_ + "/kept.log";
    airbench::set_log_file(path);
    airbench::log_event("one");
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held between lines";
    ::close(fd);
    ASSERT_EQ(std::rename(path.c_str(), (dir_ + "/moved.log").c_str()), 0);
    airbench::log_event("still open");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    airbench::log_event("two");
    EXPECT_EQ(read(dir_ + "/moved.log"), "-- one\n-- still open\n");
    EXPECT_EQ(read(path), "-- two\n");
    airbench::set_log_file(std::nullopt);
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedAddsAWindowLineAfterEveryLine)
{
    // Setting the path reports nothing here. The file is tried for each line, so every line gets
    // its own report and logging stays on.
    airbench::set_log_file(dir_ + "/missing/dir/a.log");
    airbench::log_event("one");
    airbench::log_message("", "two");
    EXPECT_TRUE(airbench::is_logging());
    EXPECT_EQ(
        airbench::event_log().lines(),
        (std::vector<std::string>{"-- one", "Couldn't open log file: No such file or directory",
                                  "two", "Couldn't open log file: No such file or directory"}));
}

TEST_F(LogFileTest, AFileHeldByAnotherWriterIsRefusedNotWaitedFor)
{
    const std::string path = dir_ + "/held.log";
    airbench::set_log_file(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // A flock() lock belongs to the open file and not to the process, so it also shuts out the
    // log's own open in this same thread. Were the log to wait for the lock, the test would hang.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    airbench::log_event("one");
    ::close(fd);
    // Closing the descriptor released the lock. Logging goes on with this line, and "one" is not
    // written afterwards.
    airbench::log_event("two");
    const std::vector<std::string> lines = airbench::event_log().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Couldn't open log file: ", 0), 0u);
    EXPECT_EQ(read(path), "-- two\n");
}

// Logs four lines of 1001 bytes each (with the line end), fills the disk,
// logs two more, makes room and logs a last one: the file must hold whole
// lines only, and the window must say why the two did not go in.
void expect_whole_lines_on_a_full_disk(const std::string &path, const std::function<void()> &fill,
                                       const std::function<void()> &make_room,
                                       const std::string &reason)
{
    auto line = [](int i) {
        std::string message = "line " + std::to_string(i) + " ";
        // "-- ", 997 characters and the line end make 1001 bytes.
        message.resize(997, '.');
        return message;
    };
    airbench::set_log_file(path);
    for (int i = 0; i < 4; ++i)
        airbench::log_event(line(i));
    // Four lines take 4004 bytes and leave 92 of the first 4096, so the fifth line is not refused
    // outright: its first 92 bytes go in and must be removed again.
    fill();
    airbench::log_event(line(4));
    airbench::log_event(line(5));
    make_room();
    airbench::log_event(line(6));
    airbench::set_log_file(std::nullopt);

    std::string kept;
    for (int i : {0, 1, 2, 3, 6})
        kept += "-- " + line(i) + "\n";
    EXPECT_EQ(LogFileTest::read(path), kept);
    const std::string report = "Couldn't write log file: " + reason;
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i)
        shown.push_back("-- " + line(i));
    shown.insert(shown.end(), {"-- " + line(4), report, "-- " + line(5), report, "-- " + line(6)});
    EXPECT_EQ(airbench::event_log().lines(), shown);
}

TEST_F(LogFileTest, AFullDiskLeavesOnlyWholeLines)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    // A 64 KiB file system in a mount namespace of a thread of its own, so
    // that nothing else in this process or on the machine sees it.
    std::thread([this] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        // Makes the mounts private first; where they are shared, the new mount would otherwise
        // spread to the rest of the machine.
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k"), 0);
        const std::string filler = dir_ + "/filler";
        // Has to run on this thread, since other threads of the process don't see the small file
        // system.
        expect_whole_lines_on_a_full_disk(
            dir_ + "/a.log",
            [&] {
                const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
                ASSERT_GE(fd, 0);
                const std::string block(4096, 'f');
                // Writes until the file system takes no more; the loop ends with the failing
                // write, whose errno is checked next.
                while (::write(fd, block.data(), block.size()) > 0) {
                }
                EXPECT_EQ(errno, ENOSPC);
                ::close(fd);
            },
            [&] { ASSERT_EQ(::unlink(filler.c_str()), 0); }, "No space left on device");
        EXPECT_EQ(::umount(dir_.c_str()), 0);
    }).join();
}

TEST_F(LogFileTest, AShortWriteAtTheFileSizeLimitIsTakenBack)
{
    // The same short write, without root: the limit lets 92 bytes of the
    // fifth line in, as a page of a full disk did.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default. When it is ignored, a write beyond the limit fails with
    // EFBIG instead, which is the "File too large" expected below.
    const sighandler_t previous = std::signal(SIGXFSZ, SIG_IGN);
    expect_whole_lines_on_a_full_disk(
        dir_ + "/a.log",
        [&] {
            // Only the soft limit is lowered. A process without root could not raise the hard one
            // again, and the last line needs the old limit back.
            const struct rlimit small = {4096, old.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        },
        [&] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0); }, "File too large");
    std::signal(SIGXFSZ, previous);
}

}  // namespace
