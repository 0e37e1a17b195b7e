/*
 * Runs the boardsim program as real child processes and checks it from outside: through its
 * console, its exit status and the simulated USB device it offers. BoardProcess starts a process
 * and holds the ends of its pipes; a test waits until the board is listed, opens its path with
 * UsbHost, then mixes USB transfers with console commands. The process id ties these together,
 * since it names the board's socket, so the device path has to be fetched before wait_exit() reaps
 * the process and forgets the id. Output lines are consumed as they are searched, so expected
 * lines have to be awaited in the order they are printed.
 */
#include <platform/simsocket_protocol.h>
#include <platform/testing/temp_dir.h>

#include "usb_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using boardsim::testing::UsbHost;
namespace simsock = platform::simsock;
namespace usbdrv = platform::usbdrv;
using Bytes = std::vector<uint8_t>;

namespace {

// One boardsim process with pipes on its standard input and output.
class BoardProcess {
public:
    explicit BoardProcess(std::vector<std::string> args = {}, bool with_stdin = true)
    {
        int in[2], out[2];
        // On failure pid_ stays -1, which tests see through pid(). Close-on-exec keeps these
        // descriptors out of other boards started later; a stray copy of a write end would hide
        // the end of the stream from its reader. The copies made on 0 and 1 below do stay open in
        // the child.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Without a console the child reads /dev/null and so meets the end of its input at once.
        // Standard error is not redirected in either case and goes where the test's own goes.
        if (with_stdin)
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The program name goes in before any pointer is taken, because inserting moves the
        // strings that argv points into.
        args.insert(args.begin(), BOARDSIM_PROGRAM);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, BOARDSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // The child's ends are closed here in the parent too. If out[1] stayed open, read() in
        // wait_for_line() would never report the end of output after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (!with_stdin) {
            ::close(stdin_);
            stdin_ = -1;
        }
    }
    ~BoardProcess()
    {
        // The check matters beyond tidiness: kill() with -1 would signal every process the user
        // may signal. pid_ is -1 when the start failed or wait_exit() has already reaped the
        // child.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0)
            ::close(stdin_);
        if (stdout_ >= 0)
            ::close(stdout_);
    }

    pid_t pid() const { return pid_; }
    // For process 4321 this is "board-4321.sock". It holds only until wait_exit() returns a
    // status, which resets pid_.
    std::string socket_name() const { return "board-" + std::to_string(pid_) + ".sock"; }

    void command(const std::string &line)
    {
        const std::string text = line + "\n";
        // A failed assertion leaves only this method; the calling test goes on with its next
        // statement.
        ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size()));
    }

    // The next output line that contains text; empty after timeout_ms.
    std::string wait_for_line(const std::string &text, int timeout_ms = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t nl;
            // Lines that do not match are dropped for good, and what follows a match stays in
            // buffer_ for the next call. A line split over two reads is matched only once its
            // newline has come.
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.find(text) != std::string::npos)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            struct pollfd p {
                stdout_, POLLIN, 0
            };
            // A time-out or an interrupted poll goes round again, where the deadline decides.
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(stdout_, buf, sizeof buf);
            // The end of output gives an empty result at once, without using up the time-out. An
            // unfinished last line is not returned.
            if (n <= 0)
                return {};
            buffer_.append(buf, size_t(n));
        }
    }

    // The device path of this process's board once it is listed.
    std::string wait_for_device()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // The board is found by the end of its path, because the listing may hold boards of
            // other processes as well.
            for (const std::string &p :
                 platform::enumerate_device_interfaces(usbdrv::board_interface_class()))
                if (p.size() > socket_name().size() &&
                    p.compare(p.size() - socket_name().size(), socket_name().size(),
                              socket_name()) == 0)
                    return p;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // Exit status after waiting up to timeout_ms; -1 when still running.
    int wait_exit(int timeout_ms = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            // Once reaped, the id may be given to another process, so it is forgotten and the
            // destructor will not kill a stranger.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal is kept apart from a normal exit: SIGTERM, number 15, gives
                // 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

bool file_exists(const std::string &path)
{
    // lstat() looks at the name itself, so a symbolic link counts even when its target is gone.
    // Any failure counts as absent.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(BoardsimProcess, ServesRequestsAndCommandsUntilQuit)
{
    BoardProcess proc({"--release", "0033"});
    ASSERT_GT(proc.pid(), 0);
    const std::string path = proc.wait_for_device();
    ASSERT_FALSE(path.empty());

    UsbHost host(path);
    ASSERT_TRUE(host.is_open()) << host.open_error;
    Bytes device = host.descriptor(1, 0, 0, 18);
    ASSERT_EQ(device.size(), 18u);
    // Bytes 12 and 13 of a USB device descriptor hold the release number, low byte first;
    // --release reads its word as hex.
    EXPECT_EQ(usbdrv::get_le16(&device[12]), 0x0033);

    host.send_request({0x01});
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{1});
    Bytes value = host.read_message();
    ASSERT_EQ(value.size(), 4u);
    EXPECT_EQ(value[0], 3);
    EXPECT_FALSE(proc.wait_for_line("request 0x01").empty());

    proc.command("event 3 12 -75 aa bb");
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{2});
    // The console line maps onto the message: 12 is read as hex and gives 0x12, -75 is decimal and
    // becomes 256 - 75 = 181 = 0xB5, and the 2 counts the bytes aa bb.
    EXPECT_EQ(host.read_message(), (Bytes{7, 0, 3, 0x12, 0xB5, 2, 0xaa, 0xbb}));
    proc.command("i2c 2");
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{16});
    EXPECT_EQ(host.read(0x88, 1).data, Bytes{2});

    proc.command("quit");
    EXPECT_EQ(proc.wait_exit(), 0);
    EXPECT_EQ(host.read(0x81, 64).status, ENODEV);
    // Without its prefix the device path is the socket's file path; an orderly quit removes that
    // file.
    EXPECT_FALSE(file_exists(path.substr(std::string(simsock::kPathPrefix).size())));
}

