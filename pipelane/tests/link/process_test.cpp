// The link across processes: the single-user lock against a second process,
// its retry question, and a board served by a boardsim process.

#include "link_fixture.h"

#include <boardsim/trx5590_firmware.h>
#include <platform/device.h>
#include <platform/message_box.h>
#include <platform/named_mutex.h>
#include <platform/usb_driver_interface.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace linktest;
using namespace std::chrono_literals;

namespace {

struct Output {
    std::string out;
    std::string err;
};

// Runs the helper to its end and returns what it printed. env: assignments
// put before the command.
Output run_helper(const std::string &env = "")
{
    char err_path[] = "/tmp/pipelane-helper-XXXXXX";
    const int err_fd = mkstemp(err_path);
    EXPECT_GE(err_fd, 0);
    close(err_fd);
    const std::string command = env + " " + PIPELANE_LOCK_HELPER + " 2>" + err_path;
    Output result;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            result.out.append(buf, n);
        pclose(p);
    }
    std::ifstream err(err_path);
    std::stringstream text;
    text << err.rdbuf();
    result.err = text.str();
    unlink(err_path);
    return result;
}

TEST(LinkLock, NoBoardGivesCode1WithoutTheLock)
{
    const Output out = run_helper();
    EXPECT_EQ(out.out, "1 USB device not found\n");
    EXPECT_EQ(out.err, "");
}

TEST_P(LinkTest, NoLockObjectGivesCode10)
{
    attach();
    // A runtime directory that cannot exist leaves no place for the lock.
    const char *was = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = was ? was : "";
    setenv("XDG_RUNTIME_DIR", "/dev/null", 1);
    const PL_USB_ERRCODE code = PlUsbInitialise(nullptr);
    if (was)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(code, PL_USB_LOCK_FAILED);
    EXPECT_EQ(error_message(), "Couldn't create a lock object to control DLL access");
}

// The single-user lock of the attached board, as another program takes it.
std::unique_ptr<platform::NamedMutex> board_lock()
{
    const auto boards = platform::list_boards(platform::usbdrv::board_interface_class());
    if (boards.size() != 1)
        return nullptr;
    int error = 0;
    return platform::NamedMutex::open(
        "PipelaneMutex-" + platform::place_file_name(boards[0].identity.place), &error);
}

TEST_P(LinkTest, RetryQuestionRepeatsUntilCancelled)
{
    attach();
    auto other = board_lock();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->wait(0), platform::NamedMutex::WaitResult::Obtained);

    boxes_.script(platform::MessageAnswer::Retry);
    boxes_.script(platform::MessageAnswer::Cancel);
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_IN_USE);
    EXPECT_EQ(error_message(), "Another application is already using the Pipelane DLL");
    const auto asked = boxes_.requests();
    ASSERT_EQ(asked.size(), 2u);
    const platform::MessageBoxRequest &q = asked[0];
    EXPECT_EQ(q.owner, nullptr);
    EXPECT_EQ(q.text, "Another application is using the USB comms DLL, try again?");
    EXPECT_EQ(q.title, "USB comms DLL in use");
    EXPECT_EQ(q.icon, platform::MessageIcon::Question);
    EXPECT_EQ(q.buttons, platform::MessageButtons::RetryCancel);
    EXPECT_EQ(q.default_button, platform::MessageAnswer::Cancel);
}

TEST_P(LinkTest, RetryObtainsTheLockOnceReleased)
{
    attach();
    auto other = board_lock();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->wait(0), platform::NamedMutex::WaitResult::Obtained);

    int asked = 0;
    auto previous = platform::set_message_box_handler([&](const platform::MessageBoxRequest &) {
        ++asked;
        other->release();  // the other user goes away while the box is up
        return platform::MessageAnswer::Retry;
    });
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    platform::set_message_box_handler(previous);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(send({kOpVersion}).code, PL_USB_OK);
}

// A boardsim process serving one board on its socket.
class BoardsimProcess {
public:
    // Runs the board's firmware model.
    explicit BoardsimProcess(const char *program)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char *argv[] = {const_cast<char *>(program), const_cast<char *>("--quiet"), nullptr};
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BoardsimProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // Stops the process (returning once it has stopped) or continues it.
    void stop()
    {
        kill(pid_, SIGSTOP);
        int status = 0;
        waitpid(pid_, &status, WUNTRACED);
    }
    void resume() { kill(pid_, SIGCONT); }

