// Choosing the board: two boardsim processes in one runtime directory,
// listed, selected by serial, place and environment, a missing name, two
// programs on two boards at once and two on one board.

#include "link_fixture.h"
#include "lock_helper_run.h"

#include <platform/testing/own_process.h>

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
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace linktest;
using namespace std::chrono_literals;

namespace {

// A boardsim process with a serial of its own, its console written to a file
// (one line per request it serves).
class Boardsim {
public:
    Boardsim(const std::string &serial, const char *release = "0032")
    {
        char path[] = "/tmp/pipelane-board-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return;
        close(fd);
        log_ = path;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, path, O_WRONLY | O_APPEND, 0);
        const std::string program = BOARDSIM_PROGRAM;
        std::vector<std::string> args = {program, "--serial", serial, "--release", release};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Boardsim()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!log_.empty())
            unlink(log_.c_str());
    }
    std::string place() const { return "sim:board-" + std::to_string(pid_); }
    void signal(int sig) const
    {
        if (pid_ > 0)
            kill(pid_, sig);
    }
    // How many requests the board has served so far.
    int requests() const
    {
        std::ifstream in(log_);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.rfind("request ", 0) == 0;
        return n;
    }

private:
    pid_t pid_ = -1;
    std::string log_;
};

std::vector<PL_USB_BOARD_INFO> list()
{
    std::vector<PL_USB_BOARD_INFO> boards(8);
    boards.resize(size_t(std::max(0, PlUsbListBoards(boards.data(), int(boards.size())))));
    return boards;
}

// Waits until n boards are listed.
bool wait_listed(size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (list().size() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return list().size() == n;
}

// Reads the firmware version; true when it came.
bool call_works()
{
    const SendResult r = send_request({kOpVersion}, 8);
    return r.code == PL_USB_OK && r.capacity == 2;
}

std::string last_error()
{
    char text[512];
    PlUsbGetErrorMessage(sizeof text, text);
    return text;
}

// Two boards, A started first (the first present board).
class TwoBoards : public ::testing::TestWithParam<PL_USB_CADENCE> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(wait_listed(1));
        b = std::make_unique<Boardsim>("BOARD_B", "0040");
        ASSERT_TRUE(wait_listed(2));
    }
    void TearDown() override
    {
        PlUsbShutdown();
        PlUsbSelectBoard(nullptr);
    }

    CadenceForTest cadence{GetParam()};
    platform::testing::RecordingMessageBox boxes;
    Boardsim a{"BOARD_A"};
    std::unique_ptr<Boardsim> b;
};

INSTANTIATE_TEST_SUITE_P(Cadences, TwoBoards, both_cadences(), cadence_name);

TEST_P(TwoBoards, ListsEveryBoardWithItsNameSerialPlaceAndRelease)
{
    const std::vector<PL_USB_BOARD_INFO> boards = list();
    ASSERT_EQ(boards.size(), 2u);
    const struct {
        const char *serial;
        std::string place;
        uint16_t release;
    } want[] = {{"BOARD_A", a.place(), 0x0032}, {"BOARD_B", b->place(), 0x0040}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(want[i].serial);
        EXPECT_STREQ(boards[i].name, want[i].serial);
        EXPECT_STREQ(boards[i].serial, want[i].serial);
        EXPECT_EQ(boards[i].place, want[i].place);
        EXPECT_EQ(boards[i].release, want[i].release);
        EXPECT_EQ(boards[i].simulated, 1);
        EXPECT_EQ(boards[i].in_use, 0);
    }
    // Fewer records than boards: the count is still all of them.
    PL_USB_BOARD_INFO one{};
    EXPECT_EQ(PlUsbListBoards(&one, 1), 2);
    EXPECT_STREQ(one.name, "BOARD_A");
    EXPECT_EQ(PlUsbListBoards(nullptr, 0), 2);
}

