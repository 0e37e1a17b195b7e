// A client of the exported functions against a boardsim process of its own
// that raises MAC events from its console all the while: calls beside the
// events, with one disturbance of the board in the middle, counted.
//
//   pipelane_link_stress --boardsim PATH [--fast] [--seconds S] [--event-ms MS]
//                        SCENARIO
//
// Calls go on for S seconds (default 4), the disturbance comes halfway; the
// board raises an event every MS ms (default 50).
//
// Scenarios:
//   opens N          N opens, each followed by a version read and a word read
//   console 'CMD'    calls, with the console command CMD given halfway
//   stall MS         calls, the board process stopped for MS ms halfway
//   kill             calls, the board process killed halfway, during a
//                    call that waits for its answer
//   client-kill N    N clients killed at random moments of their calls, each
//                    followed by a fresh one that checks its answers
//   --client         (internal) open and read words until killed
//
// Prints one line of counts:
//   calls=C ok=O wrong=W garbled=G events=E longest_ms=L after_ms=A
//   after_failed=F [errors: TEXT=N; ...]
// wrong counts calls reported as success whose value is not their own;
// garbled, events that reached the callback other than as they were raised;
// longest_ms the longest call; after_ms the longest call that began after the
// disturbance, once the board was back (or gone), after_failed how many of
// those failed.

#include <pipelane/pipelane.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The event the console raises: a packet from peer 06 at -70 dBm.
constexpr const char *kEventCommand = "event 3 06 -70 01 02\n";
std::chrono::milliseconds g_event_interval = 50ms;
constexpr uint8_t kWordAddress = 0x40;
const std::vector<uint8_t> kWord = {0x12, 0x34, 0x56, 0x78};

std::atomic<long> g_events{0};
std::atomic<long> g_garbled{0};

void on_event(MAC_CALLBACK_T *e)
{
    g_events.fetch_add(1);
    const bool as_raised = e->event_kind == 3 && e->peer_address == 0x06 && e->rssi_dbm == -70 &&
                           e->payload_length == 2 && e->payload[0] == 0x01 && e->payload[1] == 0x02;
    if (!as_raised)
        g_garbled.fetch_add(1);
}

std::string error_text()
{
    char text[256];
    PlUsbGetErrorMessage(sizeof text, text);
    return text;
}

