#pragma once

// The link test: packets sent to one peer at a fixed interval, their
// transmit results and echoes taken from the MAC events, and the counters and
// statistics over them. GUI-free and the one engine of every link test:
// Airbench's Link Test window only shows snapshots and says what the user
// wants, trxlinktest adds options and output formats.
//
// Road of one packet: tick() on the owner's thread finds the next packet due
// and posts kLinkTestRequest with a LinkTestRequest; the thread that makes
// the program's remote calls (Airbench's request worker on its scheduler
// thread; trxlinktest's main thread) calls perform_link_test_request()
// (begin_call, mac_tx_packet, call_answered); the transmit result and the
// echo come as MAC events on the transport's polling thread into
// on_mac_event(). A MAC_TX_BUSY answer keeps
// the packet and sends it again at the next interval (later after several
// in a row: the board is still sending). At most one request of
// a test is posted and not yet performed at any time, so a link slower than
// the interval never piles requests up in the queue. The next packet also
// waits until the board has reported the result of the one before (for an
// unacknowledged test, once the board has been seen to report them), since
// its MAC answers MAC_TX_BUSY until then: the test keeps to the board's pace.
//
// Matching. The board's MAC holds at most one packet per destination (a
// second one is answered MAC_TX_BUSY), so a transmit result from the
// destination belongs to the newest accepted packet still waiting for one, or,
// when none waits, to the packet whose call is in progress (the event can
// overtake the call's answer). An echo is a received packet from the
// destination whose payload is exactly one of this test's payloads; its
// sequence number names the packet.
//
// Payload: the packet's sequence number (32 bits, big-endian, from 0), then
// the fill pattern up to the payload length.
//
// Thread-safe: every member takes one lock, held only briefly; only the wake
// (which must only queue) is called with it held.

#include <trxlinktest/link_cadence.h>

#include <pipelane/pipelane.h>
#include <remcall/remcall.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trxlinktest {

using LinkClock = std::chrono::steady_clock;

// The code a test posts its packets with (Airbench's request code for them).
inline constexpr uint32_t kLinkTestRequest = 1071;

// At the fixed cadence Airbench's request worker runs every this many ms and
// takes one request a run; the interval bound counts it, so that the window
// and trxlinktest refuse the same intervals.
inline constexpr int kWorkerPeriodMs = 100;

// The longest payload the board's MAC takes.
inline constexpr int kMaxPayload = 250;

// The shortest interval the link carries: a call at the cadence in use
// (link_call_ms()), then, at the fixed cadence, the worker's period before it
// takes the next request. Everything that bounds or explains the interval
// uses this.
int link_test_min_interval_ms();
// What the window says about the bound and the pacing, in three lines.
std::string link_test_bound_text();

// A packet's outcome is given up on this long after the call that was
// accepted began (several retries at a slow data rate fit).
inline constexpr int kLinkTestOutcomeWaitMs = 5000;

inline constexpr int kLinkTestSequenceBytes = 4;

enum class FillPattern : uint8_t { Counting, Zeros, Ones, Alternating, PseudoRandom };

// The names the dialog offers, in the enumeration's order.
const std::vector<std::string> &fill_pattern_names();

// The text logged for a mac_tx_packet answer: its name, or "Unknown return
// value from mac_tx_packet: 0x.." in buffer.
const char *tx_result_text(int result, char *buffer, int size);

struct LinkTestSettings {
    uint8_t destination = 0x06;
    bool acknowledged = true;
    uint32_t count = 100;  // 0: until stopped
    int interval_ms = 0;   // 0: link_test_min_interval_ms()
    int payload_length = 16;
    FillPattern fill = FillPattern::Counting;
};

inline constexpr uint32_t kLinkTestMaxCount = 1000000;
inline constexpr int kLinkTestMaxIntervalMs = 3600000;

// Empty when the settings can be run, else what is wrong, as the dialog says
// it.
std::string check_settings(const LinkTestSettings &settings);

std::vector<uint8_t> link_test_payload(const LinkTestSettings &settings, uint32_t sequence);
// The sequence number when the payload is exactly the one of that packet.
std::optional<uint32_t> link_test_sequence(const LinkTestSettings &settings,
                                           std::span<const uint8_t> payload);

// 95 % Wilson score interval of failures out of trials; [0, 1] for no trials.
struct Interval {
    double low = 0.0;
    double high = 1.0;
};
Interval wilson_interval(uint64_t failures, uint64_t trials);

