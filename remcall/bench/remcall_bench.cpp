// Figures of the link at both cadences, against the in-process simulated
// board and against a boardsim process (as users run it), each with its
// goal:
//   calls        mac_get_sw_version back to back and at random moments:
//                median, p95, max and the classes the times fall in
//   programming  the 42 words of a configuration image (dd_write_ee_word)
//   events       events the link carries per second (a burst of 50 waiting
//                on the board), and events lost or delivered wrongly among
//                100 sent at random moments while calls go on
//   idle         the CPU an open, idle link costs: this process (the goal),
//                and the boardsim process serving the board
//   soak         a boardsim process's memory over a long run of requests
// usage: remcall_bench [calls] [programming] [events] [idle] [soak]
//                      [--board inproc|process] [--requests N]
// Without a section, all but the soak run; without --board, both boards.
// The soak sends 1000000 requests unless told otherwise.

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/device.h>
#include <platform/runtime_dir.h>
#include <platform/simsocket_protocol.h>
#include <platform/testing/bench_figures.h>
#include <platform/testing/transfer_records.h>
#include <platform/usb_driver_interface.h>
#include <remcall/remcall.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn, so that the boardsim process starts with the same environment as this
// one.
extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::testing::cpu_seconds;
using platform::testing::quantile;

// The answer every version call is checked against: RPC version in the high byte, MAC version in
// the low byte.
constexpr uint16_t kVersion = (boardsim::kDefaultRpcVersion << 8) | boardsim::kDefaultMacVersion;

// Clock is the steady clock, so a change of the system time during a run cannot distort a figure.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- the board under measurement ----

// Something that can be told to send events: the in-process board directly,
// a boardsim process through its console.
class BoardUnderTest {
public:
    // main deletes the boards through a pointer to this base, and BoardsimProcess relies on its
    // own destructor to end the child.
    virtual ~BoardUnderTest() = default;
    virtual const char *name() const = 0;
    // seq travels as a two-byte payload, high byte first, and count_event puts it together again.
    // Both boards must keep that layout, or the events count as wrong.
    virtual void send_event(unsigned seq) = 0;
    // Events sent in one go.
    virtual void send_events(unsigned first, unsigned count) = 0;
    // The process whose CPU counts for the board besides ours (0: none).
    virtual pid_t process() const { return 0; }
};

class InProcessBoard : public BoardUnderTest {
public:
    InProcessBoard() : attached_(board_) {}
    const char *name() const override { return "in-process board"; }
    void send_event(unsigned seq) override
    {
        const uint8_t payload[] = {uint8_t(seq >> 8), uint8_t(seq)};
        board_.send_event(3, 0x10, -50, payload);
    }
    void send_events(unsigned first, unsigned count) override
    {
        for (unsigned i = 0; i < count; ++i)
            send_event(first + i);
    }

private:
    // Must stay declared before attached_, which is constructed from it and has to be destroyed
    // first.
    boardsim::Board board_;
    boardsim::AttachedBoard attached_;
};