// A boardsim process whose console we write to.
class Board {
public:
    explicit Board(const std::string &program)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>("--quiet"),
                        nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        console_ = fds[1];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Board()
    {
        stop_events();
        if (console_ >= 0)
            close(console_);
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void command(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const std::string text = line.back() == '\n' ? line : line + "\n";
        if (console_ >= 0 && write(console_, text.data(), text.size()) < 0) {
            // A board that is gone takes nothing.
        }
    }
    void start_events()
    {
        raising_ = true;
        events_ = std::thread([this] {
            auto next = Clock::now();
            while (raising_) {
                command(kEventCommand);
                next += g_event_interval;
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop_events()
    {
        raising_ = false;
        if (events_.joinable())
            events_.join();
    }
    void signal_board(int sig)
    {
        if (pid_ <= 0)
            return;
        kill(pid_, sig);
        if (sig == SIGKILL) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int console_ = -1;
    std::mutex lock_;
    std::atomic<bool> raising_{false};
    std::thread events_;
};

struct Counts {
    long calls = 0;
    long ok = 0;
    long wrong = 0;
    long longest_ms = 0;
    long after_ms = 0;
    long after_failed = 0;
    std::map<std::string, long> errors;
};

// One call and its check: the version (2 bytes) or the word (4 bytes).
void call(bool version, const std::vector<uint8_t> &expected_version, Counts &c, bool after)
{
    const std::vector<uint8_t> request =
        version ? std::vector<uint8_t>{0x01} : std::vector<uint8_t>{0x1A, 0x00, kWordAddress};
    const std::vector<uint8_t> &expected = version ? expected_version : kWord;
    uint8_t reply[16] = {};
    uint16_t capacity = uint16_t(expected.size());
    const auto start = Clock::now();
    const PL_USB_ERRCODE rc = PlUsbSend(request.data(), uint16_t(request.size()), reply, &capacity);
    const long ms =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    c.longest_ms = std::max(c.longest_ms, ms);
    if (after)
        c.after_ms = std::max(c.after_ms, ms);
    ++c.calls;
    if (rc != PL_USB_OK) {
        ++c.errors[error_text()];
        if (after)
            ++c.after_failed;
        return;
    }
    ++c.ok;
    if (capacity != expected.size() || std::memcmp(reply, expected.data(), expected.size()) != 0) {
        ++c.wrong;
        std::fprintf(stderr, "wrong answer to %s:", version ? "the version" : "the word");
        for (uint16_t k = 0; k < capacity && k < sizeof reply; ++k)
            std::fprintf(stderr, " %02x", reply[k]);
        std::fprintf(stderr, " (%u bytes)\n", unsigned(capacity));
    }
}

bool open_link()
{
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        if (PlUsbInitialise(on_event) == PL_USB_OK)
            return true;
        PlUsbShutdown();
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

void print(const Counts &c)
{
    std::printf("calls=%ld ok=%ld wrong=%ld garbled=%ld events=%ld longest_ms=%ld after_ms=%ld "
                "after_failed=%ld",
                c.calls, c.ok, c.wrong, g_garbled.load(), g_events.load(), c.longest_ms, c.after_ms,
                c.after_failed);
    if (!c.errors.empty()) {
        std::printf(" errors:");
        const char *sep = " ";
        for (const auto &[text, n] : c.errors) {
            std::printf("%s%s=%ld", sep, text.c_str(), n);
            sep = "; ";
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Opens the link in a quiet moment and learns what the answers are: the
// version as the board tells it, and the word it writes.
bool prepare(std::vector<uint8_t> *version)
{
    if (!open_link())
        return false;
    uint8_t reply[2] = {};
    uint16_t capacity = sizeof reply;
    const uint8_t op = 0x01;
    if (PlUsbSend(&op, 1, reply, &capacity) != PL_USB_OK || capacity != 2)
        return false;
    version->assign(reply, reply + 2);
    const uint8_t write[] = {0x1B, 0x00, kWordAddress, kWord[0], kWord[1], kWord[2], kWord[3]};
    uint16_t none = 0;
    return PlUsbSend(write, sizeof write, nullptr, &none) == PL_USB_OK;
}

int client_mode()
{
    if (PlUsbInitialise(on_event) != PL_USB_OK)
        return 1;
    std::printf("open\n");
    std::fflush(stdout);
    const uint8_t read_word[] = {0x1A, 0x00, kWordAddress};
    for (;;) {
        uint8_t reply[4];
        uint16_t capacity = sizeof reply;
        PlUsbSend(read_word, sizeof read_word, reply, &capacity);
    }
}

// Runs this program as a client, kills it after delay, and waits for it.
void run_killed_client(const char *self, bool fast, std::chrono::milliseconds delay)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--client"),
                    const_cast<char *>(fast ? "--fast" : nullptr), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
    }
    close(fds[0]);
    if (pid <= 0)
        return;
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string boardsim;
    bool fast = false;
    bool client = false;
    std::vector<std::string> words;
    double seconds = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--boardsim" && i + 1 < argc)
            boardsim = argv[++i];
        else if (a == "--fast")
            fast = true;
        else if (a == "--client")
            client = true;
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--event-ms" && i + 1 < argc)
            g_event_interval = std::chrono::milliseconds(std::atol(argv[++i]));
        else
            words.push_back(a);
    }
    if (fast)
        PlUsbSetCadence(PL_USB_CADENCE_FAST);
    if (client)
        return client_mode();
    if (boardsim.empty() || words.empty()) {
        std::fprintf(stderr, "usage: pipelane_link_stress --boardsim PATH [--fast] SCENARIO\n");
        return 2;
    }
    const std::string scenario = words[0];
    const std::string arg = words.size() > 1 ? words[1] : "";

    Board board(boardsim);
    if (!board.started())
        return 1;
    std::vector<uint8_t> version;
    if (!prepare(&version)) {
        std::fprintf(stderr, "pipelane_link_stress: no board to prepare\n");
        return 1;
    }
    Counts c;

    if (scenario == "opens" || scenario == "client-kill") {
        PlUsbShutdown();
        board.start_events();
        const long n = arg.empty() ? 10 : std::atol(arg.c_str());
        std::mt19937 random(12345);
        for (long i = 0; i < n; ++i) {
            if (scenario == "client-kill")
                run_killed_client(argv[0], fast, std::chrono::milliseconds(random() % 600));
            if (PlUsbInitialise(on_event) != PL_USB_OK) {
                ++c.errors["open: " + error_text()];
                PlUsbShutdown();
                continue;
            }
            call(true, version, c, false);
            call(false, version, c, false);
            PlUsbShutdown();
        }
        board.stop_events();
        print(c);
        return 0;
    }

    board.start_events();
    const auto begin = Clock::now();
    const auto half = begin + std::chrono::milliseconds(long(seconds * 500));
    auto end = begin + std::chrono::milliseconds(long(seconds * 1000));
    bool after = false;
    bool disturbed = false;
    for (long i = 0; Clock::now() < end; ++i) {
        if (!disturbed && Clock::now() >= half) {
            disturbed = true;
            if (scenario == "console") {
                board.command(arg);
            } else if (scenario == "stall" || scenario == "kill") {
                // The board is stopped (for the time given) 30 ms into the
                // next call, and calls go on until it is back. Or it is
                // killed 300 ms into a call that waits for its answer (the
                // board made silent first, so that this holds at both
                // cadences).
                const long ms = std::atol(arg.c_str());
                const bool stall = scenario == "stall";
                if (!stall) {
                    board.stop_events();
                    board.command("silent on");
                    std::this_thread::sleep_for(200ms);
                }
                std::atomic<bool> back{false};
                std::thread disturb([&board, &back, ms, stall] {
                    std::this_thread::sleep_for(stall ? 30ms : 300ms);
                    board.signal_board(stall ? SIGSTOP : SIGKILL);
                    if (stall) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                        board.signal_board(SIGCONT);
                    }
                    back = true;
                });
                do
                    call(i++ % 2 == 0, version, c, !stall);
                while (!back);
                disturb.join();
                // Calls go on for half the time after the board is back.
                end = std::max(end, Clock::now() + (half - begin));
                after = true;
                continue;
            }
            after = true;
        }
        call(i % 2 == 0, version, c, after);
    }
    PlUsbShutdown();
    board.stop_events();
    print(c);
    return 0;
}