struct RssiStats {
    uint64_t count = 0;
    int min = 0;
    int max = 0;
    double mean = 0.0;
    double sd = 0.0;  // sample standard deviation; 0 below two values
};
RssiStats rssi_stats(std::span<const int> values);

enum class TxOutcome : uint8_t { Pending, Succeeded, Failed, NoResult, Refused };

// The answer recorded for a call that the board did not carry out (a link
// fault): it ends the test, as a refusal does.
inline constexpr int kLinkCallFailed = -1;

struct LinkTestPacket {
    uint32_t sequence = 0;
    int busy = 0;    // MAC_TX_BUSY answers before the last call
    int answer = 0;  // MAC_TX_RETURN_CODE_E of the last call, or kLinkCallFailed; 0 while calling
    int64_t sent_ms = -1;  // start of the last call, from the test's start
    TxOutcome outcome = TxOutcome::Pending;
    int64_t result_ms = -1;  // the transmit result's event
    std::optional<int> ack_rssi;
    int echoes = 0;  // echoes matched, duplicates included
    bool echo_late = false;
    int64_t echo_ms = -1;  // first echo
    std::optional<int> echo_rssi;
    // The RSSI the packet counts with: its echo's, else its acknowledgement's.
    std::optional<int> rssi() const { return echo_rssi ? echo_rssi : ack_rssi; }
};

struct LinkTestCounters {
    uint64_t sent = 0;      // calls made
    uint64_t accepted = 0;  // MAC_TX_ACCEPTED answers
    uint64_t busy = 0;      // MAC_TX_BUSY answers (sent again later)
    uint64_t refused = 0;   // any other answer; it ends the test (as a failed call does)
    uint64_t succeeded = 0;
    uint64_t failed = 0;
    uint64_t no_result = 0;  // accepted, but no result came in time
    uint64_t echoes = 0;     // first echoes in time
    uint64_t echoes_out_of_order = 0;
    uint64_t echoes_duplicated = 0;
    uint64_t echoes_late = 0;
    uint64_t unmatched = 0;  // events from the destination that fit no packet
};

enum class LinkTestState : uint8_t { Idle, Running, Stopping, Finished };

struct LinkTestSnapshot {
    LinkTestState state = LinkTestState::Idle;
    LinkTestSettings settings;
    LinkTestCounters counters;
    // Packets with a verdict and those lost among them: by transmit result
    // when acknowledged, else by echo.
    uint64_t decided = 0;
    uint64_t lost = 0;
    double per = 0.0;
    Interval per_interval;
    RssiStats rssi;
    double elapsed_s = 0.0;
    double packets_per_second = 0.0;  // accepted packets over the time spent sending
    uint32_t packets = 0;             // packets begun
    double progress = 0.0;            // 0..1; 0 when run until stopped
    std::string end_reason;           // why it ended early, or empty
    // Milliseconds from the start to the newest transmit result or echo of
    // this test's packets; -1 before any.
    int64_t last_result_ms = -1;
};

class LinkTest;

// The record of kLinkTestRequest: allocated by tick(), freed by the caller
// after perform_link_test_request().
struct LinkTestRequest {
    std::shared_ptr<LinkTest> test;
    uint64_t run = 0;
    uint32_t sequence = 0;
    uint8_t destination = 0;
    bool acknowledged = false;
    std::vector<uint8_t> payload;
};

// The remote call a test makes, replaceable so that tests can give answers a
// board would not (remcall_calls() is the real one).
struct LinkTestCalls {
    MAC_TX_RETURN_CODE_E (*mac_tx_packet)(uint8_t, int, uint8_t, const uint8_t *);
    // Nonzero when the latest call was carried out by the board; null when
    // calls never fail.
    int (*last_call_ok)();
};
const LinkTestCalls &remcall_calls();

// The thread that makes the remote calls: the call for one packet, unless
// its test was stopped or cleared since the request was posted. Blocks for
// the call.
void perform_link_test_request(const LinkTestCalls &calls, const LinkTestRequest &request);

class LinkTest : public std::enable_shared_from_this<LinkTest> {
public:
    // Hands a request to the scheduler thread; true when it was posted (the
    // record is then the worker's).
    using Post = std::function<bool(uint32_t request, void *record)>;
    // Called on the scheduler or the polling thread, with the test's lock
    // held, when a packet may have become due (a call answered, a result
    // came): the owner should tick soon. It must only queue that (never block
    // or call the test). Once set_wake returns, the old one is not running.
    using Wake = std::function<void()>;

