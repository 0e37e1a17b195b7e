/*
 * Runs a packet link test as a state machine and reports error rate, RSSI and timing. tick hands
 * one request at a time to the post callback; perform_link_test_request brackets the remote call
 * with begin_call and call_answered, while on_mac_event matches results and echoes to the stored
 * packets. One mutex guards the run's state, and a run number makes requests from an earlier run
 * harmless. Snapshots and packet copies feed the text, CSV and JSON writers. LinkTestDriver sleeps
 * between ticks until a packet is due or a result wakes it.
 */
#include <trxlinktest/link_test.h>

#include <pipelane/wire.h>
#include <platform/simsocket_protocol.h>
#include <platform/value_text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

namespace trxlinktest {

using platform::format_value;
using namespace std::chrono;

namespace {

// The two-sided 95 % point of the standard normal distribution.
constexpr double kZ95 = 1.959963984540054;

// index counts from the first byte after the sequence number, and the counting pattern wraps at
// 256. The pseudo-random pattern advances state at every byte, so the bytes must be made in order
// from the first.
uint8_t fill_byte(FillPattern fill, int index, uint32_t &state)
{
    switch (fill) {
    case FillPattern::Counting: return uint8_t(index);
    case FillPattern::Zeros: return 0x00;
    case FillPattern::Ones: return 0xFF;
    case FillPattern::Alternating: return index % 2 ? 0xAA : 0x55;
    case FillPattern::PseudoRandom:
        // A xorshift step: a state of zero would stay zero, so the seed matters.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return uint8_t(state >> 24);
    }
    return 0;
}

// The pointer returned may point into buffer, so buffer must live as long as the text is used.
const char *outcome_text(const LinkTestPacket &p, char *buffer, int size)
{
    switch (p.outcome) {
    case TxOutcome::Pending:
        // begin_call sets the answer to 0 for the length of the call, and a busy packet stays
        // pending until it is sent again. Both therefore have to be told apart from an accepted
        // packet that awaits its result.
        return p.answer == MAC_TX_BUSY ? "busy" : p.answer == 0 ? "calling" : "pending";
    case TxOutcome::Succeeded: return "succeeded";
    case TxOutcome::Failed: return "failed";
    case TxOutcome::NoResult: return "no result";
    case TxOutcome::Refused:
        return p.answer == kLinkCallFailed ? "call failed" : tx_result_text(p.answer, buffer, size);
    }
    return "";
}

}  // namespace

// Indexes the pattern names by the fill without a check, so the settings must have a fill that
// check_settings accepts.
std::string LinkTest::settings_line(const LinkTestSettings &s)
{
    const std::string count =
        s.count ? format_value("%u packets", unsigned(s.count)) : std::string("until stopped");
    return format_value("Link test to 0x%02x, %s, %s of %d bytes (%s fill) every %d ms",
                        s.destination, s.acknowledged ? "acknowledged" : "unacknowledged",
                        count.c_str(), s.payload_length,
                        fill_pattern_names()[size_t(s.fill)].c_str(), s.interval_ms);
}

int link_test_min_interval_ms()
{
    // At the fixed cadence the worker waits out its period after each call;
    // at the fast one it takes the next request at once.
    const int worker_ms = link_cadence() == PL_USB_CADENCE_FAST ? 0 : kWorkerPeriodMs;
    return link_call_ms() + worker_ms;
}

std::string link_test_bound_text()
{
    return format_value("The link carries one packet every %d ms at most,\nso the interval is "
                        "never shorter. A packet waits\nfor the board's result on the one "
                        "before.",
                        link_test_min_interval_ms());
}

// The order must follow the values of FillPattern, because the writers index this list by the
// fill. These are display names; the C interface reads other words, such as "zeros" for 0x00.
const std::vector<std::string> &fill_pattern_names()
{
    static const std::vector<std::string> names{"counting", "0x00", "0xFF", "0x55 0xAA",
                                                "pseudo-random"};
    return names;
}

// Gives the first problem found, or an empty text for good settings. start replaces an interval of
// 0 before it asks, so 0 gets no special treatment here.
std::string check_settings(const LinkTestSettings &s)
{
    if (s.destination == 0)
        return "The destination address must be 0x01 to 0xff.";
    if (s.count > kLinkTestMaxCount)
        return format_value("The packet count must be at most %u (0 runs until stopped).",
                            unsigned(kLinkTestMaxCount));
    // Read once, so the comparison and the message agree even if the cadence changes in between.
    const int min = link_test_min_interval_ms();
    if (s.interval_ms < min || s.interval_ms > kLinkTestMaxIntervalMs)
        return format_value("The interval must be %d to %d ms: the link carries one packet "
                            "every %d ms at most.",
                            min, kLinkTestMaxIntervalMs, min);
    if (s.payload_length < kLinkTestSequenceBytes || s.payload_length > kMaxPayload)
        return format_value("The payload must be %d to %d bytes: the sequence number takes %d.",
                            kLinkTestSequenceBytes, kMaxPayload, kLinkTestSequenceBytes);
    // Keeps later lookups in the list of names within its bounds.
    if (size_t(s.fill) >= fill_pattern_names().size())
        return "Unknown fill pattern.";
    return {};
}

// Puts the sequence number first, high byte first, and the fill after it: sequence 258 starts with
// 00 00 01 02. The result depends on nothing but the settings and the sequence, so
// link_test_sequence can rebuild it for comparison.
std::vector<uint8_t> link_test_payload(const LinkTestSettings &s, uint32_t sequence)
{
    // The lower bound makes room for the sequence bytes written below, whatever length the
    // settings give.
    std::vector<uint8_t> p(size_t(std::max(s.payload_length, kLinkTestSequenceBytes)));
    p[0] = uint8_t(sequence >> 24);
    p[1] = uint8_t(sequence >> 16);
    p[2] = uint8_t(sequence >> 8);
    p[3] = uint8_t(sequence);
    // Seeding from the sequence gives packets differing pseudo-random bytes without storing them.
    // The added constant keeps sequence 0 from starting at a state of zero.
    uint32_t state = sequence * 2654435761u + 0x9E3779B9u;
    for (size_t i = kLinkTestSequenceBytes; i < p.size(); ++i)
        p[i] = fill_byte(s.fill, int(i - kLinkTestSequenceBytes), state);
    return p;
}

// Recognises an echo by rebuilding the whole payload its sequence number calls for. A single
// differing byte makes it no packet of this test.
std::optional<uint32_t> link_test_sequence(const LinkTestSettings &s,
                                           std::span<const uint8_t> payload)
{
    // Must come before the reads below: it guarantees the sequence bytes are there and that the
    // comparison has equal lengths on both sides.
    if (payload.size() != size_t(s.payload_length) || payload.size() < kLinkTestSequenceBytes)
        return std::nullopt;
    const uint32_t sequence = uint32_t(payload[0]) << 24 | uint32_t(payload[1]) << 16 |
                              uint32_t(payload[2]) << 8 | payload[3];
    const std::vector<uint8_t> expected = link_test_payload(s, sequence);
    if (!std::equal(expected.begin(), expected.end(), payload.begin()))
        return std::nullopt;
    return sequence;
}

// The Wilson score interval for a proportion, which stays useful at the extremes: 0 failures in
// 100 trials gives 0 to about 0.037, not a width of zero.
Interval wilson_interval(uint64_t failures, uint64_t trials)
{
    if (trials == 0)
        return {};
    const double n = double(trials);
    // Capping the failures at the trials keeps p at 1 or below, so the square root never gets a
    // negative argument through p * (1 - p).
    const double p = double(std::min(failures, trials)) / n;
    const double z2 = kZ95 * kZ95;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = kZ95 / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    // Rounding can push a bound slightly outside 0 to 1, so both are clamped.
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

// Welford's method: mean and squared deviations are updated in one pass without storing sums of
// squares. For -60 and -62 the mean goes from -60 to -61, m2 becomes 2 and the deviation is about
// 1.41.
RssiStats rssi_stats(std::span<const int> values)
{
    RssiStats s;
    double mean = 0.0, m2 = 0.0;
    for (int v : values) {
        if (s.count == 0) {
            // The first value sets both ends; starting from 0 would leave a maximum of 0 over
            // negative dBm values.
            s.min = s.max = v;
        } else {
            s.min = std::min(s.min, v);
            s.max = std::max(s.max, v);
        }
        ++s.count;
        const double delta = v - mean;
        mean += delta / double(s.count);
        // Multiplies the distance from the old mean by the distance from the new one, so this line
        // must follow the update of mean.
        m2 += delta * (v - mean);
    }
    s.mean = mean;
    // Divides by one less than the count (the sample deviation), which a single value cannot
    // support.
    s.sd = s.count > 1 ? std::sqrt(m2 / double(s.count - 1)) : 0.0;
    return s;
}

// Known results come back as literals and leave buffer untouched; others are written into it. The
// longest such text has 51 characters, so the 80 bytes the callers here pass are enough.
const char *tx_result_text(int result, char *buffer, int size)
{
    switch (result) {
    case MAC_TX_ERROR: return "MAC_TX_ERROR";
    case MAC_TX_ACCEPTED: return "MAC_TX_ACCEPTED";
    case MAC_TX_BUSY: return "MAC_TX_BUSY";
    case MAC_TX_PAYLOAD_TOO_BIG: return "MAC_TX_PAYLOAD_TOO_BIG";
    default:
        std::snprintf(buffer, size_t(size), "Unknown return value from mac_tx_packet: 0x%02x",
                      unsigned(result));
        return buffer;
    }
}

// Binds the engine to the real remote calls. Another table can stand in for them, and its
// last_call_ok may be null, in which case the answer is taken as it is.
const LinkTestCalls &remcall_calls()
{
    static const LinkTestCalls calls{mac_tx_packet, rpc_last_call_ok};
    return calls;
}

// Makes the blocking call of one request on the calling thread. The test's lock is held inside
// begin_call and call_answered but not during the call, so events can be recorded meanwhile.
void perform_link_test_request(const LinkTestCalls &calls, const LinkTestRequest &r)
{
    // A request of an older run, or one overtaken by a stop, ends here without reaching the board.
    if (!r.test->begin_call(r.run, r.sequence, LinkClock::now()))
        return;
    int answer = calls.mac_tx_packet(r.destination, r.acknowledged ? 1 : 0,
                                     uint8_t(r.payload.size()), r.payload.data());
    // A failed call gives back MAC_TX_BUSY, which would be retried without
    // end, one error box each time.
    if (calls.last_call_ok && !calls.last_call_ok())
        answer = kLinkCallFailed;
    // Once begin_call has agreed, the answer has to be reported, failed call or not: in_flight_ is
    // cleared there, and tick sends nothing while it is set.
    r.test->call_answered(r.run, r.sequence, answer, LinkClock::now());
}

std::shared_ptr<LinkTest> LinkTest::create(Post post)
{
    // tick uses shared_from_this, which needs the object to be owned by a shared_ptr from the
    // start.
    return std::shared_ptr<LinkTest>(new LinkTest(std::move(post)));
}

// Whole milliseconds since start_, with fractions cut off. Packet times are all on this scale,
// where -1 stands for "not happened".
int64_t LinkTest::ms_since_start(LinkClock::time_point now) const
{
    return duration_cast<milliseconds>(now - start_).count();
}

// Refuses while a run is sending or waiting for its last results; a finished run is simply
// replaced. A refusal changes nothing in the test.
bool LinkTest::start(const LinkTestSettings &settings, LinkClock::time_point now, std::string *why)
{
    LinkTestSettings s = settings;
    // The interval actually used replaces the 0 in the stored settings, so the reports show the
    // real figure.
    if (s.interval_ms == 0)
        s.interval_ms = link_test_min_interval_ms();
    std::string problem = check_settings(s);
    std::lock_guard<std::mutex> hold(lock_);
    if (problem.empty() && (state_ == LinkTestState::Running || state_ == LinkTestState::Stopping))
        problem = "A link test is running: stop it first.";
    if (!problem.empty()) {
        if (why)
            *why = problem;
        return false;
    }
    // Clears the old run before the new settings go in, and changes the run number so that a
    // leftover request cannot act on this run.
    reset_locked();
    settings_ = s;
    state_ = LinkTestState::Running;
    // A due time of now lets the first tick send without waiting an interval.
    start_ = end_ = next_due_ = sending_end_ = now;
    return true;
}

// Has an effect just while the run is sending, so a second stop, or one after the last packet,
// keeps the reason and end time already recorded.
void LinkTest::stop(LinkClock::time_point now)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ != LinkTestState::Running)
        return;
    stop_sending_locked(now, "stopped");
    // A request not yet taken by the worker will do nothing: only a call
    // already under way is waited for.
    if (!calling_)
        in_flight_ = false;
}

