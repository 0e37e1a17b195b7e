// trxlinktest: Airbench's link test without a window. The test itself is
// trxlinktest/link_test.h's, the one engine of the Link Test window; this
// program adds the options, the live status line and the output formats.
//
// Threads: the main thread drives the test and makes its remote calls (the
// request a tick posts is carried out at once, so the program makes no other
// calls meanwhile); the link's polling thread feeds the MAC events to the
// test; a small thread reads the termination signals, which are blocked in
// every thread and taken through a signalfd, so that Ctrl+C ends the test
// cleanly and the summary is still given.

#include <trxlinktest/link_test.h>

#include <platform/device.h>
#include <platform/file_replacement.h>
#include <platform/getopt_error.h>
#include <platform/system_error.h>
#include <platform/termination_signals.h>
#include <platform/usb_driver_interface.h>
#include <platform/value_text.h>

#include <remcall/remcall.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace trxlinktest;
using platform::format_value;

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the test could not run, a call failed, the output not written
constexpr int kExitUsage = 2;    // the command line was wrong
// Given only when the output was written and no call failed; either of those failures yields
// kExitFailed instead, whatever the PER.
constexpr int kExitPerHigh = 3;  // the measured PER is above --max-per

// The status line is redrawn this often.
constexpr auto kStatusEvery = std::chrono::milliseconds(250);

// The limits stand here as literal text, while parse_options checks against the engine's
// constants, so a change to those constants has to be carried over by hand.
const char kUsage[] =
    "usage: trxlinktest --dest ADDR [options]\n"
    "Runs Airbench's link test without a window: packets to the peer ADDR at a\n"
    "fixed interval, their transmit results and echoes, the packet error rate\n"
    "(PER) with its 95 % confidence interval and the RSSI statistics. The same\n"
    "engine as Airbench's Link Test window gives the same counts.\n"
    "\n"
    "options:\n"
    "  --dest ADDR          the peer's address, hex (06 or 0x06); required\n"
    "  --count N            packets to send (default 100; 0: until Ctrl+C)\n"
    "  --interval MS        milliseconds from one packet to the next; default and\n"
    "                       least: what the link carries (300 ms at its default\n"
    "                       cadence, 1 ms with --fast-link)\n"
    "  --ack, --no-ack      acknowledged packets (the default), or not: then the\n"
    "                       PER is counted by echo\n"
    "  --payload-length N   bytes per packet, 4 to 250 (default 16); the first\n"
    "                       four are the sequence number\n"
    "  --fill PATTERN       after the sequence number: counting (default), zeros,\n"
    "                       ones, alternating (0x55 0xAA) or random\n"
    "  --format FORMAT      text (the summary line), csv (one row per packet) or\n"
    "                       json; default text, or csv or json for a FILE ending\n"
    "                       in .csv or .json\n"
    "  -o, --output FILE    write the output to FILE, replaced atomically when the\n"
    "                       test ends, instead of standard output\n"
    "  --max-per P          exit with status 3 when the PER is above P: a fraction\n"
    "                       (0.05) or a percentage (5%)\n"
    "  --fast-link          open the link at its fast cadence\n"
    "  --quiet              no status line and no summary on standard error\n"
    "  --help               this text\n"
    "  --version            print the program's version and exit\n"
    "\n"
    "On a terminal a status line on standard error shows the test as it runs.\n"
    "Ctrl+C stops sending; the summary follows once the packets under way have\n"
    "their outcome (a second Ctrl+C gives it at once).\n"
    "\n"
    "Exit status: 0 when the test ran (and its PER is within --max-per), 3 when\n"
    "the PER is above --max-per, 1 when the test could not run or a call to the\n"
    "board failed (the reason on standard error), 2 for a wrong command line.\n";

enum class Format { kText, kCsv, kJson };

// Filled by parse_options and read by main. After a successful parse format holds a value, so main
// dereferences it without a test.
struct Options {
    LinkTestSettings settings;
    bool have_destination = false;
    // False tells main to put in the shortest interval of the cadence in use, which isn't known
    // while the options are being parsed.
    bool have_interval = false;
    std::optional<Format> format;
    std::string output;  // empty: standard output
    // Empty means that no limit was given and the PER doesn't affect the exit status.
    std::optional<double> max_per;
    bool fast_link = false;
    bool quiet = false;
};