TEST(BoardsimProcess, TwoProcessesServeTwoBoardsWithoutStdinUntilSigterm)
{
    BoardProcess first({}, false);
    const std::string first_path = first.wait_for_device();
    BoardProcess second({}, false);
    const std::string second_path = second.wait_for_device();
    ASSERT_FALSE(first_path.empty());
    ASSERT_FALSE(second_path.empty());
    // Equality, not mere presence: a board left running by anything else in the same runtime
    // directory fails this too.
    EXPECT_EQ(platform::enumerate_device_interfaces(usbdrv::board_interface_class()),
              (std::vector<std::string>{first_path, second_path}));

    // Serials tell the boards apart.
    UsbHost a(first_path), b(second_path);
    EXPECT_NE(a.descriptor(3, 3, 0x0409, 255), b.descriptor(3, 3, 0x0409, 255));
    b.send_request({0x01});
    EXPECT_EQ(b.read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(a.read(0x81, 64, 100).status, -1);  // nothing for the other board

    EXPECT_EQ(first.wait_exit(200), -1);  // end of stdin does not stop it
    EXPECT_NE(first.wait_for_line("boardsim: console closed; serving until stopped"), "");
    ::kill(first.pid(), SIGTERM);
    ::kill(second.pid(), SIGINT);
    // Both signals are handled as orderly stops. Unhandled, they would show here as 143 for
    // SIGTERM and 130 for SIGINT.
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(second.wait_exit(), 0);
    // Said once: the rest of its output up to the end holds no second one.
    EXPECT_EQ(first.wait_for_line("console closed", 2000), "");
    EXPECT_TRUE(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).empty());
    EXPECT_FALSE(file_exists(first_path.substr(std::string(simsock::kPathPrefix).size())));
}

TEST(BoardsimProcess, HelpListsOptionsAndCommands)
{
    BoardProcess proc({"--help"});
    // This text has to come before the next one in the help, since the search drops the lines it
    // passes.
    EXPECT_FALSE(proc.wait_for_line("--release").empty());
    EXPECT_FALSE(proc.wait_for_line("silent on|off").empty());
    EXPECT_EQ(proc.wait_exit(), 0);

    BoardProcess bad({"--release", "nothex"});
    EXPECT_EQ(bad.wait_exit(), 2);

    BoardProcess version({"--version"});
    // The search needs only the start, but the whole line is returned, so the comparison also
    // rules out extra text after the version.
    EXPECT_EQ(version.wait_for_line("boardsim "), std::string("boardsim ") + TRX_VERSION);
    EXPECT_EQ(version.wait_exit(), 0);
}

