// Figures of the link against the simulated board:
//   calls   call time of mac_get_sw_version, back to back and at independent
//           moments (in-process board)
//   idle    the CPU the whole process (host link and board) spends while the
//           link is open and idle
//   events  events lost or delivered wrongly among a few hundred injected at
//           random moments, while calls go on (in-process board)
//   soak    a boardsim process's memory over a long run of requests
// usage: remcall_bench [calls] [idle] [events] [soak] [--requests N]
// Without a section all of them run; the soak sends 1000000 requests unless
// told otherwise.

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/device.h>
#include <platform/runtime_dir.h>
#include <platform/simsocket_protocol.h>
#include <platform/testing/transfer_records.h>
#include <platform/usb_driver_interface.h>
#include <remcall/remcall.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;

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

constexpr uint16_t kVersion = (boardsim::kDefaultRpcVersion << 8) | boardsim::kDefaultMacVersion;

bool bench_calls()
{
    constexpr int kCalls = 50;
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
            if (version != kVersion) {
                std::fprintf(stderr, "remcall_bench: call %d failed\n", i + 1);
                return false;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("mac_get_sw_version, %d calls %s: min %.1f ms, median %.1f ms, "
                    "p95 %.1f ms, max %.1f ms\n",
                    kCalls, spaced ? "at independent moments" : "back to back", ms.front(),
                    quantile(ms, 0.5), quantile(ms, 0.95), ms.back());
    }
    return true;
}

void bench_idle()
{
    constexpr auto kIdle = 10s;
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdle);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    std::printf("idle link, %.1f s: CPU %.3f s (%.2f %% of one core)\n", wall, cpu,
                100.0 * cpu / wall);
}

// What the event callback saw: the sequence numbers in the payloads.
std::mutex g_events_lock;
std::vector<unsigned> g_events;  // guarded by g_events_lock

void count_event(MAC_CALLBACK_T *event)
{
    unsigned seq = ~0u;
    if (event->payload_length == 2)
        seq = unsigned(event->payload[0]) << 8 | event->payload[1];
    std::lock_guard<std::mutex> hold(g_events_lock);
    g_events.push_back(seq);
}

void bench_events(boardsim::Board &board)
{
    constexpr unsigned kEvents = 300;
    constexpr unsigned kMaxGapMs = 300;
    {
        std::lock_guard<std::mutex> hold(g_events_lock);
        g_events.clear();
    }
    // Calls go on meanwhile, so that answers and events share the link.
    std::atomic<bool> calling{true};
    std::atomic<unsigned> calls{0};
    std::atomic<unsigned> wrong_calls{0};
    std::thread caller([&] {
        while (calling) {
            if (mac_get_sw_version() != kVersion)
                ++wrong_calls;
            ++calls;
        }
    });
    std::minstd_rand random(1259);
    for (unsigned i = 0; i < kEvents; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % kMaxGapMs));
        const uint8_t payload[] = {uint8_t(i >> 8), uint8_t(i)};
        board.send_event(3, 0x10, -50, payload);
    }
    // Until everything queued has come, or nothing has for a while.
    size_t seen = 0;
    for (auto quiet_since = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quiet_since < 3s;) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> hold(g_events_lock);
        if (g_events.size() != seen) {
            seen = g_events.size();
            quiet_since = std::chrono::steady_clock::now();
        }
        if (seen >= kEvents)
            break;
    }
    calling = false;
    caller.join();

    std::vector<unsigned> events;
    {
        std::lock_guard<std::mutex> hold(g_events_lock);
        events = g_events;
    }
    std::set<unsigned> delivered;
    unsigned wrong = 0;  // a payload not its own: out of order, repeated or foreign
    unsigned expected = 0;
    for (unsigned seq : events) {
        if (seq >= kEvents || delivered.count(seq) || seq < expected)
            ++wrong;
        else
            expected = seq + 1;
        delivered.insert(seq);
    }
    const unsigned lost = kEvents - unsigned(std::count_if(delivered.begin(), delivered.end(),
                                                           [](unsigned s) { return s < kEvents; }));
    std::printf("events, %u injected at random moments (0-%u ms apart) beside %u calls: "
                "%u lost, %u delivered wrongly; calls answered wrongly: %u\n",
                kEvents, kMaxGapMs - 1, calls.load(), lost, wrong, wrong_calls.load());
}

