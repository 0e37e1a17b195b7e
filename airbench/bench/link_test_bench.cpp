// Packets per second a link test sustains at the shortest interval the link
// allows, through the whole program path (scheduler thread, request worker,
// Remcall, Pipelane) against the in-process simulated board, acknowledged
// and unacknowledged, with the gaps between consecutive calls.

#include <airbench/event_log.h>
#include <airbench/link_test.h>
#include <airbench/requests.h>
#include <airbench/scheduler_runner.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <platform/message_queue.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace airbench;

int run(SchedulerRunner &runner, bool acknowledged, uint32_t count)
{
    auto test = LinkTest::create([&runner](uint32_t code, void *record) {
        return platform::post_thread_message(runner.scheduler_thread_id(), REQUEST_MSG, code,
                                             record);
    });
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
    std::printf("%-15s %4u packets at %d ms: %.2f packets/s (bound %.2f); gap between calls "
                "min %.0f, mean %.0f, max %.0f ms; PER %.2f %%\n",
                acknowledged ? "acknowledged" : "unacknowledged", unsigned(r.counters.accepted),
                s.interval_ms, r.packets_per_second, 1000.0 / s.interval_ms,
                gaps.empty() ? 0 : gaps.front(), mean, gaps.empty() ? 0 : gaps.back(), 100 * r.per);
    return 0;
}

}  // namespace

int main()
{
    constexpr uint32_t kPackets = 50;
    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
    SchedulerRunner runner;
    if (!runner.start(nullptr)) {
        std::fprintf(stderr, "link_test_bench: the link did not open\n");
        return 1;
    }
    int rc = run(runner, true, kPackets);
    rc |= run(runner, false, kPackets);
    runner.shutdown(nullptr);
    return rc;
}
