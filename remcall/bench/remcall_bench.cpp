// Call time of mac_get_sw_version against the in-process simulated board, and
// the CPU the whole process (host link and board) spends while the link is
// open and idle.

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <remcall/remcall.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The value at quantile q of sorted samples (nearest rank).
double quantile(const std::vector<double> &sorted, double q)
{
    size_t rank = size_t(q * double(sorted.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

}  // namespace

int main()
{
    constexpr int kCalls = 50;
    constexpr auto kIdle = std::chrono::seconds(10);

    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
    if (rpc_initialise(nullptr, nullptr) != 1) {
        std::fprintf(stderr, "remcall_bench: could not open the link\n");
        return 1;
    }

    // Back to back, each call starts right after the previous one ended and
    // so always at the same point of the polling thread's pass. Calls made
    // at independent moments (as a user's are) meet the pass anywhere, so the
    // second series waits a pseudo-random 0..199 ms before each call.
    std::minstd_rand gaps(5590);
    for (const bool spaced : {false, true}) {
        std::vector<double> ms;
        ms.reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) {
            if (spaced)
                std::this_thread::sleep_for(std::chrono::milliseconds(gaps() % 200));
            const auto start = std::chrono::steady_clock::now();
            const uint16_t version = mac_get_sw_version();
            const auto end = std::chrono::steady_clock::now();
            if (version == 0xFFFF) {
                std::fprintf(stderr, "remcall_bench: call %d failed\n", i + 1);
                rpc_shutdown();
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("mac_get_sw_version, %d calls %s: min %.1f ms, median %.1f ms, "
                    "p95 %.1f ms, max %.1f ms\n",
                    kCalls, spaced ? "at independent moments" : "back to back", ms.front(),
                    quantile(ms, 0.5), quantile(ms, 0.95), ms.back());
    }

    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdle);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    std::printf("idle link, %.1f s: CPU %.3f s (%.2f %% of one core)\n", wall, cpu,
                100.0 * cpu / wall);

    rpc_shutdown();
    return 0;
}