void LinkTest::clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    reset_locked();
}

// No packet is begun after this; those under way are still waited for.
void LinkTest::stop_sending_locked(LinkClock::time_point now, std::string reason)
{
    state_ = LinkTestState::Stopping;
    // Fixes the time the packet rate is measured over, so waiting for the last results does not
    // lower it.
    sending_end_ = now;
    end_reason_ = std::move(reason);
}

// A new run number makes every request of the old run stale.
void LinkTest::reset_locked()
{
    // Raised, never reset: begin_call and record_answer compare it, so the answer to a call still
    // under way from the old run is dropped.
    ++run_;
    state_ = LinkTestState::Idle;
    in_flight_ = false;
    calling_.reset();
    busy_streak_ = 0;
    next_sequence_ = 0;
    highest_echo_.reset();
    last_result_ms_ = -1;
    counters_ = {};
    packets_.clear();
    expire_from_ = 0;
    end_reason_.clear();
}

// A packet exactly at the end of its window is still in time. Sending a busy packet again renews
// sent_ms and so restarts the window.
bool LinkTest::expired_locked(const LinkTestPacket &p, LinkClock::time_point now) const
{
    return ms_since_start(now) > p.sent_ms + kLinkTestOutcomeWaitMs;
}

// Tells whether a packet counts in the error rate. Acknowledged packets are decided by the MAC's
// result, or by its absence after the window; unacknowledged ones by an echo or the end of the
// window. Busy and refused packets stay out.
bool LinkTest::decided_locked(const LinkTestPacket &p, LinkClock::time_point now) const
{
    if (p.answer != MAC_TX_ACCEPTED)
        return false;
    if (settings_.acknowledged)
        return p.outcome != TxOutcome::Pending;
    return p.echo_ms >= 0 || expired_locked(p, now);
}