    static std::shared_ptr<LinkTest> create(Post post);

    // Interface thread. Starts a new run (earlier packets are forgotten).
    // False, with the reason, when the settings cannot be run.
    bool start(const LinkTestSettings &settings, LinkClock::time_point now, std::string *why);
    // No more packets; the test ends once the packets on their way have an
    // outcome or their wait ran out.
    void stop(LinkClock::time_point now);
    // Back to Idle; a request still queued does nothing.
    void clear();
    // Posts the packet that is due, gives up on outcomes that waited too
    // long and ends the test when it is done. Returns true when the test
    // ended in this call (the summary is then due). Interface thread.
    bool tick(LinkClock::time_point now);
    // Milliseconds until the next packet is due (0: now), or -1 when the test
    // waits for the link or the board, or sends nothing; a wake comes then.
    int ms_until_due(LinkClock::time_point now) const;
    void set_wake(Wake wake);

    // Scheduler thread. begin_call is false when the request is stale.
    bool begin_call(uint64_t run, uint32_t sequence, LinkClock::time_point now);
    void call_answered(uint64_t run, uint32_t sequence, int answer, LinkClock::time_point now);
    // Polling thread.
    void on_mac_event(const MAC_CALLBACK_T &event, LinkClock::time_point now);

    LinkTestSnapshot snapshot(LinkClock::time_point now) const;
    std::vector<LinkTestPacket> packets() const;
    // Per packet in sequence order: the packet error rate over the decided
    // packets up to it (NaN until one is decided).
    std::vector<double> running_per(LinkClock::time_point now) const;

    // The line for the event log when a test starts: what it does.
    static std::string settings_line(const LinkTestSettings &s);
    // The line for the event log when a test ends.
    static std::string summary_line(const LinkTestSnapshot &s);
    // The time run and the rate achieved beside the one the interval asks for.
    static std::string rate_text(const LinkTestSnapshot &s);
    // One row per packet, after the settings and the summary as comment
    // lines.
    static std::string csv(const LinkTestSnapshot &s, const std::vector<LinkTestPacket> &packets);
    // Says how often the board was busy and at what rate it took packets;
    // empty when it never was.
    static std::string busy_text(const LinkTestSnapshot &s);
    // A packet's columns in the CSV: the transmit result ("succeeded",
    // "failed", "no result", "busy", "MAC_TX_ERROR", ...) and the echo ("yes",
    // "late", "no").
    static std::string tx_result_name(const LinkTestPacket &p);
    static const char *echo_name(const LinkTestPacket &p);

private:
    explicit LinkTest(Post post) : post_(std::move(post)) {}

    void reset_locked();
    bool board_holds_packet_locked(LinkClock::time_point now) const;
    void record_answer(uint64_t run, uint32_t sequence, int answer, LinkClock::time_point now);
    // True when the event was a transmit result of this test.
    bool take_event(const MAC_CALLBACK_T &event, LinkClock::time_point now);
    void wake() const;
    void stop_sending_locked(LinkClock::time_point now, std::string reason);
    int64_t ms_since_start(LinkClock::time_point now) const;
    bool expired_locked(const LinkTestPacket &p, LinkClock::time_point now) const;
    bool lost_locked(const LinkTestPacket &p) const;
    bool decided_locked(const LinkTestPacket &p, LinkClock::time_point now) const;
    bool waiting_locked(const LinkTestPacket &p, LinkClock::time_point now) const;
    void expire_locked(LinkClock::time_point now);
    void end_locked(LinkClock::time_point now);
    LinkTestPacket *find_locked(uint32_t sequence);

    const Post post_;
    mutable std::mutex lock_;
    LinkTestState state_ = LinkTestState::Idle;  // guarded by lock_, like all below
    LinkTestSettings settings_;
    uint64_t run_ = 0;
    LinkClock::time_point start_;
    LinkClock::time_point end_;
    LinkClock::time_point sending_end_;  // when the last packet had been sent
    LinkClock::time_point next_due_;
    bool in_flight_ = false;  // a request is posted and not yet answered
    // Busy answers in a row; the packet's next try waits 2^streak ms (at
    // least the interval), so 2^kBusyBackoffSteps ms at most.
    static constexpr int kBusyBackoffSteps = 7;
    int busy_streak_ = 0;
    std::optional<uint32_t> calling_;
    uint32_t next_sequence_ = 0;  // the packet to send next (again when busy)
    int64_t last_result_ms_ = -1;
    std::optional<uint32_t> highest_echo_;
    LinkTestCounters counters_;
    std::vector<LinkTestPacket> packets_;  // index = sequence number
    size_t expire_from_ = 0;               // packets before it are settled
    std::string end_reason_;
    Wake wake_;
};

