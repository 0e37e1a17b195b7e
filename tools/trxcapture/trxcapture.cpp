// trxcapture: records the MAC events of the TRX5590 target board (received
// packets, transmit results) with host time stamps to pcapng or CSV. The
// formats are trxcapture/capture.h's; this program adds the options, the link
// and the output.
//
// Threads: the link's polling thread runs on_event, which only stamps and
// queues the event; the main thread waits for events, signals and the
// deadline, and writes. Signals are blocked in every thread and taken through
// a signalfd, so Ctrl+C ends the capture with a complete file.

#include <trxcapture/capture.h>

#include <platform/file_replacement.h>
#include <platform/getopt_error.h>
#include <platform/system_error.h>
#include <platform/termination_signals.h>

#include <remcall/remcall.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <getopt.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kExitUsage = 2;  // the command line was wrong

// Events waiting for the main thread. Far more than the link carries in the
// time one write can take; past it events are counted as lost.
constexpr std::size_t kQueueLimit = 1 << 16;

// How often the board is asked whether it is still there (nanoseconds).
constexpr uint64_t kBoardCheck = 1000000000;

const char kUsage[] =
    "usage: trxcapture -o FILE [options]\n"
    "Records the MAC events of the TRX5590 target board (received packets with\n"
    "their RSSI and payload, transmit results) with host time stamps, until\n"
    "--count or --duration is reached or Ctrl+C is pressed. The file is complete\n"
    "and replaced atomically when the capture ends.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE    write to FILE; - for standard output, for example\n"
    "                       trxcapture -o - | wireshark -k -i -\n"
    "  --format pcapng|csv  file format; default pcapng, csv for a FILE ending\n"
    "                       in .csv\n"
    "  --count N            stop after N events (0: no limit, the default)\n"
    "  --duration S         stop after S seconds (decimals allowed)\n"
    "  --fixed-link         read the board at the link's default cadence, which\n"
    "                       carries only about ten events a second; without it\n"
    "                       trxcapture uses the fast cadence (thousands a second)\n"
    "  --fast-link          the fast cadence (the default; for scripts that give\n"
    "                       it to every program of the suite)\n"
    "  --help               this text\n"
    "  --version            print the program's version and exit\n"
    "\n"
    "Exit status: 0 when the capture was written, 1 when the board could not be\n"
    "opened or stopped answering (what came until then is written) or the file\n"
    "could not be written (the reason on standard error), 2 for a wrong command\n"
    "line.\n";

enum class Format { kPcapng, kCsv };

struct Options {
    std::string output;
    std::optional<Format> format;
    uint64_t count = 0;
    double duration_s = 0;  // 0: no limit
    bool fast_link = true;
};

enum class Task { kCapture, kHelp, kVersion };

bool parse_count(const std::string &v, uint64_t *out)
{
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 18)
        return false;
    *out = std::strtoull(v.c_str(), nullptr, 10);
    return true;
}

bool parse_seconds(const std::string &v, double *out)
{
    if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *end = nullptr;
    const double s = std::strtod(v.c_str(), &end);
    // A year at most: beyond it the deadline arithmetic is no use to anyone.
    if (*end != '\0' || !(s > 0) || s > 366.0 * 86400)
        return false;
    *out = s;
    return true;
}

bool ends_with(const std::string &s, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    return std::equal(s.end() - std::ptrdiff_t(n), s.end(), suffix,
                      [](char a, char b) { return std::tolower((unsigned char)a) == b; });
}

// Empty when the options are good, else what is wrong with them.
std::string parse_options(int argc, char **argv, Options *o, Task *task)
{
    enum { kFormat = 256, kCount, kDuration, kFixedLink, kFastLink, kVersion };
    static const struct option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, kFormat},
        {"count", required_argument, nullptr, kCount},
        {"duration", required_argument, nullptr, kDuration},
        {"fixed-link", no_argument, nullptr, kFixedLink},
        {"fast-link", no_argument, nullptr, kFastLink},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    static const char kShortOptions[] = ":ho:";
    opterr = 0;  // reported once, by the caller
    bool have_output = false;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        const std::string v = optarg ? optarg : "";
        switch (c) {
        case 'h': *task = Task::kHelp; break;
        case kVersion: *task = Task::kVersion; break;
        case 'o':
            if (v.empty())
                return "-o needs a file name, or - for standard output";
            o->output = v;
            have_output = true;
            break;
        case kFormat:
            if (v == "pcapng")
                o->format = Format::kPcapng;
            else if (v == "csv")
                o->format = Format::kCsv;
            else
                return "--format takes pcapng or csv, not '" + v + "'";
            break;
        case kCount:
            if (!parse_count(v, &o->count))
                return "--count takes a whole number of events, not '" + v + "'";
            break;
        case kDuration:
            if (!parse_seconds(v, &o->duration_s))
                return "--duration takes seconds above 0 (up to a year), not '" + v + "'";
            break;
        case kFixedLink: o->fast_link = false; break;
        case kFastLink: o->fast_link = true; break;
        case ':':
            switch (optopt) {
            case 'o': return "-o needs a file name, or - for standard output";
            case kFormat: return "--format needs pcapng or csv";
            case kCount: return "--count needs a number";
            case kDuration: return "--duration needs seconds";
            default: return std::string(argv[optind - 1]) + " needs a value";
            }
        default: return platform::getopt_error(argv, optind, optopt, kShortOptions);
        }
    }
    if (optind < argc)
        return "unexpected argument '" + std::string(argv[optind]) + "'";
    if (*task == Task::kCapture && !have_output)
        return "name the output: -o FILE, or -o - for standard output";
    if (!o->format)
        o->format = ends_with(o->output, ".csv") ? Format::kCsv : Format::kPcapng;
    return {};
}