// Has a meaning only for a decided packet: an unacknowledged one still within its window would
// look lost here.
bool LinkTest::lost_locked(const LinkTestPacket &p) const
{
    if (settings_.acknowledged)
        return p.outcome == TxOutcome::Failed || p.outcome == TxOutcome::NoResult;
    return p.echo_ms < 0;
}

// Tells whether a stopping run must stay open for this packet, which is never longer than the
// packet's window.
bool LinkTest::waiting_locked(const LinkTestPacket &p, LinkClock::time_point now) const
{
    if (p.answer != MAC_TX_ACCEPTED || expired_locked(p, now))
        return false;
    // An acknowledged packet that failed was most likely lost on the way:
    // its echo is not waited for.
    const bool echo_expected =
        !settings_.acknowledged || (counters_.echoes > 0 && p.outcome == TxOutcome::Succeeded);
    // In an acknowledged run an echo is awaited if the packet succeeded and some echo has been
    // seen before. A peer that does not echo thus does not hold up the end of the run.
    return p.outcome == TxOutcome::Pending || (echo_expected && p.echo_ms < 0);
}

// Marks accepted packets without a result as NoResult after their window, then moves expire_from_
// past packets that need no more attention. That keeps the work of a tick small in a long run.
void LinkTest::expire_locked(LinkClock::time_point now)
{
    for (size_t i = expire_from_; i < packets_.size(); ++i) {
        LinkTestPacket &p = packets_[i];
        if (p.answer == MAC_TX_ACCEPTED && p.outcome == TxOutcome::Pending &&
            expired_locked(p, now)) {
            p.outcome = TxOutcome::NoResult;
            ++counters_.no_result;
        }
    }
    // Packets before this index can change only through late or duplicated
    // echoes, which need no expiry.
    while (expire_from_ < packets_.size()) {
        const LinkTestPacket &p = packets_[expire_from_];
        // Settled means refused, or accepted with its window over. An answer of 0 (call under way)
        // or busy can still change, and an accepted packet with its result may yet get its echo.
        // The first unsettled packet stops the advance, even if later ones are settled.
        const bool settled =
            (p.answer != MAC_TX_ACCEPTED && p.answer != 0 && p.answer != MAC_TX_BUSY) ||
            (p.answer == MAC_TX_ACCEPTED && expired_locked(p, now));
        if (!settled)
            break;
        ++expire_from_;
    }
}

void LinkTest::end_locked(LinkClock::time_point now)
{
    state_ = LinkTestState::Finished;
    // Freezes the elapsed time that later snapshots report.
    end_ = now;
}