TEST(BoardsimProcess, BadOptionsAreNamedOnStandardError)
{
    // The shell splits args at spaces, so one row can pass several options. said is looked for
    // anywhere in the output, which lets a row give just the telling part. Limits are tried one
    // past the end: 10000 follows FFFF, and 4294967296 follows the largest 32-bit number.
    const struct {
        const char *args;
        const char *said;
    } rows[] = {
        {"--bogus", "boardsim: unknown option '--bogus' (try --help)"},
        {"--release nothex",
         "boardsim: --release takes a hex word up to FFFF, not 'nothex' (try --help)"},
        {"--release 10000", "not '10000'"},
        {"--release", "boardsim: --release needs a word (try --help)"},
        {"--eeprom", "boardsim: --eeprom needs a file name (try --help)"},
        {"--seed -1", "--seed takes a decimal number up to 4294967295, not '-1'"},
        {"--seed 4294967296", "not '4294967296'"},
        {"--peer 06:loss=2", "--peer 06:loss=2: loss takes a probability from 0 to 1"},
        {"--peer", "--peer needs a peer"},
        {"--basic --peer 06:echo", "--seed and --peer belong to the TRX5590 firmware"},
        {"--basic --replay c.pcapng", "--replay belongs to the TRX5590 firmware"},
        {"--replay", "--replay needs a capture file"},
        {"--serial", "boardsim: --serial needs a text (try --help)"},
        {"--release=", "boardsim: --release takes a hex word up to FFFF, not '' (try --help)"},
        {"-x", "boardsim: unknown option '-x' (try --help)"},
        {"--quiet=1", "boardsim: --quiet takes no value (try --help)"},
        {"stray", "boardsim: unexpected argument 'stray' (try --help)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        // popen() captures standard output only, so standard error is joined to it.
        const std::string command =
            std::string(BOARDSIM_PROGRAM) + " " + row.args + " 2>&1 </dev/null";
        FILE *out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buf[256];
        while (std::fgets(buf, sizeof buf, out))
            text += buf;
        // pclose() gives the shell's wait status, and the shell passes on the exit status of the
        // program it ran.
        const int status = ::pclose(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(text.find(row.said), std::string::npos) << text;
    }
}

TEST(BoardsimProcess, PeerOptionsSetTheChannel)
{
    // Peer addresses are hex, and the 4 after the comma is the spread of the rssi. The second peer
    // leaves out rssi and loss to show the defaults, -79 dBm and 0.
    BoardProcess proc({"--seed", "42", "--peer", "06:echo:loss=0.1:rssi=-72,4", "--peer",
                       "31:present:return-loss=0.5"});
    ASSERT_FALSE(proc.wait_for_device().empty());
    proc.command("peers");
    EXPECT_FALSE(
        proc.wait_for_line("peer 0x06 echo: rssi -72 dBm spread 4, loss 0.1, return-loss 0")
            .empty());
    EXPECT_FALSE(
        proc.wait_for_line("peer 0x31 present: rssi -79 dBm spread 0, loss 0, return-loss 0.5")
            .empty());
    proc.command("quit");
    EXPECT_EQ(proc.wait_exit(), 0);
}

TEST(BoardsimProcess, EepromFileSurvivesARestart)
{
    // Declared first, so it is destroyed last and the directory outlives both processes that use
    // the file.
    const platform::testing::TempDir tmp;
    ASSERT_FALSE(tmp.str().empty());
    const std::string file = tmp.path("eeprom.bin");
    // Both requests carry the same 0x00, 0x20 after their first byte; the four bytes written here
    // are expected back at the end of the second process's answer.
    const Bytes write_word{27, 0x00, 0x20, 0x12, 0x34, 0x56, 0x78};
    const Bytes read_word{26, 0x00, 0x20};
    {
        BoardProcess proc({"--eeprom", file});
        UsbHost host(proc.wait_for_device());
        ASSERT_TRUE(host.is_open());
        host.send_request(write_word);
        EXPECT_EQ(host.read(0x81, 64).data, Bytes{1});
        EXPECT_EQ(host.read_message(), (Bytes{1, 0}));
        // The first process has to be gone before the second opens the file, so that the value can
        // only have come through the file.
        proc.command("quit");
        EXPECT_EQ(proc.wait_exit(), 0);
    }
    BoardProcess proc({"--eeprom", file});
    UsbHost host(proc.wait_for_device());
    ASSERT_TRUE(host.is_open());
    host.send_request(read_word);
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(host.read_message(), (Bytes{5, 0, 0x12, 0x34, 0x56, 0x78}));
    proc.command("quit");
    EXPECT_EQ(proc.wait_exit(), 0);
}