// --help and --version set this and parsing goes on, so a wrong option after them is still an
// error, and the later of the two wins.
enum class Task { kRun, kHelp, kVersion };

// Writes *out before comparing it with limit, so the value counts only when the result is true.
bool parse_whole(const std::string &v, uint64_t limit, uint64_t *out)
{
    // Eighteen digits at most keep the value below 10^18, which fits 64 bits, so strtoull can't
    // overflow. The digits-only test also refuses "-1", which strtoull would wrap to a huge
    // number.
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::strtoull(v.c_str(), nullptr, 10);
    return *out <= limit;
}

// "06", "0x06", "6" in hex, 0x01 to 0xff.
bool parse_address(std::string v, uint8_t *out)
{
    // The prefix goes only when something follows it: "0x06" becomes "06", while a bare "0x" stays
    // and fails the digit test at its x.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        v = v.substr(2);
    // Two digits at most keep the value within 0xff, so the cast to uint8_t loses nothing; "006"
    // is refused for its length.
    if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789abcdefABCDEF") != v.npos)
        return false;
    const unsigned long a = std::strtoul(v.c_str(), nullptr, 16);
    // Both "0" and "00" are hexadecimal but end here, as address 0 isn't accepted.
    if (a == 0)
        return false;
    *out = uint8_t(a);
    return true;
}

// A fraction from 0 to 1, or a percentage with '%'.
bool parse_per(std::string v, double *out)
{
    const bool percent = !v.empty() && v.back() == '%';
    if (percent)
        v.pop_back();
    // Digits and dots only, so strtod never gets to see a sign, an exponent, a hexadecimal float,
    // "inf" or "nan", all of which it would take.
    if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *end = nullptr;
    double p = std::strtod(v.c_str(), &end);
    // Catches what the character test lets through: "1.2.3" stops at ".3", a lone "." converts
    // nothing, and a very long row of digits overflows to infinity.
    if (*end != '\0' || !std::isfinite(p))
        return false;
    if (percent)
        p /= 100;
    // Checked after the division, so the range is the same for both forms: "5%" becomes 0.05 and
    // "100%" becomes 1, but "5" without the sign is refused.
    if (p < 0 || p > 1)
        return false;
    *out = p;
    return true;
}

// Compares without regard to case, but lowers only s, so suffix must be given in lower case:
// "RUN.CSV" ends with ".csv".
bool ends_with(const std::string &s, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    // The size test comes first because s.end() - n would otherwise point before the start of a
    // short name. The cast is needed since tolower is undefined for negative char values.
    return s.size() >= n &&
           std::equal(s.end() - std::ptrdiff_t(n), s.end(), suffix,
                      [](char a, char b) { return std::tolower((unsigned char)a) == b; });
}