// One step of the run: expire old packets, post the next request if it is due, and end the run if
// nothing is awaited. Returns true just once, in the call that ends the run; an idle or finished
// test gives false.
bool LinkTest::tick(LinkClock::time_point now)
{
    LinkTestRequest *request = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ == LinkTestState::Idle || state_ == LinkTestState::Finished)
            return false;
        // Comes before the end check because a finished run is no longer expired: a packet still
        // pending then would never be counted as without result.
        expire_locked(now);
        if (state_ == LinkTestState::Running && !in_flight_) {
            // next_sequence_ moves on for accepted and refused packets but not for busy ones, so
            // the count is of packets, not of calls.
            if (settings_.count != 0 && next_sequence_ >= settings_.count) {
                // No reason is given for a normal end. The check for Stopping further down can
                // finish the run within this same tick.
                stop_sending_locked(now, {});
            } else if (now >= next_due_ && !board_holds_packet_locked(now)) {
                // The request holds a shared pointer to the test, which keeps the test alive until
                // the request has been carried out or deleted.
                request = new LinkTestRequest{
                    shared_from_this(),     run_,
                    next_sequence_,         settings_.destination,
                    settings_.acknowledged, link_test_payload(settings_, next_sequence_)};
                // Set before the lock is let go, so a second tick cannot post another request for
                // the same packet.
                in_flight_ = true;
                // Keep to the interval's grid while the link keeps up; a
                // link that falls a whole interval behind starts a new grid
                // here instead of catching up in a burst.
                next_due_ += milliseconds(settings_.interval_ms);
                // At an interval of 50, a packet due at 100 and sent at 110 puts the next at 150.
                // Sent at 160 instead, 150 is already past and the next is due at 210.
                if (next_due_ <= now)
                    next_due_ = now + milliseconds(settings_.interval_ms);
            }
        }
        if (state_ == LinkTestState::Stopping && !in_flight_) {
            const bool waiting =
                std::any_of(packets_.begin() + ptrdiff_t(expire_from_), packets_.end(),
                            [&](const LinkTestPacket &p) { return waiting_locked(p, now); });
            if (!waiting) {
                end_locked(now);
                return true;
            }
        }
    }
    // Posting happens outside the lock because the callback may carry out the request on the spot,
    // and begin_call takes the same lock. A true answer hands the request over; on false it is
    // still owned here.
    if (request && !post_(kLinkTestRequest, request)) {
        delete request;
        std::lock_guard<std::mutex> hold(lock_);
        // No call will follow to clear this, and the run could not end while it is set.
        in_flight_ = false;
        if (state_ == LinkTestState::Running) {
            stop_sending_locked(now, "the request could not be handed to the scheduler thread");
        }
    }
    return false;
}

// The board's MAC keeps an accepted packet until it reports the packet's
// result, and answers MAC_TX_BUSY to the next one for that peer meanwhile:
// the test waits for the result instead. Unacknowledged packets are waited
// for once the board has been seen to report results for them.
bool LinkTest::board_holds_packet_locked(LinkClock::time_point now) const
{
    // Before the first packet has its answer there is no earlier one to wait for; the second test
    // keeps the index below in range.
    if (next_sequence_ == 0 || next_sequence_ > packets_.size())
        return false;
    if (!settings_.acknowledged && counters_.succeeded + counters_.failed == 0)
        return false;
    // The packet before the one due next. If its result never comes, the end of its window
    // releases the test.
    const LinkTestPacket &p = packets_[next_sequence_ - 1];
    return p.answer == MAC_TX_ACCEPTED && p.outcome == TxOutcome::Pending &&
           !expired_locked(p, now);
}

// The time the driver may sleep, or -1 when no clock time decides: the run is not sending, a call
// is under way, or the board still holds a packet. Then an event or the caller's own limit ends
// the wait.
int LinkTest::ms_until_due(LinkClock::time_point now) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ != LinkTestState::Running || in_flight_ || board_holds_packet_locked(now))
        return -1;
    // All packets are sent, so tick is wanted at once to move the run to Stopping.
    if (settings_.count != 0 && next_sequence_ >= settings_.count)
        return 0;
    // Rounded up: 0.4 ms left gives 1, not 0, so the driver does not wake just too early and spin.
    // A time already past gives 0.
    return int(std::max<int64_t>(0, ceil<milliseconds>(next_due_ - now).count()));
}

void LinkTest::set_wake(Wake wake)
{
    std::lock_guard<std::mutex> hold(lock_);
    wake_ = std::move(wake);
}

// Called with the lock held, so that set_wake({}) returning means no wake
// is under way any more: the owner may go.
void LinkTest::wake() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // The callback runs with lock_ held and so must not call back into the test. The driver's
    // takes just the driver's own lock.
    if (wake_ && (state_ == LinkTestState::Running || state_ == LinkTestState::Stopping))
        wake_();
}

// The index in packets_ is the sequence number. The pointer may dangle after the next push_back,
// so it is not kept beyond the lock.
LinkTestPacket *LinkTest::find_locked(uint32_t sequence)
{
    return sequence < packets_.size() ? &packets_[sequence] : nullptr;
}

// Claims the packet for a call. True obliges the caller to make the call and report it through
// call_answered.
bool LinkTest::begin_call(uint64_t run, uint32_t sequence, LinkClock::time_point now)
{
    std::lock_guard<std::mutex> hold(lock_);
    // in_flight_ is left alone here, since it now belongs to the newer run.
    if (run != run_)
        return false;
    if (state_ != LinkTestState::Running) {
        // The run was stopped before this request was taken. Clearing the flag lets tick finish
        // the run.
        in_flight_ = false;
        return false;
    }
    // A new packet gets its record here. A packet sent again after a busy answer finds its old
    // one, with its busy count kept.
    if (sequence == packets_.size()) {
        LinkTestPacket fresh;
        fresh.sequence = sequence;
        packets_.push_back(fresh);
    }
    LinkTestPacket *p = find_locked(sequence);
    if (!p)
        return false;
    calling_ = sequence;
    // 0 marks a call without an answer yet, which expire_locked and outcome_text rely on.
    p->answer = 0;
    p->sent_ms = ms_since_start(now);
    // Counts calls, not packets: two busy answers and then an acceptance add 3 to sent and 1 to
    // accepted.
    ++counters_.sent;
    return true;
}

