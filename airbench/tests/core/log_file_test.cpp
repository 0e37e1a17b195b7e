#include <airbench/event_log.h>
#include <airbench/log_file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/airbench-log.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        airbench::set_log_file(std::nullopt);
        airbench::event_log().reset();
    }
    void TearDown() override
    {
        airbench::set_log_file(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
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

TEST_F(LogFileTest, AFileThatCannotBeOpenedAddsAWindowLineAfterEveryLine)
{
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
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    airbench::log_event("one");
    ::close(fd);
    airbench::log_event("two");
    const std::vector<std::string> lines = airbench::event_log().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Couldn't open log file: ", 0), 0u);
    EXPECT_EQ(read(path), "-- two\n");
}

}  // namespace