// Empty when the options are good, else what is wrong with them.
std::string parse_options(int argc, char **argv, Options *o, Task *task)
{
    // Numbering from 256 keeps the long-only options clear of the character codes that getopt_long
    // also returns, such as 'h', 'o', ':' and '?'.
    enum {
        kDest = 256,
        kCount,
        kInterval,
        kAck,
        kNoAck,
        kLength,
        kFill,
        kFormat,
        kMaxPer,
        kFastLink,
        kQuiet,
        kVersion
    };
    static const struct option kOptions[] = {
        {"dest", required_argument, nullptr, kDest},
        {"count", required_argument, nullptr, kCount},
        {"interval", required_argument, nullptr, kInterval},
        {"ack", no_argument, nullptr, kAck},
        {"no-ack", no_argument, nullptr, kNoAck},
        {"payload-length", required_argument, nullptr, kLength},
        {"fill", required_argument, nullptr, kFill},
        {"format", required_argument, nullptr, kFormat},
        {"output", required_argument, nullptr, 'o'},
        {"max-per", required_argument, nullptr, kMaxPer},
        {"fast-link", no_argument, nullptr, kFastLink},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // The leading colon makes getopt_long return ':' for a missing value instead of '?', so that
    // it gets its own messages below.
    static const char kShortOptions[] = ":ho:";
    opterr = 0;  // reported once, by the caller
    LinkTestSettings &s = o->settings;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        // optarg is null for an option without a value, and a std::string must not be built from a
        // null pointer.
        const std::string v = optarg ? optarg : "";
        uint64_t n = 0;
        switch (c) {
        case 'h': *task = Task::kHelp; break;
        case kVersion: *task = Task::kVersion; break;
        case kDest:
            if (!parse_address(v, &s.destination))
                return "--dest takes a hex address from 01 to ff, not '" + v + "'";
            o->have_destination = true;
            break;
        case kCount:
            // Zero passes on purpose: it is the count that runs until interrupted. An interval of
            // zero, in contrast, is refused below.
            if (!parse_whole(v, kLinkTestMaxCount, &n))
                return format_value("--count takes a whole number up to %u (0: until "
                                    "interrupted), not '%s'",
                                    unsigned(kLinkTestMaxCount), v.c_str());
            s.count = uint32_t(n);
            break;
        case kInterval:
            // The bound itself is checked with the cadence known.
            if (!parse_whole(v, uint64_t(kLinkTestMaxIntervalMs), &n) || n == 0)
                return format_value("--interval takes milliseconds from 1 to %d, not '%s'",
                                    kLinkTestMaxIntervalMs, v.c_str());
            s.interval_ms = int(n);
            o->have_interval = true;
            break;
        case kAck: s.acknowledged = true; break;
        case kNoAck: s.acknowledged = false; break;
        case kLength:
            // The lower bound guarantees that the sequence number fits in the packet.
            if (!parse_whole(v, uint64_t(kMaxPayload), &n) || n < uint64_t(kLinkTestSequenceBytes))
                return format_value("--payload-length takes %d to %d bytes (the sequence number "
                                    "takes %d), not '%s'",
                                    kLinkTestSequenceBytes, kMaxPayload, kLinkTestSequenceBytes,
                                    v.c_str());
            s.payload_length = int(n);
            break;
        case kFill:
            if (v == "counting")
                s.fill = FillPattern::Counting;
            else if (v == "zeros")
                s.fill = FillPattern::Zeros;
            else if (v == "ones")
                s.fill = FillPattern::Ones;
            else if (v == "alternating")
                s.fill = FillPattern::Alternating;
            else if (v == "random")
                s.fill = FillPattern::PseudoRandom;
            else
                return "--fill takes counting, zeros, ones, alternating or random, not '" + v + "'";
            break;
        case kFormat:
            if (v == "text")
                o->format = Format::kText;
            else if (v == "csv")
                o->format = Format::kCsv;
            else if (v == "json")
                o->format = Format::kJson;
            else
                return "--format takes text, csv or json, not '" + v + "'";
            break;
        case 'o':
            // "--output=" arrives here with an empty value. It has to be refused, as an empty
            // output name means standard output everywhere else.
            if (v.empty())
                return "-o needs a file name";
            o->output = v;
            break;
        case kMaxPer:
            // emplace() engages the optional before parsing, so max_per holds 0 after a bad value;
            // that doesn't matter, because the error returned here ends the program.
            if (!parse_per(v, &o->max_per.emplace()))
                return "--max-per takes a fraction from 0 to 1 (0.05) or a percentage (5%), not "
                       "'" +
                       v + "'";
            break;
        case kFastLink: o->fast_link = true; break;
        case kQuiet: o->quiet = true; break;
        case ':':
            // optopt holds the val field of the option's table row, so -o and --output share one
            // case.
            switch (optopt) {
            case 'o': return "-o needs a file name";
            case kDest: return "--dest needs the peer's address, for instance 06";
            case kFormat: return "--format needs text, csv or json";
            case kFill: return "--fill needs counting, zeros, ones, alternating or random";
            case kMaxPer: return "--max-per needs a fraction or a percentage";
            // An option lacks its value when it is the last argument, so argv[optind - 1] is that
            // option as typed, for instance "--count".
            default: return std::string(argv[optind - 1]) + " needs a value";
            }
        default: return platform::getopt_error(argv, optind, optopt, kShortOptions);
        }
    }
    if (optind < argc)
        return "unexpected argument '" + std::string(argv[optind]) + "'";
    // Asked only for a real run, so that --help and --version work without a peer.
    if (*task == Task::kRun && !o->have_destination)
        return "name the peer: --dest ADDR (hex)";
    // An explicit --format wins over the file name: "--format json -o a.csv" writes JSON. With no
    // file name both suffix tests fail and text is left.
    if (!o->format)
        o->format = ends_with(o->output, ".csv")    ? Format::kCsv
                    : ends_with(o->output, ".json") ? Format::kJson
                                                    : Format::kText;
    return {};
}