TEST_P(TwoBoards, OpensTheBoardSelectedBySerialOrPlace)
{
    const struct {
        std::string name;
        bool on_b;
    } cases[] = {
        {"BOARD_B", true}, {a.place(), false}, {b->place(), true}, {"", false}, {"BOARD_A", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int before_a = a.requests();
        const int before_b = b->requests();
        ASSERT_EQ(PlUsbSelectBoard(c.name.c_str()), PL_USB_OK);
        ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK) << last_error();
        EXPECT_TRUE(call_works());
        PL_USB_BOARD_INFO open{};
        ASSERT_EQ(PlUsbGetBoard(&open), PL_USB_OK);
        EXPECT_STREQ(open.serial, c.on_b ? "BOARD_B" : "BOARD_A");
        PlUsbShutdown();
        EXPECT_EQ(PlUsbGetBoard(&open), PL_USB_DEVICE_NOT_FOUND);
        // The board's own console says which one served the call.
        EXPECT_EQ(a.requests() > before_a, !c.on_b);
        EXPECT_EQ(b->requests() > before_b, c.on_b);
    }
    // NULL is the first board too.
    ASSERT_EQ(PlUsbSelectBoard(nullptr), PL_USB_OK);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    PL_USB_BOARD_INFO open{};
    ASSERT_EQ(PlUsbGetBoard(&open), PL_USB_OK);
    EXPECT_STREQ(open.serial, "BOARD_A");
}

// The environment is read only while no call was made in the process, so
// this test has one of its own (its boards started there).
class EnvironmentChoice : public ::testing::TestWithParam<PL_USB_CADENCE> {};
INSTANTIATE_TEST_SUITE_P(Cadences, EnvironmentChoice, both_cadences(), cadence_name);

TEST_P(EnvironmentChoice, TheEnvironmentSelectsUntilACallIsMade)
{
    TRX_IN_OWN_PROCESS();
    CadenceForTest cadence{GetParam()};
    Boardsim a{"BOARD_A"};
    ASSERT_TRUE(wait_listed(1));
    auto b = std::make_unique<Boardsim>("BOARD_B");
    ASSERT_TRUE(wait_listed(2));
    setenv("TRX5590_BOARD", "BOARD_B", 1);
    const int before_b = b->requests();
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK) << last_error();
    EXPECT_TRUE(call_works());
    EXPECT_GT(b->requests(), before_b);
    PlUsbShutdown();

    // An explicit choice wins: "" is the first board whatever the variable.
    ASSERT_EQ(PlUsbSelectBoard(""), PL_USB_OK);
    const int before_a = a.requests();
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    EXPECT_TRUE(call_works());
    EXPECT_GT(a.requests(), before_a);
    PlUsbShutdown();
    PlUsbSelectBoard(nullptr);
    unsetenv("TRX5590_BOARD");
}

TEST_P(TwoBoards, AMissingNameFailsTheOpenAndNamesThePresentBoards)
{
    ASSERT_EQ(PlUsbSelectBoard("BOARD_C"), PL_USB_OK);
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_BOARD_NOT_FOUND);
    EXPECT_EQ(last_error(), "Board BOARD_C not found; present: BOARD_A, BOARD_B");
    // Nothing is open, so a new choice is taken.
    ASSERT_EQ(PlUsbSelectBoard("BOARD_A"), PL_USB_OK);
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
}

TEST_P(TwoBoards, SelectingWhileALinkIsOpenIsRefusedAndKeepsTheBoard)
{
    ASSERT_EQ(PlUsbSelectBoard("BOARD_B"), PL_USB_OK);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    EXPECT_EQ(PlUsbSelectBoard("BOARD_A"), PL_USB_SELECT_LINK_OPEN);
    EXPECT_EQ(last_error(), "Attempted to select a board while the link is open");
    EXPECT_TRUE(call_works());
    PL_USB_BOARD_INFO open{};
    ASSERT_EQ(PlUsbGetBoard(&open), PL_USB_OK);
    EXPECT_STREQ(open.serial, "BOARD_B");
    // And the refused choice did not replace it for the next link.
    PlUsbShutdown();
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    ASSERT_EQ(PlUsbGetBoard(&open), PL_USB_OK);
    EXPECT_STREQ(open.serial, "BOARD_B");
}