class BoardsimProcess : public BoardUnderTest {
public:
    // Starts the child with a pipe as its standard input. A failure is not reported here: it
    // leaves pid_ at -1, which serving() turns into false.
    BoardsimProcess()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        // Without this the child would hold a write end of its own console and would never see end
        // of input after the destructor closes ours.
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        // Keeps the child's output out of the report printed on our standard output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char *argv[] = {const_cast<char *>(BOARDSIM_PROGRAM), const_cast<char *>("--quiet"),
                        nullptr};
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so it
        // is put back to -1 for the checks elsewhere.
        if (posix_spawn(&pid_, BOARDSIM_PROGRAM, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        console_ = fds[1];
    }
    ~BoardsimProcess() override
    {
        if (console_ >= 0)
            ::close(console_);
        if (pid_ > 0) {
            // The child is asked to end and then waited for, so neither a running simulator nor a
            // zombie is left when the next board is set up.
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const char *name() const override { return "boardsim process"; }
    pid_t process() const override { return pid_; }

    // Waits until the board is listed.
    bool serving() const
    {
        if (pid_ <= 0)
            return false;
        const platform::InterfaceClass &cls = platform::usbdrv::board_interface_class();
        // Polls every 20 ms for at most 10 s. The list is read once more after the loop, because
        // the loop also ends when the time is up.
        const auto deadline = Clock::now() + 10s;
        while (platform::enumerate_device_interfaces(cls).empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return !platform::enumerate_device_interfaces(cls).empty();
    }
    void send_event(unsigned seq) override { write(line(seq)); }
    void send_events(unsigned first, unsigned count) override
    {
        // The burst is collected into one string so that the events reach the board together.
        // Fifty lines of 21 characters are 1050 bytes.
        std::string lines;
        for (unsigned i = 0; i < count; ++i)
            lines += line(first + i);
        write(lines);
    }

private:
    static std::string line(unsigned seq)
    {
        char text[64];
        // The payload goes out as two hex bytes: sequence number 300 becomes "01 2c".
        std::snprintf(text, sizeof text, "event 3 10 -50 %02x %02x\n", (seq >> 8) & 0xFF,
                      seq & 0xFF);
        return text;
    }
    void write(const std::string &text)
    {
        // A pipe may take only part of the text, so the rest is offered again. An error drops what
        // remains without a message, and the events not sent then show up as missing in the
        // figures.
        size_t done = 0;
        while (console_ >= 0 && done < text.size()) {
            const ssize_t n = ::write(console_, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
    pid_t pid_ = -1;
    int console_ = -1;
};

// ---- what the event callback saw ----

std::mutex g_events_lock;
std::vector<unsigned> g_events;  // guarded by g_events_lock; sequence numbers

void count_event(MAC_CALLBACK_T *event)
{
    // Stays for a payload that is not two bytes long. It lies above every sequence number sent, so
    // measure_event_loss counts such an event as wrong.
    unsigned seq = ~0u;
    if (event->payload_length == 2)
        seq = unsigned(event->payload[0]) << 8 | event->payload[1];
    std::lock_guard<std::mutex> hold(g_events_lock);
    g_events.push_back(seq);
}

void clear_events()
{
    std::lock_guard<std::mutex> hold(g_events_lock);
    g_events.clear();
}

size_t events_seen()
{
    std::lock_guard<std::mutex> hold(g_events_lock);
    return g_events.size();
}

// ---- figures ----

struct Series {
    std::vector<double> ms;  // sorted
    // The empty case is answered here and in the two methods below, so that neither quantile nor
    // back() meets an empty vector.
    double median() const { return ms.empty() ? 0 : quantile(ms, 0.5); }
    double p95() const { return ms.empty() ? 0 : quantile(ms, 0.95); }
    double max() const { return ms.empty() ? 0 : ms.back(); }
};

// An empty optional means that the section was not run, and cell() prints it as a dash. Zero would
// read as a measured result and could meet or miss a goal.
struct Figures {
    std::optional<Series> back_to_back;
    std::optional<Series> random_moments;
    std::optional<double> programming_s;
    std::optional<double> events_per_second;
    std::optional<unsigned> events_lost;
    std::optional<unsigned> events_wrong;
    std::optional<unsigned> calls_wrong;
    std::optional<double> idle_percent;
    std::optional<double> idle_percent_host;   // this process
    std::optional<double> idle_percent_board;  // the boardsim process
    // Set when the link did not open or a section went wrong. It makes the program exit with 1,
    // unlike a missed goal.
    bool failed = false;
};

// ---- sections ----

bool measure_calls(bool spaced, Series *out)
{
    // The report's heading spells out "50 calls", so the two must change together.
    constexpr int kCalls = 50;
    // Back to back, each call starts right after the previous one ended and
    // so always at the same point of the polling thread's pass. Calls made
    // at independent moments (as a user's are) meet the pass anywhere: the
    // second series waits a pseudo-random 0..199 ms (one whole pass) before
    // each call.
    std::minstd_rand gaps(5590);
    // measure() passes the same Series for both runs, so the times of the first must go before the
    // second.
    out->ms.clear();
    for (int i = 0; i < kCalls; ++i) {
        if (spaced)
            std::this_thread::sleep_for(std::chrono::milliseconds(gaps() % 200));
        // Taken after the random wait, which is therefore not part of the call's time.
        const auto start = Clock::now();
        const uint16_t version = mac_get_sw_version();
        const double ms = ms_since(start);
        // One wrong answer ends the series. A failed call may last until the transport gives up,
        // about 10 s, and would swamp the other times.
        if (version != kVersion) {
            std::fprintf(stderr, "remcall_bench: call %d failed\n", i + 1);
            return false;
        }
        out->ms.push_back(ms);
    }
    // quantile and max() work on ascending times; max() simply takes the last one.
    std::sort(out->ms.begin(), out->ms.end());
    return true;
}

// Writes a distinct word to every fourth address, the last being 0x5A000029 at address 164.
// Afterwards rpc_last_call_ok is asked before the two reads, because each read would replace the
// outcome of the last write. Only the first and last words are read back.
bool measure_programming(double *seconds)
{
    constexpr uint16_t kWords = 42;
    const auto start = Clock::now();
    for (uint16_t i = 0; i < kWords; ++i)
        dd_write_ee_word(uint16_t(i * 4), 0x5A000000u | i);
    *seconds = ms_since(start) / 1000;
    // Not timed: the image is there.
    if (rpc_last_call_ok() != 1 || dd_read_ee_word(0) != 0x5A000000u ||
        dd_read_ee_word((kWords - 1) * 4) != (0x5A000000u | (kWords - 1))) {
        std::fprintf(stderr, "remcall_bench: the image was not written\n");
        return false;
    }
    return true;
}

// Waits until n events in all have come, or none has for a while.
void wait_for_events(size_t n, std::chrono::milliseconds quiet)
{
    size_t seen = 0;
    // The quiet period starts anew whenever the count changes, so a slow but steady stream is
    // waited out in full, while a lost event costs one quiet period and not an endless wait.
    for (auto quiet_since = Clock::now(); Clock::now() - quiet_since < quiet;) {
        std::this_thread::sleep_for(1ms);
        const size_t now = events_seen();
        if (now != seen) {
            seen = now;
            quiet_since = Clock::now();
        }
        if (seen >= n)
            return;
    }
}

void measure_event_rate(BoardUnderTest &board, double *per_second)
{
    // Within the 56 events a board holds for the host.
    constexpr unsigned kBurst = 50;
    clear_events();
    const auto start = Clock::now();
    board.send_events(0, kBurst);
    // If an event is lost, the 3 s of quiet count in the elapsed time: 49 events in 0.2 s become
    // 49 / 3.2 s, about 15 per second instead of 245. The rate is thus a strict one.
    wait_for_events(kBurst, 3s);
    const size_t seen = events_seen();
    *per_second = seen ? double(seen) / (ms_since(start) / 1000) : 0;
}

void measure_event_loss(BoardUnderTest &board, Figures *f)
{
    constexpr unsigned kEvents = 100;
    constexpr unsigned kMaxGapMs = 200;
    clear_events();
    // Calls go on meanwhile, so that answers and events share the link.
    std::atomic<bool> calling{true};
    std::atomic<unsigned> wrong_calls{0};
    // Remote calls must come from one thread at a time. While this thread runs, the measuring
    // thread only sends events to the board and makes no remote call.
    std::thread caller([&] {
        while (calling) {
            if (mac_get_sw_version() != kVersion)
                ++wrong_calls;
            std::this_thread::sleep_for(1ms);
        }
    });
    // The fixed seed gives the same sequence of gaps on every run, so runs at both cadences and on
    // both boards can be compared.
    std::minstd_rand random(1259);
    for (unsigned i = 0; i < kEvents; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % kMaxGapMs));
        board.send_event(i);
    }
    wait_for_events(kEvents, 3s);
    // The calls go on until the last events have come in. The join must precede the return, since
    // the thread uses locals of this function, and it also frees the link for the next section's
    // calls.
    calling = false;
    caller.join();

    // Works on a copy, so that the callback is not held up by the lock during the evaluation.
    std::vector<unsigned> events;
    {
        std::lock_guard<std::mutex> hold(g_events_lock);
        events = g_events;
    }
    std::set<unsigned> delivered;
    unsigned wrong = 0;  // a payload not its own: out of order, repeated or foreign
    unsigned expected = 0;
    for (unsigned seq : events) {
        // A gap alone is not wrong, it only counts as lost. For the order 0, 2, 1, 2 the late 1
        // and the second 2 are wrong, and expected stays at 3; 1 and 2 still count as delivered,
        // not lost.
        if (seq >= kEvents || delivered.count(seq) || seq < expected)
            ++wrong;
        else
            expected = seq + 1;
        delivered.insert(seq);
    }
    // Foreign numbers are in the set too, so they are left out here. Otherwise each would hide one
    // lost event.
    f->events_lost = kEvents - unsigned(std::count_if(delivered.begin(), delivered.end(),
                                                      [](unsigned s) { return s < kEvents; }));
    f->events_wrong = wrong;
    f->calls_wrong = wrong_calls.load();
}

// Percent of one core this process and the board's process spent.
void measure_idle(const BoardUnderTest &board, Figures *f)
{
    constexpr auto kIdle = 10s;
    std::this_thread::sleep_for(300ms);  // what the last section left has settled
    const pid_t other = board.process();
    // Both processes are read before and after the pause and only the growth counts, so start-up
    // and earlier sections do not enter.
    const double ours = cpu_seconds(::getpid());
    const double theirs = other ? cpu_seconds(other) : 0;
    const auto start = Clock::now();
    std::this_thread::sleep_for(kIdle);
    const double seconds = ms_since(start) / 1000;
    // Divided by the measured time, as a sleep may run over. For scale, 6 ms of CPU in 10 s is
    // 0.06 percent, the goal for this process.
    f->idle_percent_host = 100.0 * (cpu_seconds(::getpid()) - ours) / seconds;
    f->idle_percent_board = other ? 100.0 * (cpu_seconds(other) - theirs) / seconds : 0;
    f->idle_percent = *f->idle_percent_host + *f->idle_percent_board;
}

Figures measure(BoardUnderTest &board, PL_USB_CADENCE cadence, const std::set<std::string> &want)
{
    Figures f;
    // The cadence is set before the link is opened, and count_event is installed as the callback
    // that fills g_events for the event sections.
    if (PlUsbSetCadence(cadence) != PL_USB_OK || rpc_initialise(nullptr, count_event) != 1) {
        std::fprintf(stderr, "remcall_bench: could not open the link to the %s\n", board.name());
        f.failed = true;
        return f;
    }
    std::fprintf(stderr, "remcall_bench: %s, %s cadence...\n", board.name(),
                 cadence == PL_USB_CADENCE_FAST ? "fast" : "fixed");
    if (want.count("calls")) {
        Series s;
        // A failure is only noted, so the remaining sections still run and the report shows what
        // was measured.
        f.failed |= !measure_calls(false, &s);
        f.back_to_back = s;
        f.failed |= !measure_calls(true, &s);
        f.random_moments = s;
    }
    if (want.count("programming")) {
        double seconds = 0;
        f.failed |= !measure_programming(&seconds);
        f.programming_s = seconds;
    }
    if (want.count("events")) {
        double rate = 0;
        measure_event_rate(board, &rate);
        f.events_per_second = rate;
        measure_event_loss(board, &f);
    }
    // Has to come before the shutdown, as the figure is the cost of a link that is open but
    // unused.
    if (want.count("idle"))
        measure_idle(board, &f);
    // Closes the link so that the next call of measure() can open it afresh at the other cadence.
    rpc_shutdown();
    return f;
}

// ---- the report ----

// A goal: the figure must be at most (or at least) the bound.
struct Goal {
    // kNone is the default, so a plain {} in the report's rows stands for a figure without a goal.
    enum Kind { kNone, kAtMost, kBelow, kAtLeast } kind = kNone;
    double bound = 0;
    bool met(double v) const
    {
        switch (kind) {
        case kAtMost: return v <= bound;
        case kBelow: return v < bound;
        case kAtLeast: return v >= bound;
        default: return true;
        }
    }
};

// Formats a figure and its goal with the same format, which must take exactly one double. missed
// is only ever set, never cleared, so one flag can collect the result of a whole report.
std::string cell(std::optional<double> value, const char *format, Goal goal, bool *missed)
{
    if (!value)
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, *value);
    std::string out = text;
    if (goal.kind != Goal::kNone) {
        char bound[32];
        std::snprintf(bound, sizeof bound, format, goal.bound);
        const char *sign = goal.kind == Goal::kAtMost  ? "<="
                           : goal.kind == Goal::kBelow ? "<"
                                                       : ">=";
        // Judged on the unrounded value: 210.04 against a bound of 210 prints as 210.0 and is
        // still MISSED.
        const bool ok = goal.met(*value);
        out += std::string(" (goal ") + sign + " " + bound + (ok ? ", met)" : ", MISSED)");
        if (!ok)
            *missed = true;
    }
    return out;
}

// The classes the call times fall into: at the fixed cadence to the nearest
// 100 ms (the 200 and 300 ms classes), at the fast cadence whole ms.
std::string histogram(const Series &s, bool fast)
{
    // The ordered map lists the classes by rising time. At the fixed cadence the cast comes before
    // the multiplication: 249 ms gives 2.99, cut to 2, class 200, while 250 ms gives class 300. At
    // the fast cadence 3.7 ms falls into 3-4 ms.
    std::map<long, int> classes;
    for (double ms : s.ms)
        ++classes[fast ? long(ms) : long(ms / 100 + 0.5) * 100];
    std::string out;
    for (const auto &[at, n] : classes) {
        char text[64];
        if (fast)
            std::snprintf(text, sizeof text, "%s%ld-%ld ms: %d", out.empty() ? "" : ", ", at,
                          at + 1, n);
        else
            std::snprintf(text, sizeof text, "%s~%ld ms: %d", out.empty() ? "" : ", ", at, n);
        out += text;
    }
    return out;
}

bool report(const BoardUnderTest &board, const Figures &fixed, const Figures &fast)
{
    bool missed = false;
    std::printf("\n%s                       fixed cadence (default)                 fast "
                "cadence\n",
                board.name());
    const bool process = board.process() != 0;
    // Captures missed by reference, so a missed goal in either column makes report() return false.
    auto row = [&](const char *what, std::optional<double> a, std::optional<double> b,
                   const char *format, Goal goal_fixed, Goal goal_fast) {
        std::printf("  %-34s %-40s %s\n", what, cell(a, format, goal_fixed, &missed).c_str(),
                    cell(b, format, goal_fast, &missed).c_str());
    };
    auto series_rows = [&](const char *name, const std::optional<Series> &a,
                           const std::optional<Series> &b) {
        // A series that ran at neither cadence leaves out its whole block, whereas the single rows
        // further down print dashes.
        if (!a && !b)
            return;
        const Goal fixed_goal{Goal::kAtMost, 210};
        const Goal fast_goal{Goal::kBelow, 5};
        // Calls the given Series method only if the series exists, and otherwise passes the gap on
        // to cell().
        auto get = [](const std::optional<Series> &s, double (Series::*f)() const) {
            return s ? std::optional<double>(((*s).*f)()) : std::nullopt;
        };
        std::printf("  %s, 50 calls:\n", name);
        row("  median, ms", get(a, &Series::median), get(b, &Series::median), "%.1f", fixed_goal,
            fast_goal);
        row("  p95, ms", get(a, &Series::p95), get(b, &Series::p95), "%.1f", fixed_goal, {});
        row("  max, ms", get(a, &Series::max), get(b, &Series::max), "%.1f", {}, {});
        if (a)
            std::printf("    fixed classes: %s\n", histogram(*a, false).c_str());
        if (b)
            std::printf("    fast classes:  %s\n", histogram(*b, true).c_str());
    };
    series_rows("mac_get_sw_version at random moments", fixed.random_moments, fast.random_moments);
    series_rows("mac_get_sw_version back to back", fixed.back_to_back, fast.back_to_back);
    // 8.6 s for 42 words allows about 205 ms a word, in line with the 210 ms goal for a single
    // call; 0.5 s allows about 12 ms.
    row("programming 42 words, s", fixed.programming_s, fast.programming_s, "%.2f",
        {Goal::kAtMost, 8.6}, {Goal::kBelow, 0.5});
    row("events carried, per s", fixed.events_per_second, fast.events_per_second, "%.1f",
        {Goal::kAtLeast, 5}, {Goal::kAtLeast, 200});
    // cell() takes doubles, so the counts are converted here and printed with a format without
    // decimals.
    auto count = [](std::optional<unsigned> v) {
        return v ? std::optional<double>(*v) : std::nullopt;
    };
    const Goal none_at_all{Goal::kAtMost, 0};
    row("events lost of 100", count(fixed.events_lost), count(fast.events_lost), "%.0f",
        none_at_all, none_at_all);
    row("events delivered wrongly", count(fixed.events_wrong), count(fast.events_wrong), "%.0f",
        none_at_all, none_at_all);
    row("calls answered wrongly", count(fixed.calls_wrong), count(fast.calls_wrong), "%.0f",
        none_at_all, none_at_all);
    // The program's own cost is what the goal is about; the simulated
    // board's share is the simulator's (a real board has a processor of its
    // own).
    if (process) {
        row("idle link, this process, % of a core", fixed.idle_percent_host, fast.idle_percent_host,
            "%.3f", {Goal::kAtMost, 0.06}, {Goal::kAtMost, 0.06});
        row("  the boardsim process, % of a core", fixed.idle_percent_board,
            fast.idle_percent_board, "%.3f", {}, {});
    } else {
        // An in-process board spends its CPU within this process, so the shares cannot be told
        // apart and the figure carries no goal.
        row("idle link, % of a core (board too)", fixed.idle_percent, fast.idle_percent, "%.3f", {},
            {});
    }
    return !missed;
}

// ---- soak ----

long resident_kib(pid_t pid, const char *field)
{
    // Reads Linux's per-process status, where a line looks like "VmRSS:  1234 kB". The colon in
    // the key keeps a longer field name from matching, and strtol skips the blanks before the
    // number. The result is -1 if the process or the field is not there.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// One transfer through the device layer, waited for; the bytes behind the
// record head, empty on failure.
std::vector<uint8_t> transfer(platform::DeviceFile &file, std::vector<uint8_t> record)
{
    platform::Overlapped ov;
    uint32_t bytes = 0;
    // The record is both input and output buffer, so what comes back replaces what was sent.
    int rc = file.io_control(platform::usbdrv::kIoctlEndpointTransfer, record.data(), record.size(),
                             record.data(), record.size(), ov, &bytes);
    // The transfer is still under way, so its result and byte count come from the wait instead.
    // ov, bytes and record have to stay alive until then.
    if (rc == EINPROGRESS)
        rc = file.overlapped_result_for(ov, &bytes, 5000);
    if (rc != 0 || bytes < platform::usbdrv::kRecHeadSize)
        return {};
    return {record.begin() + platform::usbdrv::kRecHeadSize, record.begin() + bytes};
}

// Goes through the device layer instead of the Remcall calls, so the link's polling cadence does
// not slow the run. The memory figures are printed for the reader to judge; only a failed set-up
// or request makes it return false.
bool bench_soak(long requests)
{
    BoardsimProcess board;
    if (!board.serving()) {
        std::fprintf(stderr, "remcall_bench: the boardsim process did not serve\n");
        return false;
    }
    const pid_t pid = board.process();
    int error = 0;
    // The socket name contains the child's pid, so the soak opens the board of the very process
    // whose memory it reads.
    const std::string socket = platform::runtime_dir(&error) + "/" +
                               platform::simsock::kSocketPrefix + std::to_string(pid) +
                               platform::simsock::kSocketSuffix;
    std::unique_ptr<platform::DeviceFile> file =
        platform::DeviceFile::open(platform::simsock::kPathPrefix + socket, &error);
    if (!file) {
        std::fprintf(stderr, "remcall_bench: cannot open the boardsim process's board\n");
        return false;
    }

    using platform::testing::make_record;
    const auto start = Clock::now();
    long warm_kib = -1;
    for (long i = 0; i < requests; ++i) {
        // dd_read_ee_word of a changing address: [3, 0x1A, address].
        const uint8_t hi = uint8_t(i >> 8) & 0x7F;
        // Clearing the low two bits aligns the address to a word, so four requests in a row read
        // the same one: 1000 to 1003 all read 0x03E8. With the high byte cut to seven bits, the
        // addresses repeat after 32768 requests.
        const uint8_t lo = uint8_t(i) & 0xFC;
        if (transfer(*file, make_record(0x04, 4, {3, 0x1A, hi, lo})).size() != 4 ||
            transfer(*file, make_record(0x81, 64)) != std::vector<uint8_t>{1} ||
            transfer(*file, make_record(0x88, 64)).size() != 6) {
            std::fprintf(stderr, "remcall_bench: request %ld went wrong\n", i + 1);
            return false;
        }
        // The baseline is taken after 10000 requests and not at the start, so that what the
        // process allocates while warming up does not look like growth.
        if (i + 1 == 10000)
            warm_kib = resident_kib(pid, "VmRSS");
    }
    std::printf("\nboardsim memory, %ld requests in %.0f s: VmRSS %.1f MB after 10000, "
                "%.1f MB at the end (peak %.1f MB)\n",
                requests, ms_since(start) / 1000, double(warm_kib) / 1024,
                double(resident_kib(pid, "VmRSS")) / 1024,
                double(resident_kib(pid, "VmHWM")) / 1024);
    return true;
}

}  // namespace

// Exits with 2 for bad arguments and 1 when a board did not serve, a section failed or the soak
// went wrong. Missed goals are printed but leave the exit status at 0.
int main(int argc, char **argv)
{
    std::set<std::string> sections;
    std::set<std::string> boards;
    long requests = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Without a number after it, the option falls through to the usage message.
        if (a == "--requests" && i + 1 < argc) {
            requests = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--board" && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "inproc") == 0 ||
                    std::strcmp(argv[i + 1], "process") == 0)) {
            boards.insert(argv[++i]);
        } else if (a == "calls" || a == "programming" || a == "events" || a == "idle" ||
                   a == "soak") {
            sections.insert(a);
        } else {
            std::fprintf(stderr, "usage: remcall_bench [calls] [programming] [events] [idle] "
                                 "[soak] [--board inproc|process] [--requests N]\n");
            return 2;
        }
    }
    if (sections.empty())
        sections = {"calls", "programming", "events", "idle"};
    if (boards.empty())
        boards = {"inproc", "process"};
    // bench_soak takes its baseline at request 10000, so a shorter run would have none. This also
    // catches text that strtol reads as 0.
    if (requests < 10000)
        requests = 10000;

    bool ok = true;
    bool met = true;
    // True if any section besides the soak was asked for: {soak} gives 1 > 1, false, and {calls,
    // soak} gives 2 > 1, true.
    const bool link_sections = sections.size() > sections.count("soak");
    for (const char *which : {"process", "inproc"}) {
        if (!link_sections || !boards.count(which))
            continue;
        // Lives for one pass of the loop, so the first board is gone before the second is set up
        // and the link finds only the one under measurement.
        std::unique_ptr<BoardUnderTest> board;
        if (std::strcmp(which, "inproc") == 0) {
            board = std::make_unique<InProcessBoard>();
        } else {
            auto process = std::make_unique<BoardsimProcess>();
            if (!process->serving()) {
                std::fprintf(stderr, "remcall_bench: the boardsim process did not serve\n");
                return 1;
            }
            board = std::move(process);
        }
        const Figures fixed = measure(*board, PL_USB_CADENCE_FIXED, sections);
        const Figures fast = measure(*board, PL_USB_CADENCE_FAST, sections);
        // Leaves the process at its default cadence once both have been measured.
        PlUsbSetCadence(PL_USB_CADENCE_FIXED);
        ok &= !fixed.failed && !fast.failed;
        met &= report(*board, fixed, fast);
        // Shows each board's table as soon as it is complete, even if standard output goes to a
        // file or a pipe.
        std::fflush(stdout);
    }
    if (sections.count("soak"))
        ok &= bench_soak(requests);
    if (link_sections)
        std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
    return ok ? 0 : 1;
}