// A global because the link takes a plain function that carries no context. It doesn't own the
// test: main's shared_ptr does, and lives until main returns.
std::atomic<LinkTest *> g_test{nullptr};  // set before the link opens, cleared after it closed

// Runs on the link's polling thread, hence the atomic load. The event is stamped on arrival with
// the same clock that main passes to the test.
void on_event(MAC_CALLBACK_T *event)
{
    if (LinkTest *test = g_test.load(); test && event)
        test->on_mac_event(*event, LinkClock::now());
}

// Reads the termination signals and counts them; each one interrupts the
// driver's wait.
class SignalWatch {
public:
    // The thread keeps a reference to driver, which must therefore outlive this object; main
    // declares the driver first for that reason.
    SignalWatch(int fd, LinkTestDriver &driver)
        : fd_(fd), thread_([this, &driver] {
              struct signalfd_siginfo info;
              while (::read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
                  // The sender's process id tells our own SIGUSR1 from a foreign one, which falls
                  // through and counts as a termination signal.
                  if (info.ssi_signo == SIGUSR1 && info.ssi_pid == uint32_t(::getpid()))
                      return;  // our own, to end this thread
                  // Counted before the interrupt, so that the main loop, once woken, finds the new
                  // count.
                  ++count_;
                  driver.interrupt();
              }
          })
    {
    }
    // The thread sits in a blocking read, so join() alone would never return. Sending SIGUSR1
    // works only because main has blocked it and added it to the descriptor's set; unblocked, its
    // default action would kill the process.
    ~SignalWatch()
    {
        ::kill(::getpid(), SIGUSR1);
        thread_.join();
    }
    int count() const { return count_.load(); }

private:
    // The order of these members matters: the thread starts as soon as thread_ is initialised and
    // uses the other two, so thread_ must stay last.
    int fd_;
    std::atomic<int> count_{0};
    std::thread thread_;
};

std::string status_line(const LinkTestSnapshot &s)
{
    const LinkTestCounters &c = s.counters;
    std::string line = format_value("sent %llu, ", (unsigned long long)c.sent);
    if (s.settings.acknowledged)
        line += format_value("acknowledged %llu", (unsigned long long)c.succeeded);
    else
        line += format_value("echoed %llu", (unsigned long long)c.echoes);
    // Until a packet's outcome is decided there is no rate to show, and a dash stands in its place
    // so that it isn't read as 0 %.
    line += s.decided ? format_value(", PER %.2f %%", 100 * s.per) : std::string(", PER -");
    line += s.rssi.count ? format_value(", RSSI mean %.1f dBm", s.rssi.mean) : std::string();
    // A negative time marks that no result has come. Otherwise the gap is elapsed time less that
    // of the last result: 12.5 s and 11300 ms give 1.2 s, and the clamp keeps the figure from
    // going below zero.
    if (s.last_result_ms >= 0)
        line += format_value(", %.1f s since the last result",
                             std::max(0.0, s.elapsed_s - double(s.last_result_ms) / 1000.0));
    else
        line += ", no result yet";
    return line;
}

std::string output_text(Format format, const LinkTestSnapshot &s,
                        const std::vector<LinkTestPacket> &packets, const ExportContext &context)
{
    switch (format) {
    case Format::kText: {
        // As the event log has them: the summary, then what being busy cost.
        std::string text = LinkTest::summary_line(s) + "\n";
        // An empty busy text adds no line, so the output is then the summary alone.
        if (const std::string busy = LinkTest::busy_text(s); !busy.empty())
            text += busy + "\n";
        return text;
    }
    case Format::kCsv: return export_csv(s, packets, context);
    case Format::kJson: return result_json(s, packets, context);
    }
    return {};
}