TEST_P(TwoBoards, TwoProgramsOnTwoBoardsBothOpen)
{
    ASSERT_EQ(PlUsbSelectBoard("BOARD_A"), PL_USB_OK);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    const HelperOutput other = run_lock_helper("TRX5590_BOARD=BOARD_B");
    EXPECT_EQ(other.out, "0 No error occurred\n");
    EXPECT_EQ(other.err, "");
    EXPECT_TRUE(call_works());
}

TEST_P(TwoBoards, TwoProgramsOnOneBoardKeepTheRefusal)
{
    ASSERT_EQ(PlUsbSelectBoard("BOARD_A"), PL_USB_OK);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    // The other program lists the board as in use, the other one free.
    const std::vector<PL_USB_BOARD_INFO> seen = list();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].in_use, 0);  // ours is not another program's
    const HelperOutput busy = run_lock_helper("TRX5590_BOARD=BOARD_A");
    EXPECT_EQ(busy.out, "11 Another application is already using the Pipelane DLL\n");
    // The default handler showed the question and answered its default.
    EXPECT_NE(busy.err.find("USB comms DLL in use"), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find("Another application is using the USB comms DLL, try again?"),
              std::string::npos);
    EXPECT_TRUE(call_works());
    PlUsbShutdown();
    // Released: the other program opens it now.
    EXPECT_EQ(run_lock_helper("TRX5590_BOARD=BOARD_A").out, "0 No error occurred\n");
}

// Two boards with one serial: each is named by its place, and the serial
// selects neither.
TEST(ClashingSerials, NameBothByPlace)
{
    Boardsim first{"TWIN"};
    ASSERT_TRUE(wait_listed(1));
    Boardsim second{"TWIN"};
    ASSERT_TRUE(wait_listed(2));
    const std::vector<PL_USB_BOARD_INFO> boards = list();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].name, first.place());
    EXPECT_EQ(boards[1].name, second.place());
    EXPECT_STREQ(boards[1].serial, "TWIN");

    ASSERT_EQ(PlUsbSelectBoard("TWIN"), PL_USB_OK);
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_BOARD_NOT_FOUND);
    EXPECT_EQ(last_error(),
              "Board TWIN not found; present: " + first.place() + ", " + second.place());
    ASSERT_EQ(PlUsbSelectBoard(second.place().c_str()), PL_USB_OK);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    const int before = second.requests();
    EXPECT_TRUE(call_works());
    EXPECT_GT(second.requests(), before);
    PlUsbShutdown();
    PlUsbSelectBoard(nullptr);
}

// A board that goes away while a client keeps its link, and one with the
// same serial started again (a new process: another place, the same name).
class BoardComesBack : public ::testing::TestWithParam<PL_USB_CADENCE> {
protected:
    void TearDown() override
    {
        PlUsbShutdown();
        PlUsbSelectBoard(nullptr);
    }

    // Waits until the link counts its board as away.
    static bool wait_away()
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (PlUsbGetLinkState() != PL_USB_BOARD_DISCONNECTED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return PlUsbGetLinkState() == PL_USB_BOARD_DISCONNECTED;
    }

    CadenceForTest cadence{GetParam()};
    platform::testing::RecordingMessageBox boxes;
};
INSTANTIATE_TEST_SUITE_P(Cadences, BoardComesBack, both_cadences(), cadence_name);

constexpr uint8_t kReadEeByte = PL_WIRE_OP_DD_READ_EE_BYTE;
constexpr uint8_t kWriteEeByte = PL_WIRE_OP_DD_WRITE_EE_BYTE;