uint64_t clock_ns(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Host time: the monotonic clock, turned into wall-clock time by the one
// offset taken at the start, so that a clock step during the capture neither
// reorders nor bunches the events.
struct HostClock {
    uint64_t mono0 = clock_ns(CLOCK_MONOTONIC);
    uint64_t wall0 = clock_ns(CLOCK_REALTIME);
    uint64_t wall(uint64_t mono) const { return wall0 + (mono - mono0); }
};

// What the polling thread hands to the main thread.
class EventQueue {
public:
    EventQueue() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventQueue()
    {
        if (wake_ >= 0)
            ::close(wake_);
    }
    int wake_fd() const { return wake_; }

    void push(trxcapture::Event event)
    {
        bool was_empty;
        {
            std::lock_guard hold(lock_);
            if (events_.size() >= kQueueLimit) {
                ++lost_;
                return;
            }
            was_empty = events_.empty();
            events_.push_back(std::move(event));
        }
        if (was_empty) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

    // Everything queued, and the count lost since the last take.
    std::deque<trxcapture::Event> take(uint64_t *lost)
    {
        uint64_t drained;
        [[maybe_unused]] ssize_t n = ::read(wake_, &drained, sizeof drained);
        std::lock_guard hold(lock_);
        *lost = lost_;
        lost_ = 0;
        return std::exchange(events_, {});
    }

private:
    int wake_;
    std::mutex lock_;
    std::deque<trxcapture::Event> events_;  // guarded by lock_
    uint64_t lost_ = 0;                     // guarded by lock_
};

HostClock g_clock;
std::atomic<EventQueue *> g_queue{nullptr};  // set before the link opens, cleared after it closed

void on_event(MAC_CALLBACK_T *event)
{
    trxcapture::Event e;
    e.time_ns = g_clock.wall(clock_ns(CLOCK_MONOTONIC));
    e.kind = uint8_t(event->event_kind);
    e.peer = event->peer_address;
    e.rssi_dbm = event->rssi_dbm;
    if (event->payload && event->payload_length)
        e.payload.assign(event->payload, event->payload + event->payload_length);
    if (EventQueue *q = g_queue.load())
        q->push(std::move(e));
}

// Standard output or an atomically replaced file.
class Output {
public:
    // False (why says so) when the file cannot be written.
    bool open(const std::string &path, std::string *why)
    {
        to_stdout_ = path == "-";
        if (to_stdout_)
            return true;
        if (!file_.open(path)) {
            *why = "cannot write " + path + ": " + platform::profile_error_text(errno);
            return false;
        }
        path_ = path;
        return true;
    }

    // False when the bytes could not be written; reader_gone() then tells
    // whether the reader of standard output went away.
    bool write(const std::string &bytes)
    {
        if (!to_stdout_)
            return file_.write(bytes) || fail();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail();
            done += std::size_t(n);
        }
        return true;
    }

    bool commit() { return to_stdout_ || file_.commit() || fail(); }

    bool reader_gone() const { return to_stdout_ && error_ == EPIPE; }
    std::string error() const
    {
        return (to_stdout_ ? std::string("standard output") : path_) + ": " +
               platform::profile_error_text(error_);
    }

private:
    bool fail()
    {
        error_ = errno;
        return false;
    }

    bool to_stdout_ = false;
    std::string path_;
    platform::FileReplacement file_;
    int error_ = 0;
};

std::string describe_board(uint16_t version)
{
    // Only the firmware tells anything about the board today; the first
    // board found is the one opened.
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "TRX5590 target board (the first found), firmware RPC version 0x%02X, MAC "
                  "version 0x%02X",
                  version >> 8, version & 0xFF);
    return buf;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    Task task = Task::kCapture;
    if (const std::string bad = parse_options(argc, argv, &options, &task); !bad.empty()) {
        std::fprintf(stderr, "trxcapture: %s (try --help)\n", bad.c_str());
        return kExitUsage;
    }
    if (task == Task::kHelp) {
        std::fputs(kUsage, stdout);
        return EXIT_SUCCESS;
    }
    if (task == Task::kVersion) {
        std::printf("trxcapture %s\n", TRX_VERSION);
        return EXIT_SUCCESS;
    }
    if (options.output == "-" && *options.format == Format::kPcapng && ::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "trxcapture: pcapng is not for a terminal: pipe it into a program or give "
                     "-o FILE (try --help)\n");
        return kExitUsage;
    }

    // Before the link's thread starts, which inherits the mask.
    const int signal_fd = platform::take_termination_signals();
    EventQueue queue;
    if (signal_fd < 0 || queue.wake_fd() < 0) {
        std::fprintf(stderr, "trxcapture: %s\n", platform::system_error_text(errno).c_str());
        return EXIT_FAILURE;
    }

    Output out;
    if (std::string why; !out.open(options.output, &why)) {
        std::fprintf(stderr, "trxcapture: %s\n", why.c_str());
        return EXIT_FAILURE;
    }

    if (options.fast_link && PlUsbSetCadence(PL_USB_CADENCE_FAST) != PL_USB_OK) {
        char why[256];
        PlUsbGetErrorMessage(sizeof why, why);
        std::fprintf(stderr, "trxcapture: %s\n", why);
        return EXIT_FAILURE;
    }
    g_queue.store(&queue);
    const uint64_t start_mono = clock_ns(CLOCK_MONOTONIC);
    const uint64_t dropped_before = PlUsbGetDroppedEventCount();
    if (!rpc_initialise(nullptr, on_event))
        return EXIT_FAILURE;  // the library has said why on standard error
    const uint16_t version = mac_get_sw_version();
    if (!rpc_last_call_ok()) {
        rpc_shutdown();
        return EXIT_FAILURE;
    }

    const std::vector<trxcapture::Interface> interfaces = {{"trx5590", describe_board(version)}};
    trxcapture::Summary summary;
    summary.start_ns = g_clock.wall(start_mono);
    const char *application = "trxcapture " TRX_VERSION;
    const bool csv = *options.format == Format::kCsv;
    bool written = out.write(csv ? trxcapture::csv_begin(application, interfaces, summary.start_ns)
                                 : trxcapture::pcapng_begin(application, interfaces));

    const uint64_t deadline =
        options.duration_s > 0 ? start_mono + uint64_t(std::llround(options.duration_s * 1e9)) : 0;
    bool stopping = false;
    bool board_lost = false;
    uint64_t next_check = start_mono + kBoardCheck;
    while (written && !stopping) {
        const uint64_t now = clock_ns(CLOCK_MONOTONIC);
        // Nothing else would tell that the board went away: events simply
        // stop coming. A call of the board's does, now and then.
        if (now >= next_check) {
            mac_get_sw_version();
            if (!rpc_last_call_ok()) {
                board_lost = true;
                stopping = true;
            }
            next_check = clock_ns(CLOCK_MONOTONIC) + kBoardCheck;
        }
        const uint64_t wake = deadline ? std::min(deadline, next_check) : next_check;
        const int timeout_ms = stopping || now >= wake ? 0 : int((wake - now + 999999) / 1000000);
        struct pollfd fds[2] = {{signal_fd, POLLIN, 0}, {queue.wake_fd(), POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            stopping = true;  // what came before the signal is still written
        if (deadline && clock_ns(CLOCK_MONOTONIC) >= deadline)
            stopping = true;
        uint64_t lost = 0;
        std::string bytes;
        for (trxcapture::Event &e : queue.take(&lost)) {
            if (options.count && summary.events >= options.count)
                break;
            if (deadline && e.time_ns >= g_clock.wall(deadline))
                break;
            summary.count(e);
            bytes += csv ? trxcapture::csv_event(e, summary.start_ns) : trxcapture::pcapng_event(e);
        }
        summary.lost_in_capture += lost;
        if (!bytes.empty())
            written = out.write(bytes);
        if (options.count && summary.events >= options.count)
            stopping = true;
    }
    rpc_shutdown();
    g_queue.store(nullptr);
    summary.dropped_by_link = PlUsbGetDroppedEventCount() - dropped_before;

    summary.end_ns = g_clock.wall(clock_ns(CLOCK_MONOTONIC));
    if (written)
        written = out.write(csv ? trxcapture::csv_end(summary)
                                : trxcapture::pcapng_end(summary, interfaces.size()));
    const bool committed = written && out.commit();
    std::fprintf(stderr, "trxcapture: %s\n", summary.text().c_str());
    if (board_lost) {
        std::fprintf(stderr, "trxcapture: the board stopped answering; the capture ended there\n");
        return EXIT_FAILURE;
    }
    if (!committed && !out.reader_gone()) {
        std::fprintf(stderr, "trxcapture: %s\n", out.error().c_str());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