// Runs a started test without a window, on the calling thread: a tick when
// a packet is due, whenever the test says one may have become due, and at
// least every kTickMs, as the window's timers do. The owner's thread calls
// step() until it is true; it may stop() or clear() the test between steps.
// Set up before the test can wake (it takes the test's wake).
class LinkTestDriver {
public:
    static constexpr int kTickMs = 50;

    explicit LinkTestDriver(std::shared_ptr<LinkTest> test);
    ~LinkTestDriver();
    LinkTestDriver(const LinkTestDriver &) = delete;
    LinkTestDriver &operator=(const LinkTestDriver &) = delete;

    // Ticks the test; unless it ended (true), waits until the next packet is
    // due, a wake, interrupt(), or max_wait at most.
    bool step(std::chrono::milliseconds max_wait = std::chrono::milliseconds(kTickMs));
    // The two halves of step, for an owner that lets other threads make
    // remote calls while it waits: tick() makes the test's call, wait()
    // makes none.
    bool tick();
    void wait(std::chrono::milliseconds max_wait = std::chrono::milliseconds(kTickMs));
    // Any thread: a step that waits returns at once.
    void interrupt();

private:
    const std::shared_ptr<LinkTest> test_;
    std::mutex lock_;
    std::condition_variable woken_;
    bool wake_ = false;  // guarded by lock_
};

}  // namespace trxlinktest

namespace trxlinktest {

// What an export of a run says first: the settings, the start time (ISO
// 8601, UTC, to the second; omitted when empty), the board and the summary,
// and when the board was busy, what that cost.
struct ExportContext {
    std::string started;            // "2026-12-31T21:05:03Z", or empty
    std::string board;              // as board_line() says it
    std::string board_name = {};    // what selects the board (--board), or empty: not known
    std::string board_serial = {};  // its serial string, or empty: none or not known
};
std::vector<std::string> header_lines(const LinkTestSnapshot &s, const ExportContext &context);
// The CSV both Airbench's Export CSV and trxlinktest write: "# Started" and
// "# Board:" lines, then LinkTest::csv with the busy note under its summary.
std::string export_csv(const LinkTestSnapshot &s, const std::vector<LinkTestPacket> &packets,
                       const ExportContext &context);
// The run as one JSON object (indented, with a final newline): settings,
// started, board, summary (its line, the counters, PER and its 95 % interval
// as fractions, RSSI statistics or null, time, rate, end reason, busy note)
// and packets (the CSV's columns, null for an empty field); board_name and
// board_serial after board, null when empty.
std::string result_json(const LinkTestSnapshot &s, const std::vector<LinkTestPacket> &packets,
                        const ExportContext &context);
// A wall-clock time as export lines give it: "2026-12-31T21:05:03Z".
std::string iso8601_utc_seconds(std::chrono::system_clock::time_point time);

// The board as a user names it, from the device path the link opened:
// "USB board 001/004", "simulated board (boardsim process, board-123.sock)",
// "simulated board in this process"; the path itself for another kind; "no
// board" when empty.
std::string board_name(const std::string &device_path);
// "RPC version 0x01, MAC version 0x02" (mac_get_sw_version(): RPC in the high
// byte, MAC low), or "not read".
std::string firmware_text(std::optional<uint16_t> sw_version);
// Both in one line: "<name>, firmware RPC version 0x01, MAC version 0x02".
std::string board_line(const std::string &device_path, std::optional<uint16_t> sw_version);
// With the board's selecting name and serial in front (PL_USB_BOARD_INFO):
// "BOARD_A (serial BOARD_A), <name>, firmware ..."; "(no serial)" without
// one; as the line above when the name is empty.
std::string board_line(const std::string &board_name, const std::string &serial,
                       const std::string &device_path, std::optional<uint16_t> sw_version);

}  // namespace trxlinktest