TEST_P(BoardComesBack, CallsFailWhileAwayAndTheNextCallReachesTheNewBoard)
{
    // Named by serial, and the first board with none named: either way the
    // link comes back to a board of the same name.
    for (const char *name : {"BOARD_R", ""}) {
        SCOPED_TRACE(std::string("selected '") + name + "'");
        auto board = std::make_unique<Boardsim>("BOARD_R");
        ASSERT_TRUE(wait_listed(1));
        ASSERT_EQ(PlUsbSelectBoard(name), PL_USB_OK);
        ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK) << last_error();
        ASSERT_EQ(send_request({kWriteEeByte, 0x00, 0x10, 0x42}, 8).code, PL_USB_OK);
        SendResult r = send_request({kReadEeByte, 0x00, 0x10}, 8);
        ASSERT_EQ(r.code, PL_USB_OK);
        ASSERT_EQ(r.reply[0], 0x42);

        board.reset();
        ASSERT_TRUE(wait_away());
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(send_request({kOpVersion}, 8).code, PL_USB_BOARD_DISCONNECTED);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
            EXPECT_EQ(last_error(), "The board was disconnected");
        }
        // Still open: the choice and cadence stay refused, the board is the
        // one that went.
        EXPECT_EQ(PlUsbSelectBoard("BOARD_X"), PL_USB_SELECT_LINK_OPEN);
        PL_USB_BOARD_INFO open{};
        ASSERT_EQ(PlUsbGetBoard(&open), PL_USB_OK);
        EXPECT_EQ(open.release, 0x0032);

        Boardsim again{"BOARD_R", "0040"};
        ASSERT_TRUE(wait_listed(1));
        const int before = again.requests();
        // The new board's own EEPROM, not the old board's answer.
        r = send_request({kReadEeByte, 0x00, 0x10}, 8);
        ASSERT_EQ(r.code, PL_USB_OK) << last_error();
        EXPECT_NE(r.reply[0], 0x42);
        EXPECT_GT(again.requests(), before);
        EXPECT_EQ(PlUsbGetLinkState(), PL_USB_OK);
        ASSERT_EQ(PlUsbGetBoard(&open), PL_USB_OK);
        EXPECT_EQ(open.release, 0x0040);
        EXPECT_EQ(open.place, again.place());
        EXPECT_TRUE(call_works());
        // The link keeps the new board's lock: another program is refused.
        EXPECT_EQ(run_lock_helper("TRX5590_BOARD=BOARD_R").out,
                  "11 Another application is already using the Pipelane DLL\n");
        PlUsbShutdown();
        EXPECT_EQ(PlUsbGetLinkState(), PL_USB_DEVICE_NOT_FOUND);
        EXPECT_EQ(run_lock_helper("TRX5590_BOARD=BOARD_R").out, "0 No error occurred\n");
    }
    // The reopen asked nothing.
    EXPECT_TRUE(boxes.requests().empty());
}

TEST_P(BoardComesBack, TheWaitingCallFailsAtOnceWhenTheBoardGoes)
{
    Boardsim board{"BOARD_W"};
    ASSERT_TRUE(wait_listed(1));
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK) << last_error();
    ASSERT_TRUE(call_works());
    // A board that answers nothing, then goes while the call waits.
    board.signal(SIGSTOP);
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    std::thread killer([&] {
        std::this_thread::sleep_for(300ms);
        board.signal(SIGKILL);
    });
    const SendResult r = send_request({kOpVersion}, 8);
    killer.join();
    EXPECT_EQ(r.code, PL_USB_BOARD_DISCONNECTED);
    // Well before the 10 s time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(PlUsbGetLinkState(), PL_USB_BOARD_DISCONNECTED);
    // Another board (another name) is not taken for it.
    Boardsim other{"BOARD_O"};
    ASSERT_TRUE(wait_listed(1));
    EXPECT_EQ(send_request({kOpVersion}, 8).code, PL_USB_BOARD_DISCONNECTED);
    EXPECT_EQ(other.requests(), 0);
}

TEST(NoBoard, ANamedBoardSaysNoBoardIsPresent)
{
    ASSERT_EQ(PlUsbSelectBoard("BOARD_A"), PL_USB_OK);
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_BOARD_NOT_FOUND);
    EXPECT_EQ(last_error(), "Board BOARD_A not found; no board present");
    PlUsbShutdown();
    PlUsbSelectBoard(nullptr);
    EXPECT_EQ(PlUsbListBoards(nullptr, 0), 0);
}

}  // namespace