// Recording and waking are separate because each takes the lock, which cannot be taken twice by
// one thread.
void LinkTest::call_answered(uint64_t run, uint32_t sequence, int answer, LinkClock::time_point now)
{
    record_answer(run, sequence, answer, now);
    wake();
}

// Sorts the answer into three cases: accepted moves on to the next packet, busy keeps the same
// packet for another try, and anything else ends the sending.
void LinkTest::record_answer(uint64_t run, uint32_t sequence, int answer, LinkClock::time_point now)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (run != run_)
        return;
    // Cleared for every answer of this run, since all of them end the call.
    in_flight_ = false;
    calling_.reset();
    LinkTestPacket *p = find_locked(sequence);
    if (!p)
        return;
    p->answer = answer;
    if (answer == MAC_TX_ACCEPTED) {
        busy_streak_ = 0;
        ++counters_.accepted;
        next_sequence_ = sequence + 1;
        return;
    }
    // A result that overtook this call's answer was someone else's.
    if (p->outcome == TxOutcome::Succeeded || p->outcome == TxOutcome::Failed) {
        // Takes the result back out of its counter and books it as unmatched, so the packet is
        // pending again and the totals still account for the event.
        --(p->outcome == TxOutcome::Succeeded ? counters_.succeeded : counters_.failed);
        ++counters_.unmatched;
        p->outcome = TxOutcome::Pending;
        p->result_ms = -1;
        p->ack_rssi.reset();
    }
    if (answer == MAC_TX_BUSY) {
        ++counters_.busy;
        ++p->busy;
        // Before its results are known, the board says by busy answers that
        // it is still sending: each one in a row doubles the wait before the
        // packet goes again, up to 2^kBusyBackoffSteps ms.
        busy_streak_ = std::min(busy_streak_ + 1, kBusyBackoffSteps);
        // With an interval of 3 ms the first busy answer waits 3 ms, as 2 is shorter; a second in
        // a row waits 4. Long intervals are not stretched.
        const int backoff_ms = std::max(settings_.interval_ms, 1 << busy_streak_);
        // Can postpone the due time tick has set but never bring it forward.
        next_due_ = std::max(next_due_, now + milliseconds(backoff_ms));
        return;
    }
    busy_streak_ = 0;
    // A failed remote call is not the board's refusal, so it is left out of the counter although
    // the packet's outcome is Refused as well.
    if (answer != kLinkCallFailed)
        ++counters_.refused;
    p->outcome = TxOutcome::Refused;
    next_sequence_ = sequence + 1;
    // If the run is stopping already, its first reason stays.
    if (state_ == LinkTestState::Running) {
        char buffer[80];
        stop_sending_locked(now, answer == kLinkCallFailed
                                     ? std::string("a call to the board failed")
                                     : std::string("the board answered ") +
                                           tx_result_text(answer, buffer, 80));
    }
}

// take_event has let go of the lock before wake takes it again. Just a matched MAC result wakes
// the driver, because that is what can release the next packet.
void LinkTest::on_mac_event(const MAC_CALLBACK_T &event, LinkClock::time_point now)
{
    if (take_event(event, now))
        wake();
}

// Matches one event to a packet and returns true if it was the MAC's result for one. MAC results
// carry no sequence number here, so they are matched by order; echoes are matched by payload.
bool LinkTest::take_event(const MAC_CALLBACK_T &event, LinkClock::time_point now)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A finished run still takes events, so a late echo is counted after the end. An idle test has
    // no packets to match.
    if (state_ == LinkTestState::Idle || event.peer_address != settings_.destination)
        return false;
    const int64_t at = ms_since_start(now);
    if (event.event_kind == PL_WIRE_EVENT_TX_FAILED ||
        event.event_kind == PL_WIRE_EVENT_TX_SUCCEEDED) {
        // Only the newest accepted packet can still be in the MAC.
        LinkTestPacket *target = nullptr;
        // Walks back to the newest accepted packet and stops there. If that one has its result
        // already, the event is not credited to an older packet.
        for (auto it = packets_.rbegin(); it != packets_.rend(); ++it) {
            if (it->answer == MAC_TX_ACCEPTED) {
                if (it->outcome == TxOutcome::Pending)
                    target = &*it;
                break;
            }
        }
        // The result can arrive before the call has returned its answer. It then goes to the
        // packet being called, and record_answer takes it back if the answer turns out not to be
        // an acceptance.
        if (!target && calling_) {
            LinkTestPacket *p = find_locked(*calling_);
            if (p && p->outcome == TxOutcome::Pending)
                target = p;
        }
        if (!target) {
            ++counters_.unmatched;
            return false;
        }
        target->result_ms = at;
        last_result_ms_ = at;
        if (event.event_kind == PL_WIRE_EVENT_TX_SUCCEEDED) {
            target->outcome = TxOutcome::Succeeded;
            ++counters_.succeeded;
            // The reading is kept for acknowledged runs alone, as the strength of the
            // acknowledgement.
            if (settings_.acknowledged)
                target->ack_rssi = event.rssi_dbm;
        } else {
            target->outcome = TxOutcome::Failed;
            ++counters_.failed;
        }
        return true;
    }
    if (event.event_kind != PL_WIRE_EVENT_RECEIVED)
        return false;
    // A null payload becomes an empty span, which link_test_sequence rejects as too short.
    const auto sequence = link_test_sequence(
        settings_,
        std::span<const uint8_t>(event.payload, event.payload ? event.payload_length : 0));
    // A well-formed payload whose sequence was not sent in this run finds no packet and counts as
    // unmatched.
    LinkTestPacket *p = sequence ? find_locked(*sequence) : nullptr;
    if (!p) {
        ++counters_.unmatched;
        return false;
    }
    // The first echo decides, even if it was late; further ones are counted as duplicates and
    // change neither time nor RSSI.
    if (++p->echoes > 1) {
        ++counters_.echoes_duplicated;
        return false;
    }
    // A late echo leaves echo_ms at -1, so an unacknowledged packet already counted as lost stays
    // lost and the error rate does not change back.
    if (p->sent_ms >= 0 && at > p->sent_ms + kLinkTestOutcomeWaitMs) {
        p->echo_late = true;
        ++counters_.echoes_late;
        return false;
    }
    p->echo_ms = at;
    last_result_ms_ = at;
    p->echo_rssi = event.rssi_dbm;
    ++counters_.echoes;
    // If 7 arrives and then 5, one echo is out of order and the highest stays 7, so a following 6
    // counts too.
    if (highest_echo_ && *sequence < *highest_echo_)
        ++counters_.echoes_out_of_order;
    highest_echo_ = std::max(highest_echo_.value_or(0), *sequence);
    return false;
}

