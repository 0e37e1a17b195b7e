// Packets per second a link test sustains at the shortest interval the link
// allows, through the whole program path (scheduler thread, request worker,
// Remcall, Pipelane) against the in-process simulated board, acknowledged
// and unacknowledged, with the gaps between consecutive calls: at the fixed
// cadence, then (in a second process, since a process runs the scheduler
// once) at the fast cadence.
// usage: link_test_bench [--fast-link]   (the option: the fast cadence only)

#include <airbench/event_log.h>
#include <airbench/link_cadence.h>
#include <airbench/link_test.h>
#include <airbench/requests.h>
#include <airbench/scheduler_runner.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace airbench;

int run(SchedulerRunner &runner, bool acknowledged, uint32_t count)
{
    const char *cadence = link_cadence() == PL_USB_CADENCE_FAST ? "fast" : "fixed";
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
        return 1;
    }
    while (!test->tick(LinkClock::now()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const LinkTestSnapshot r = test->snapshot(LinkClock::now());
    std::vector<double> gaps;
    const auto packets = test->packets();
    for (size_t i = 1; i < packets.size(); ++i)
        gaps.push_back(double(packets[i].sent_ms - packets[i - 1].sent_ms));
    std::sort(gaps.begin(), gaps.end());
    const double mean = gaps.empty() ? 0 : [&] {
        double sum = 0;
        for (double g : gaps)
            sum += g;
        return sum / double(gaps.size());
    }();
    std::printf("%-5s cadence, %-15s %4u packets at %d ms: %.2f packets/s (bound %.2f); gap "
                "between calls min %.0f, mean %.0f, max %.0f ms; PER %.2f %%\n",
                cadence, acknowledged ? "acknowledged" : "unacknowledged",
                unsigned(r.counters.accepted), s.interval_ms, r.packets_per_second,
                1000.0 / s.interval_ms, gaps.empty() ? 0 : gaps.front(), mean,
                gaps.empty() ? 0 : gaps.back(), 100 * r.per);
    return 0;
}

int run_both(uint32_t packets)
{
    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
    SchedulerRunner runner;
    if (!runner.start(nullptr)) {
        std::fprintf(stderr, "link_test_bench: the link did not open\n");
        return 1;
    }
    int rc = run(runner, true, packets);
    rc |= run(runner, false, packets);
    runner.shutdown(nullptr);
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    constexpr uint32_t kPackets = 50;
    const bool fast_only = argc > 1 && std::strcmp(argv[1], "--fast-link") == 0;
    if (argc > 2 || (argc == 2 && !fast_only)) {
        std::fprintf(stderr, "usage: link_test_bench [--fast-link]\n");
        return 2;
    }
    if (fast_only) {
        if (!use_link_cadence(PL_USB_CADENCE_FAST, nullptr))
            return 1;
        return run_both(kPackets);
    }
    int rc = run_both(kPackets);
    std::fflush(stdout);
    char *args[] = {argv[0], const_cast<char *>("--fast-link"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "link_test_bench: cannot run the fast cadence's pass\n");
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return rc | (WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}