    // Waits until the board is listed.
    static bool listed()
    {
        const platform::InterfaceClass &cls = platform::usbdrv::board_interface_class();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (platform::enumerate_device_interfaces(cls).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return !platform::enumerate_device_interfaces(cls).empty();
    }

private:
    pid_t pid_ = -1;
};

// The helper in its --calls mode, read through a pipe.
class CallingHelper {
public:
    explicit CallingHelper(bool fast)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char *argv[] = {const_cast<char *>(PIPELANE_LOCK_HELPER), const_cast<char *>("--calls"),
                        const_cast<char *>(fast ? "--fast" : nullptr), nullptr};
        if (posix_spawn(&pid_, PIPELANE_LOCK_HELPER, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    ~CallingHelper()
    {
        kill_now();
        if (out_ >= 0)
            close(out_);
    }
    // The first line the helper printed, or empty.
    std::string first_line()
    {
        std::string line;
        char c = 0;
        while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void kill_now()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A send whose reply holds just what was stored (nothing on failure).
SendResult send_now(std::vector<uint8_t> request)
{
    SendResult r = send_request(std::move(request));
    r.reply.resize(r.code == PL_USB_OK ? r.capacity : 0);
    return r;
}

// The link to a board served by a boardsim process of its own, in both
// cadences.
class LinkProcess : public ::testing::TestWithParam<PL_USB_CADENCE> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(board.started());
        ASSERT_TRUE(BoardsimProcess::listed());
    }

    CadenceForTest cadence{GetParam()};
    platform::testing::RecordingMessageBox boxes;
    BoardsimProcess board{BOARDSIM_PROGRAM};
};

INSTANTIATE_TEST_SUITE_P(Cadences, LinkProcess, both_cadences(), cadence_name);

TEST_P(LinkProcess, ThroughABoardsimProcess)
{
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    uint8_t op = kOpVersion;
    uint8_t reply[8] = {};
    uint16_t capacity = sizeof reply;
    EXPECT_EQ(PlUsbSend(&op, 1, reply, &capacity), PL_USB_OK);
    EXPECT_EQ(capacity, 2);
    EXPECT_EQ(PlUsbShutdown(), PL_USB_OK);
    EXPECT_EQ(boxes.count(), 0u);
}

// A program killed at any moment of its calls leaves nothing on the board
// that the next program would take for its own answers.
TEST_P(LinkProcess, AProgramKilledDuringItsCallsLeavesNothingForTheNext)
{
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    ASSERT_EQ(send_now({0x1B, 0x00, 0x40, 0x12, 0x34, 0x56, 0x78}).code, PL_USB_OK);
    PlUsbShutdown();

    const std::vector<uint8_t> version = {boardsim::kDefaultRpcVersion,
                                          boardsim::kDefaultMacVersion};
    // At the fixed cadence one call takes 200 to 300 ms: the moments cover it
    // twice over. At the fast cadence they fall among many calls.
    for (int delay_ms = 0; delay_ms < 600; delay_ms += 60) {
        SCOPED_TRACE(delay_ms);
        CallingHelper helper(GetParam() == PL_USB_CADENCE_FAST);
        ASSERT_EQ(helper.first_line(), "open 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        helper.kill_now();

        ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
        const auto v = send_now({0x01});
        EXPECT_EQ(v.code, PL_USB_OK);
        EXPECT_EQ(v.reply, version);
        const auto word = send_now({0x1A, 0x00, 0x40});
        EXPECT_EQ(word.code, PL_USB_OK);
        EXPECT_EQ(word.reply, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
        PlUsbShutdown();
    }
    EXPECT_EQ(boxes.count(), 0u);
}

// A board process that takes the connection but answers nothing: opening
// fails after one descriptor time-out instead of hanging.
TEST_P(LinkProcess, AStoppedBoardFailsTheOpenInBoundedTime)
{
    board.stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_DEVICE_NOT_FOUND);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    PlUsbShutdown();

    board.resume();
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    const auto v = send_now({kOpVersion});
    EXPECT_EQ(v.code, PL_USB_OK);
    EXPECT_EQ(v.reply.size(), 2u);
    PlUsbShutdown();
}

// The board stops after the link is open: calls fail in bounded time (never
// "already sending"), shutdown returns after its wait, and once the board goes
// on a new link gets its own answers.
TEST_P(LinkProcess, ABoardThatStopsFailsCallsInBoundedTimeAndShutdownReturns)
{
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    ASSERT_EQ(send_now({kOpVersion}).code, PL_USB_OK);

    board.stop();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto start = std::chrono::steady_clock::now();
        const auto r = send_now({kOpVersion});
        EXPECT_NE(r.code, PL_USB_OK);
        EXPECT_NE(r.code, PL_USB_BUSY);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 11s);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlUsbShutdown(), PL_USB_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

    board.resume();
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    for (int i = 0; i < 2; ++i) {
        const auto r = send_now({kOpVersion});
        EXPECT_EQ(r.code, PL_USB_OK);
        EXPECT_EQ(r.reply.size(), 2u);
    }
    PlUsbShutdown();
}

}  // namespace