// Works out the figures from the packets under a single lock, so they agree with each other. The
// cost grows with the length of the run.
LinkTestSnapshot LinkTest::snapshot(LinkClock::time_point now) const
{
    std::lock_guard<std::mutex> hold(lock_);
    LinkTestSnapshot s;
    s.state = state_;
    s.settings = settings_;
    s.counters = counters_;
    s.end_reason = end_reason_;
    s.packets = uint32_t(packets_.size());
    s.last_result_ms = last_result_ms_;
    std::vector<int> rssi;
    for (const LinkTestPacket &p : packets_) {
        if (decided_locked(p, now)) {
            ++s.decided;
            // Adds 1 for a lost packet and 0 otherwise; asked of decided packets alone, as
            // lost_locked requires.
            s.lost += lost_locked(p);
        }
        if (p.answer == MAC_TX_ACCEPTED)
            if (const auto r = p.rssi())
                rssi.push_back(*r);
    }
    // With nothing decided yet the rate is 0 by convention, which also avoids dividing by zero.
    s.per = s.decided ? double(s.lost) / double(s.decided) : 0.0;
    s.per_interval = wilson_interval(s.lost, s.decided);
    s.rssi = rssi_stats(rssi);
    if (state_ != LinkTestState::Idle) {
        // The elapsed time includes the wait for the last results and stands still once the run
        // has finished.
        const auto until = state_ == LinkTestState::Finished ? end_ : now;
        s.elapsed_s = duration<double>(until - start_).count();
    }
    if (state_ != LinkTestState::Idle) {
        // The rate covers the sending time alone. 100 packets accepted in 5 s give 20 per second
        // even if the run then waits another second.
        const auto sending = state_ == LinkTestState::Running ? now : sending_end_;
        const double seconds = duration<double>(sending - start_).count();
        if (seconds > 0)
            s.packets_per_second = double(counters_.accepted) / seconds;
    }
    // Busy retries do not advance progress. A run without a count keeps the default.
    if (settings_.count)
        s.progress = std::min(1.0, double(next_sequence_) / double(settings_.count));
    return s;
}

std::vector<LinkTestPacket> LinkTest::packets() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // A copy, so the caller can read it without the lock while the run goes on.
    return packets_;
}

// Gives the error rate after each packet, one value per packet. For received, lost, undecided,
// received the values are 0, 0.5, 0.5 and 0.33.
std::vector<double> LinkTest::running_per(LinkClock::time_point now) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<double> per;
    per.reserve(packets_.size());
    uint64_t decided = 0, lost = 0;
    for (const LinkTestPacket &p : packets_) {
        if (decided_locked(p, now)) {
            ++decided;
            lost += lost_locked(p);
        }
        // An undecided packet repeats the last rate. Before the first decided one there is no
        // rate, and NaN marks that.
        per.push_back(decided ? double(lost) / double(decided)
                              : std::numeric_limits<double>::quiet_NaN());
    }
    return per;
}

std::string LinkTest::summary_line(const LinkTestSnapshot &s)
{
    const LinkTestCounters &c = s.counters;
    std::string line = format_value("Link test to 0x%02x: accepted %u, ", s.settings.destination,
                                    unsigned(c.accepted));
    // The failed figure includes packets without a result, as the error rate does; the CSV and
    // JSON counters keep the two apart. Unacknowledged runs are described by echoes instead, since
    // those decide them.
    if (s.settings.acknowledged)
        line += format_value("succeeded %u, failed %u", unsigned(c.succeeded),
                             unsigned(c.failed + c.no_result));
    else
        line += format_value("echoed %u, lost %u", unsigned(s.decided - s.lost), unsigned(s.lost));
    line += format_value(", busy %u; PER %.2f %% (95 %% CI %.2f to %.2f %%)", unsigned(c.busy),
                         100 * s.per, 100 * s.per_interval.low, 100 * s.per_interval.high);
    if (s.rssi.count)
        line += format_value("; RSSI mean %.1f dBm, min %d, max %d, SD %.1f dB", s.rssi.mean,
                             s.rssi.min, s.rssi.max, s.rssi.sd);
    else
        line += "; no RSSI";
    line += format_value("; %.2f packets/s over %.1f s", s.packets_per_second, s.elapsed_s);
    if (!s.end_reason.empty())
        line += " (" + s.end_reason + ")";
    return line;
}

std::string LinkTest::rate_text(const LinkTestSnapshot &s)
{
    // Avoids dividing by zero for settings whose interval is still 0.
    const int interval = std::max(1, s.settings.interval_ms);
    return format_value("Elapsed %.1f s, %.2f packets per second (the interval allows %.2f)",
                        s.elapsed_s, s.packets_per_second, 1000.0 / interval);
}

