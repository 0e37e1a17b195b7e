// Airbench's own overhead on the link, through the whole program path
// (scheduler thread, request worker, Remcall, Pipelane) against the
// in-process simulated board, each figure with its goal:
//   open         the time the link takes to open (no goal: the link's own)
//   request      a request posted at a random moment until the board has it
//   idle         the CPU this process spends with the link open and nothing
//                to do (scheduler, worker, link and the in-process board)
//   link test    packets per second at the shortest interval, unacknowledged
//                and acknowledged, with the share of busy answers
//   events       at the fixed cadence, events faster than the link reads
//                them: said once in the log; a call's time meanwhile
// At the fixed cadence, then (in a second process, since a process runs the
// scheduler once) at the fast cadence.
// usage: link_test_bench [--fast-link]   (the option: the fast cadence only)

#include <airbench/event_log.h>
#include <airbench/link_cadence.h>
#include <airbench/link_test.h>
#include <airbench/mac_events.h>
#include <airbench/requests.h>
#include <airbench/scheduler_runner.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <platform/testing/bench_figures.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace airbench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::testing::cpu_seconds;

// The value at quantile q of the samples.
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return platform::testing::quantile(v, q);
}

bool g_missed = false;

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

const char *cadence_name() { return link_cadence() == PL_USB_CADENCE_FAST ? "fast " : "fixed"; }

// One figure, its goal (empty: none) and whether it was met.
void figure(const char *what, const std::string &value, const std::string &goal, bool met = true)
{
    std::printf("%s cadence  %-62s %-44s %s%s\n", cadence_name(), what, value.c_str(),
                goal.empty() ? "" : "goal ", goal.empty() ? "" : goal.c_str());
    if (!goal.empty() && !met) {
        std::printf("%s cadence  %-62s MISSED\n", cadence_name(), what);
        g_missed = true;
    }
    std::fflush(stdout);
}

std::string format(const char *fmt, double a, double b = 0, double c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

// Requests posted at random moments, as clicks come, until the board has
// each one.
void measure_requests(SchedulerRunner &runner, boardsim::Board &board)
{
    constexpr int kRequests = 30;
    std::mutex lock;
    std::condition_variable arrived;
    Clock::time_point at{};  // guarded by lock
    board.set_request_observer([&](std::span<const uint8_t>) {
        std::lock_guard<std::mutex> hold(lock);
        at = Clock::now();
        arrived.notify_all();
    });
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> pause_ms(0, 150);
    std::vector<double> ms;
    for (int i = 0; i < kRequests; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        std::unique_lock<std::mutex> hold(lock);
        at = {};
        const auto posted = Clock::now();
        if (!runner.post(REQUEST_MSG, REQ_READ_DUTY_CYCLE, nullptr))
            break;
        if (!arrived.wait_for(hold, 5s, [&] { return at != Clock::time_point{}; }))
            break;
        ms.push_back(ms_between(posted, at));
        // Let the call end before the next click.
        hold.unlock();
        std::this_thread::sleep_for(link_cadence() == PL_USB_CADENCE_FAST ? 5ms : 250ms);
    }
    board.set_request_observer(nullptr);
    const bool fast = link_cadence() == PL_USB_CADENCE_FAST;
    const double median = quantile(ms, 0.5), p95 = quantile(ms, 0.95);
    // At the fixed cadence the worker keeps its period of 100 ms.
    figure("request posted -> at the board, median / p95", format("%.1f / %.1f ms", median, p95),
           fast ? "p95 <= 5 ms" : "p95 <= 110 ms",
           ms.size() == kRequests && p95 <= (fast ? 5.0 : 110.0));
}

void measure_idle()
{
    constexpr auto kIdle = 10s;
    std::this_thread::sleep_for(500ms);
    const double before = cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kIdle);
    const double percent =
        100.0 * (cpu_seconds() - before) / (ms_between(start, Clock::now()) / 1000);
    figure("idle, this process, % of one core", format("%.3f %%", percent), "<= 0.1 %",
           percent <= 0.1);
}