// ---- soak ----

long resident_kib(pid_t pid, const char *field)
{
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
    int rc = file.io_control(platform::usbdrv::kIoctlEndpointTransfer, record.data(), record.size(),
                             record.data(), record.size(), ov, &bytes);
    if (rc == EINPROGRESS)
        rc = file.overlapped_result_for(ov, &bytes, 5000);
    if (rc != 0 || bytes < platform::usbdrv::kRecHeadSize)
        return {};
    return {record.begin() + platform::usbdrv::kRecHeadSize, record.begin() + bytes};
}

bool bench_soak(long requests)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(BOARDSIM_PROGRAM), const_cast<char *>("--quiet"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, BOARDSIM_PROGRAM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "remcall_bench: cannot start %s\n", BOARDSIM_PROGRAM);
        return false;
    }
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    } stop{pid};

    int error = 0;
    const std::string socket = platform::runtime_dir(&error) + "/" +
                               platform::simsock::kSocketPrefix + std::to_string(pid) +
                               platform::simsock::kSocketSuffix;
    std::unique_ptr<platform::DeviceFile> file;
    for (int i = 0; i < 500 && !file; ++i) {
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0)
            file = platform::DeviceFile::open(platform::simsock::kPathPrefix + socket, &error);
        if (!file)
            std::this_thread::sleep_for(20ms);
    }
    if (!file) {
        std::fprintf(stderr, "remcall_bench: the boardsim process did not serve\n");
        return false;
    }

    using platform::testing::make_record;
    const auto start = std::chrono::steady_clock::now();
    long warm_kib = -1;
    for (long i = 0; i < requests; ++i) {
        // dd_read_ee_word of a changing address: [3, 0x1A, address].
        const uint8_t hi = uint8_t(i >> 8) & 0x7F;
        const uint8_t lo = uint8_t(i) & 0xFC;
        if (transfer(*file, make_record(0x04, 4, {3, 0x1A, hi, lo})).size() != 4 ||
            transfer(*file, make_record(0x81, 64)) != std::vector<uint8_t>{1} ||
            transfer(*file, make_record(0x88, 64)).size() != 6) {
            std::fprintf(stderr, "remcall_bench: request %ld went wrong\n", i + 1);
            return false;
        }
        if (i + 1 == 10000)
            warm_kib = resident_kib(pid, "VmRSS");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("boardsim memory, %ld requests in %.0f s: VmRSS %.1f MB after 10000, "
                "%.1f MB at the end (peak %.1f MB)\n",
                requests, seconds, double(warm_kib) / 1024,
                double(resident_kib(pid, "VmRSS")) / 1024,
                double(resident_kib(pid, "VmHWM")) / 1024);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::set<std::string> sections;
    long requests = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--requests" && i + 1 < argc) {
            requests = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "calls" || a == "idle" || a == "events" || a == "soak") {
            sections.insert(a);
        } else {
            std::fprintf(stderr,
                         "usage: remcall_bench [calls] [idle] [events] [soak] [--requests N]\n");
            return 2;
        }
    }
    if (sections.empty())
        sections = {"calls", "idle", "events", "soak"};
    if (requests < 10000)
        requests = 10000;

    if (sections.count("calls") || sections.count("idle") || sections.count("events")) {
        boardsim::Board board;
        boardsim::AttachedBoard attached(board);
        if (rpc_initialise(nullptr, count_event) != 1) {
            std::fprintf(stderr, "remcall_bench: could not open the link\n");
            return 1;
        }
        if (sections.count("calls") && !bench_calls()) {
            rpc_shutdown();
            return 1;
        }
        if (sections.count("idle"))
            bench_idle();
        if (sections.count("events"))
            bench_events(board);
        rpc_shutdown();
    }
    if (sections.count("soak") && !bench_soak(requests))
        return 1;
    return 0;
}