// Writes two comment lines, the settings and the summary, before the counters. export_csv depends
// on the summary being the second line.
std::string LinkTest::csv(const LinkTestSnapshot &s, const std::vector<LinkTestPacket> &packets)
{
    const LinkTestCounters &c = s.counters;
    std::string out = "# " + settings_line(s.settings) + "\n";
    out += "# " + summary_line(s) + "\n";
    out +=
        format_value("# sent %u, accepted %u, busy %u, refused %u, succeeded %u, failed %u, "
                     "no result %u, echoes %u, out of order %u, duplicated %u, late %u, "
                     "unmatched %u\n",
                     unsigned(c.sent), unsigned(c.accepted), unsigned(c.busy), unsigned(c.refused),
                     unsigned(c.succeeded), unsigned(c.failed), unsigned(c.no_result),
                     unsigned(c.echoes), unsigned(c.echoes_out_of_order),
                     unsigned(c.echoes_duplicated), unsigned(c.echoes_late), unsigned(c.unmatched));
    out += "sequence,time_sent_ms,tx_result,time_result_ms,echo,rssi_dbm\n";
    char buffer[80];
    for (const LinkTestPacket &p : packets) {
        out += format_value("%u,", unsigned(p.sequence));
        // A time that does not exist leaves its field empty but keeps the comma, so all rows have
        // the same six columns.
        out += p.sent_ms >= 0 ? format_value("%lld,", (long long)p.sent_ms) : std::string(",");
        out += outcome_text(p, buffer, sizeof buffer);
        out +=
            p.result_ms >= 0 ? format_value(",%lld,", (long long)p.result_ms) : std::string(",,");
        out += echo_name(p);
        const auto rssi = p.rssi();
        out += rssi ? format_value(",%d\n", *rssi) : std::string(",\n");
    }
    return out;
}

LinkTestDriver::LinkTestDriver(std::shared_ptr<LinkTest> test) : test_(std::move(test))
{
    // The callback holds a bare pointer to this driver, so it must be removed before the driver
    // goes.
    test_->set_wake([this] { interrupt(); });
}

// set_wake takes the test's lock, under which wakes are made, so no callback can be running in
// this driver once it returns.
LinkTestDriver::~LinkTestDriver() { test_->set_wake({}); }

void LinkTestDriver::interrupt()
{
    std::lock_guard<std::mutex> hold(lock_);
    // The flag remembers a wake that comes while nobody is waiting; the next wait then returns at
    // once.
    wake_ = true;
    woken_.notify_all();
}

bool LinkTestDriver::step(milliseconds max_wait)
{
    if (tick())
        return true;
    wait(max_wait);
    return false;
}

bool LinkTestDriver::tick() { return test_->tick(LinkClock::now()); }

void LinkTestDriver::wait(milliseconds max_wait)
{
    // Asked before the driver's lock is taken. A wake takes the test's lock and then the driver's,
    // so asking with the driver's lock held would reverse the order and could deadlock.
    const int due = test_->ms_until_due(LinkClock::now());
    // With 30 ms until the packet and a limit of 100, the wait is 30 ms. A due time of -1 leaves
    // the limit alone to bound it.
    const milliseconds span = due >= 0 ? std::min(milliseconds(due), max_wait) : max_wait;
    std::unique_lock<std::mutex> hold(lock_);
    woken_.wait_for(hold, span, [this] { return wake_; });
    // Uses up the wake, or the next wait would return without sleeping.
    wake_ = false;
}

// Empty when the board was never busy, which the callers use to leave the note out. 5 busy answers
// in 20 calls read as 25 %, and a rate of 4 packets per second as one every 250 ms.
std::string LinkTest::busy_text(const LinkTestSnapshot &s)
{
    const LinkTestCounters &c = s.counters;
    if (!c.busy)
        return {};
    std::string text = format_value(
        "The board was busy for %llu of %llu calls (%.0f %%): those packets were sent again at "
        "the next interval.",
        (unsigned long long)c.busy, (unsigned long long)c.sent,
        c.sent ? 100.0 * double(c.busy) / double(c.sent) : 0.0);
    if (s.packets_per_second > 0)
        text += format_value(" It accepted %.2f packets per second (one every %.0f ms).",
                             s.packets_per_second, 1000.0 / s.packets_per_second);
    return text;
}

std::string LinkTest::tx_result_name(const LinkTestPacket &p)
{
    char buffer[80];
    // The conversion to std::string copies the text before the local buffer goes out of scope.
    return outcome_text(p, buffer, sizeof buffer);
}

const char *LinkTest::echo_name(const LinkTestPacket &p)
{
    return p.echo_ms >= 0 ? "yes" : p.echo_late ? "late" : "no";
}

// The heading of a report as plain lines, without comment marks. The board line is written even if
// its text is empty, while the start time and the busy note are left out.
std::vector<std::string> header_lines(const LinkTestSnapshot &s, const ExportContext &context)
{
    std::vector<std::string> lines{LinkTest::settings_line(s.settings)};
    if (!context.started.empty())
        lines.push_back("Started " + context.started);
    lines.push_back("Board: " + context.board);
    lines.push_back(LinkTest::summary_line(s));
    if (const std::string busy = LinkTest::busy_text(s); !busy.empty())
        lines.push_back(busy);
    return lines;
}

std::string export_csv(const LinkTestSnapshot &s, const std::vector<LinkTestPacket> &packets,
                       const ExportContext &context)
{
    // The file says when and against which board it was measured; the
    // settings and the summary follow in the test's own comment lines.
    std::string text;
    if (!context.started.empty())
        text += "# Started " + context.started + "\n";
    text += "# Board: " + context.board + "\n";
    // The insertion below finds the second line break and puts the busy note after it, so csv must
    // keep settings and summary as its first two lines.
    std::string rows = LinkTest::csv(s, packets);
    // What being busy cost goes under the summary, the test's second line.
    if (const std::string busy = LinkTest::busy_text(s); !busy.empty())
        rows.insert(rows.find('\n', rows.find('\n') + 1) + 1, "# " + busy + "\n");
    return text + rows;
}