// A test at the shortest interval, driven as trxlinktest drives it.
void measure_link_test(SchedulerRunner &runner, bool acknowledged, uint32_t count)
{
    auto test = LinkTest::create(
        [&runner](uint32_t code, void *record) { return runner.post(REQUEST_MSG, code, record); });
    LinkTestListener listener(test);
    LinkTestSettings s;
    s.acknowledged = acknowledged;
    s.count = count;
    s.interval_ms = link_test_min_interval_ms();
    std::string why;
    if (!test->start(s, LinkClock::now(), &why)) {
        std::fprintf(stderr, "link_test_bench: %s\n", why.c_str());
        g_missed = true;
        return;
    }
    {
        LinkTestDriver driver(test);
        while (!driver.step()) {
        }
    }
    const LinkTestSnapshot r = test->snapshot(LinkClock::now());
    const bool fast = link_cadence() == PL_USB_CADENCE_FAST;
    const double busy =
        r.counters.sent ? 100.0 * double(r.counters.busy) / double(r.counters.sent) : 0;
    const std::string what = std::string("link test, ") +
                             (acknowledged ? "acknowledged" : "unacknowledged") + ", " +
                             std::to_string(r.counters.accepted) + " packets";
    const double bound = 1000.0 / s.interval_ms;
    figure((what + ", packets/s").c_str(),
           format("%.2f at %.0f ms (the interval allows %.2f)", r.packets_per_second, s.interval_ms,
                  bound),
           fast ? (acknowledged ? "" : ">= 50") : format(">= %.2f", 0.9 * bound),
           r.packets_per_second >= (fast ? (acknowledged ? 0.0 : 50.0) : 0.9 * bound));
    figure((what + ", busy answers").c_str(),
           format("%.0f of %.0f sent (%.2f %%)", double(r.counters.busy), double(r.counters.sent),
                  busy),
           "<= 1 %", busy <= 1.0);
    figure((what + ", PER").c_str(), format("%.2f %%", 100 * r.per), "");
    // From a packet's call to its result: at the fast cadence what the board
    // itself takes per packet, the rate it carries whatever the host does.
    std::vector<double> board_ms;
    for (const LinkTestPacket &p : test->packets())
        if (p.answer == MAC_TX_ACCEPTED && p.result_ms >= 0)
            board_ms.push_back(double(p.result_ms - p.sent_ms));
    const double median = quantile(board_ms, 0.5);
    const double carried = median > 0 ? 1000 / median : 0;
    figure((what + ", call to its result").c_str(),
           format("median %.1f ms (%.1f/s one after another)", median, carried), "");
    if (fast && carried > 0) {
        const double share = 100 * r.packets_per_second / carried;
        figure((what + ", rate / what the board carries").c_str(), format("%.0f %%", share),
               ">= 90 %", share >= 90);
    }
}

// At the fixed cadence: events at three times what the link reads. The log
// says so once; a call meanwhile waits behind the events.
void measure_event_flood(SchedulerRunner &runner, boardsim::Board &board)
{
    constexpr int kPerSecond = 30;
    constexpr auto kFor = 6s;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const uint8_t payload[] = {1, 2};
        auto next = Clock::now();
        while (flooding) {
            board.send_event(3, 0x10, -50, payload);
            next += std::chrono::milliseconds(1000 / kPerSecond);
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_until(Clock::now() + kFor);
    const auto posted = Clock::now();
    double call_ms = -1;
    if (runner.post(REQUEST_MSG, REQ_READ_DUTY_CYCLE, nullptr)) {
        const auto deadline = posted + 20s;
        while (Clock::now() < deadline) {
            const std::vector<std::string> lines = event_log().lines();
            if (std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
                    return l.rfind("<< Tx duty cycle", 0) == 0 || l.rfind("!! phy_read", 0) == 0;
                })) {
                call_ms = ms_between(posted, Clock::now());
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    flooding = false;
    flood.join();
    const std::string said = std::string("   ") + kEventsOutpaceLinkText;
    int times = 0;
    for (const std::string &l : event_log().lines())
        times += l == said;
    figure("30 events/s: a call posted after 6 s takes", format("%.0f ms", call_ms),
           "the default cadence as it is (no goal)");
    figure("30 events/s: the log says the link is outpaced", format("%.0f time(s)", times), "once",
           times == 1);
}

int run()
{
    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
    SchedulerRunner runner;
    const auto opening = Clock::now();
    if (!runner.start(nullptr)) {
        std::fprintf(stderr, "link_test_bench: the link did not open\n");
        return 1;
    }
    figure("opening the link (rpc_initialise)",
           format("%.1f ms", ms_between(opening, Clock::now())), "");
    std::this_thread::sleep_for(300ms);  // the initialisation task has run
    const bool fast = link_cadence() == PL_USB_CADENCE_FAST;
    measure_requests(runner, board);
    measure_idle();
    measure_link_test(runner, false, fast ? 600 : 30);
    measure_link_test(runner, true, fast ? 600 : 30);
    if (!fast)
        measure_event_flood(runner, board);
    runner.shutdown(nullptr);
    return g_missed ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool fast_only = argc > 1 && std::strcmp(argv[1], "--fast-link") == 0;
    if (argc > 2 || (argc == 2 && !fast_only)) {
        std::fprintf(stderr, "usage: link_test_bench [--fast-link]\n");
        return 2;
    }
    if (fast_only) {
        if (!use_link_cadence(PL_USB_CADENCE_FAST, nullptr))
            return 1;
        return run();
    }
    int rc = run();
    std::fflush(stdout);
    char *args[] = {argv[0], const_cast<char *>("--fast-link"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "link_test_bench: cannot run the fast cadence's pass\n");
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    rc |= WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    std::printf("\n%s\n", rc ? "some goals MISSED" : "every goal met");
    return rc;
}