bool write_stdout(const std::string &text)
{
    // The flush is part of the check: stdout is buffered, so a full disk behind a redirection may
    // show up only here, and the exit status has to tell.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace

// The order is binding: options, cadence, signal mask, link, test, then the results copied out,
// the link closed and the output written. The exit status is settled last.
int main(int argc, char **argv)
{
    Options options;
    Task task = Task::kRun;
    if (const std::string bad = parse_options(argc, argv, &options, &task); !bad.empty()) {
        std::fprintf(stderr, "trxlinktest: %s (try --help)\n", bad.c_str());
        return kExitUsage;
    }
    if (task == Task::kHelp) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (task == Task::kVersion) {
        std::printf("trxlinktest %s\n", TRX_VERSION);
        return kExitOk;
    }

    // The interval's bound depends on the cadence: set it first.
    if (options.fast_link) {
        if (std::string why; !use_link_cadence(PL_USB_CADENCE_FAST, &why)) {
            std::fprintf(stderr, "trxlinktest: %s\n", why.c_str());
            return kExitFailed;
        }
    }
    if (!options.have_interval)
        options.settings.interval_ms = link_test_min_interval_ms();
    // Here an interval that parsed well can still be refused: "--interval 100" is within the
    // parser's range but below the 300 ms the usage text gives for the default cadence.
    if (const std::string bad = check_settings(options.settings); !bad.empty()) {
        std::fprintf(stderr, "trxlinktest: %s (try --help)\n", bad.c_str());
        return kExitUsage;
    }

    // Before any thread starts, since threads inherit the mask; SIGUSR1 ends
    // the signal thread.
    const int signal_fd = platform::take_termination_signals();
    // The set repeats the termination signals because signalfd, given an existing descriptor,
    // replaces its set instead of adding to it; SIGUSR1 alone would lose Ctrl+C.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGINT);
    sigaddset(&own, SIGTERM);
    sigaddset(&own, SIGHUP);
    sigaddset(&own, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &own, nullptr);
    if (signal_fd < 0 || ::signalfd(signal_fd, &own, SFD_CLOEXEC) < 0) {
        std::fprintf(stderr, "trxlinktest: %s\n", platform::system_error_text(errno).c_str());
        return kExitFailed;
    }

    // Each request is carried out at once on this thread: the program makes
    // no other remote calls while a test runs.
    const std::shared_ptr<LinkTest> test = LinkTest::create([](uint32_t, void *record) {
        // The record comes as a bare pointer and is owned from here on, so it is freed even if the
        // call below throws.
        std::unique_ptr<LinkTestRequest> request(static_cast<LinkTestRequest *>(record));
        perform_link_test_request(remcall_calls(), *request);
        return true;
    });
    g_test.store(test.get());
    // On failure there is no link to shut down, so only the pointer is taken back; the later error
    // paths close the link first.
    if (!rpc_initialise(nullptr, on_event)) {
        g_test.store(nullptr);
        return kExitFailed;  // the library has said why on standard error
    }
    std::string device;
    try {
        const std::vector<std::string> boards =
            platform::enumerate_device_interfaces(platform::usbdrv::board_interface_class());
        // The first board listed is the one named. The name serves just the export's board line,
        // so a missing one doesn't stop the test.
        device = boards.empty() ? std::string() : boards.front();
    } catch (...) {
        // Out of memory for a name: the board stays unnamed.
    }
    // The version is wanted for the export, but this call is also the check that the board answers
    // at all. Its success must be asked before another remote call is made.
    const uint16_t version = mac_get_sw_version();
    if (!rpc_last_call_ok()) {
        rpc_shutdown();
        g_test.store(nullptr);
        std::fprintf(stderr, "trxlinktest: the board did not answer\n");
        return kExitFailed;
    }
    // Built before the test starts, so the time in the export is that of the beginning and not of
    // the end.
    const ExportContext context{iso8601_utc_seconds(std::chrono::system_clock::now()),
                                board_line(device, version)};

    // The status line uses control sequences, which would litter a log file, so it needs a
    // terminal as well as the lack of --quiet.
    const bool status = !options.quiet && ::isatty(STDERR_FILENO);
    bool ended = false;
    {
        // Leaving this block destroys signals before driver, which joins the signal thread while
        // the driver it may still call exists.
        LinkTestDriver driver(test);
        SignalWatch signals(signal_fd, driver);
        std::string why;
        if (!test->start(options.settings, LinkClock::now(), &why)) {
            // The settings were checked above; a second start is impossible.
            std::fprintf(stderr, "trxlinktest: %s\n", why.c_str());
            rpc_shutdown();
            g_test.store(nullptr);
            return kExitFailed;
        }
        // Set to now, so the first pass already draws a line.
        auto next_status = LinkClock::now();
        int signals_seen = 0;
        while (!ended) {
            // May wait; a signal cuts the wait short through interrupt(), so the checks below
            // follow promptly.
            ended = driver.step();
            // Compares counts, not single signals: if two arrive before this check, the count goes
            // from 0 to 2, signals_seen is 2 and the loop ends at once without stop(). After a
            // first signal alone it runs on until step() reports the end.
            if (signals.count() > signals_seen) {
                signals_seen = signals.count();
                if (signals_seen == 1)
                    test->stop(LinkClock::now());
                else
                    break;  // the summary of what is known now
            }
            if (status && LinkClock::now() >= next_status) {
                const std::string line = status_line(test->snapshot(LinkClock::now()));
                // The carriage return and erase sequence clear the old line first, since a shorter
                // new one would leave its tail behind.
                std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
                next_status = LinkClock::now() + kStatusEvery;
            }
        }
        if (status)
            std::fputs("\r\x1b[K", stderr);
    }
    // Snapshot and packets are copied out before clear() and the shutdown, so all the output below
    // works on these copies.
    LinkTestSnapshot s = test->snapshot(LinkClock::now());
    const std::vector<LinkTestPacket> packets = test->packets();
    // After a second signal the loop was left before the test ended, so the snapshot may carry no
    // reason; the output still needs one.
    if (!ended && s.end_reason.empty())
        s.end_reason = "stopped";
    test->clear();  // nothing more is sent
    rpc_shutdown();
    g_test.store(nullptr);

    const std::string text = output_text(*options.format, s, packets, context);
    bool written;
    // With a file the summary goes to standard error, unless --quiet is given. Without one,
    // standard output carries the result and no summary is added.
    if (options.output.empty()) {
        written = write_stdout(text);
    } else {
        written = platform::replace_file(options.output, text);
        if (!written)
            std::fprintf(stderr, "trxlinktest: cannot write %s: %s\n", options.output.c_str(),
                         platform::profile_error_text(errno).c_str());
        else if (!options.quiet)
            std::fprintf(stderr, "trxlinktest: %s\n", LinkTest::summary_line(s).c_str());
    }
    if (!written && options.output.empty())
        std::fprintf(stderr, "trxlinktest: cannot write standard output: %s\n",
                     platform::system_error_text(errno).c_str());

    // A refusal or a failed call ended the test before its count.
    const bool call_failed = s.counters.refused > 0 ||
                             s.end_reason.find("a call to the board failed") == 0 ||
                             s.end_reason.find("the request could not") == 0;
    // The two texts looked for above must match the start of the engine's end reasons; if their
    // wording changes there, such a failure is no longer recognised by its reason.
    if (call_failed)
        std::fprintf(stderr, "trxlinktest: the test ended early: %s\n", s.end_reason.c_str());
    // Tested after the output is written, so a run cut short by a failed call still delivers the
    // packets it has.
    if (!written || call_failed)
        return kExitFailed;
    // The comparison is strict: with --max-per 5% a PER of 0.05 passes and 0.06 gives status 3.
    // --quiet drops the message but not the status.
    if (options.max_per && s.per > *options.max_per) {
        if (!options.quiet)
            std::fprintf(stderr, "trxlinktest: PER %.2f %% is above the %.2f %% allowed\n",
                         100 * s.per, 100 * *options.max_per);
        return kExitPerHigh;
    }
    return kExitOk;
}