// Builds the report with an ordered JSON type, so the members come out in the order written here.
std::string result_json(const LinkTestSnapshot &s, const std::vector<LinkTestPacket> &packets,
                        const ExportContext &context)
{
    using nlohmann::ordered_json;
    const LinkTestSettings &set = s.settings;
    const LinkTestCounters &c = s.counters;
    // These are texts for reading, not input for read_settings: destination 6 appears as "0x06"
    // and the fill under its display name.
    ordered_json settings = {
        {"destination", format_value("0x%02x", set.destination)},
        {"acknowledged", set.acknowledged},
        {"count", set.count},
        {"interval_ms", set.interval_ms},
        {"payload_length", set.payload_length},
        {"fill", fill_pattern_names()[size_t(set.fill)]},
    };
    ordered_json counters = {
        {"sent", c.sent},
        {"accepted", c.accepted},
        {"busy", c.busy},
        {"refused", c.refused},
        {"succeeded", c.succeeded},
        {"failed", c.failed},
        {"no_result", c.no_result},
        {"echoes", c.echoes},
        {"echoes_out_of_order", c.echoes_out_of_order},
        {"echoes_duplicated", c.echoes_duplicated},
        {"echoes_late", c.echoes_late},
        {"unmatched", c.unmatched},
    };
    // Without any reading the member is null, so that zeros are not taken for measured values.
    ordered_json rssi = nullptr;
    if (s.rssi.count)
        rssi = {{"count", s.rssi.count},
                {"mean_dbm", s.rssi.mean},
                {"min_dbm", s.rssi.min},
                {"max_dbm", s.rssi.max},
                {"sd_db", s.rssi.sd}};
    ordered_json summary = {
        {"text", LinkTest::summary_line(s)},
        {"counters", counters},
        {"decided", s.decided},
        {"lost", s.lost},
        {"per", s.per},
        {"per_ci95", {{"low", s.per_interval.low}, {"high", s.per_interval.high}}},
        {"rssi", rssi},
        {"elapsed_s", s.elapsed_s},
        {"packets_per_second", s.packets_per_second},
        {"end_reason", s.end_reason},
    };
    // The member is present just when there is something to say, so a reader must treat it as
    // optional.
    if (const std::string busy = LinkTest::busy_text(s); !busy.empty())
        summary["busy_note"] = busy;
    // Both branches are spelled out as JSON values because the conditional operator needs one
    // common type.
    auto text_or_null = [](const std::string &t) {
        return t.empty() ? ordered_json(nullptr) : ordered_json(t);
    };
    ordered_json rows = ordered_json::array();
    for (const LinkTestPacket &p : packets) {
        const auto r = p.rssi();
        // Times of -1 and missing readings become null, so a row has the same members for every
        // packet.
        rows.push_back({
            {"sequence", p.sequence},
            {"time_sent_ms", p.sent_ms >= 0 ? ordered_json(p.sent_ms) : ordered_json(nullptr)},
            {"tx_result", LinkTest::tx_result_name(p)},
            {"time_result_ms",
             p.result_ms >= 0 ? ordered_json(p.result_ms) : ordered_json(nullptr)},
            {"echo", LinkTest::echo_name(p)},
            {"rssi_dbm", r ? ordered_json(*r) : ordered_json(nullptr)},
        });
    }
    const ordered_json result = {{"settings", settings},
                                 {"started", context.started},
                                 {"board", context.board},
                                 {"board_name", text_or_null(context.board_name)},
                                 {"board_serial", text_or_null(context.board_serial)},
                                 {"summary", summary},
                                 {"packets", rows}};
    // dump throws on text that is not valid UTF-8, such as a badly encoded board name; the C
    // interface turns that into null.
    return result.dump(2) + "\n";
}

std::string iso8601_utc_seconds(std::chrono::system_clock::time_point time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // Fills the local structure, unlike gmtime, whose shared buffer another thread could
    // overwrite.
    gmtime_r(&t, &utc);
    // The text takes 20 characters and a terminator. Fractions of a second are not shown.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {

// Searching backwards from position 0 compares at the start alone, without scanning the rest of
// the text.
bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Turns a device path into words by its prefix: "usb:X1" becomes "USB board X1". A path with no
// known prefix is given back unchanged.
std::string board_name(const std::string &path)
{
    if (path.empty())
        return "no board";
    if (starts_with(path, "usb:"))
        return "USB board " + path.substr(4);
    if (starts_with(path, platform::simsock::kPathPrefix)) {
        const std::string socket = path.substr(std::string(platform::simsock::kPathPrefix).size());
        // Shows just the last part of the socket's path. Without a slash rfind gives npos, and
        // adding 1 wraps to 0, so the whole text is kept.
        return "simulated board (boardsim process, " + socket.substr(socket.rfind('/') + 1) + ")";
    }
    if (starts_with(path, "inproc:"))
        return "simulated board in this process";
    return path;
}

std::string firmware_text(std::optional<uint16_t> sw_version)
{
    if (!sw_version)
        return "not read";
    // The high byte is the RPC version and the low byte the MAC version: 0x0102 reads as 0x01 and
    // 0x02.
    return format_value("RPC version 0x%02X, MAC version 0x%02X", unsigned(*sw_version >> 8),
                        unsigned(*sw_version & 0xFF));
}

std::string board_line(const std::string &device_path, std::optional<uint16_t> sw_version)
{
    return board_name(device_path) + ", firmware " + firmware_text(sw_version);
}

std::string board_line(const std::string &name, const std::string &serial,
                       const std::string &device_path, std::optional<uint16_t> sw_version)
{
    const std::string line = board_line(device_path, sw_version);
    // Without a name the serial is left out too, and the line is the same as the shorter
    // overload's.
    if (name.empty())
        return line;
    return name + (serial.empty() ? " (no serial), " : " (serial " + serial + "), ") + line;
}

}  // namespace trxlinktest
