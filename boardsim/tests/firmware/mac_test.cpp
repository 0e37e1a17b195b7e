/*
 * Tests the radio MAC on simulated time. A Mac takes packets through transmit, whose return value
 * says only whether the packet was accepted, and schedules the rest through a timer callback;
 * outcomes and received packets show up as events in the host once the test advances the timers.
 * The first tests check queueing, retries, purge, close, channel access and duty cycle. The later
 * ones send hundreds of packets through a lossy channel and compare what the sender sees with the
 * peer's counters.
 */
#include <boardsim/firmware/mac.h>
#include <boardsim/testing/firmware_fakes.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace boardsim::firmware;
using boardsim::testing::FakeHost;
using boardsim::testing::FakeTimers;
using namespace std::chrono_literals;

namespace {

class MacTest : public ::testing::Test {
protected:
    MacTest()
    {
        // Delays go to the test's timers, so time moves only in advance().
        mac.attach(&host, [this](std::chrono::milliseconds d, std::function<void()> fn) {
            timers.after(d, std::move(fn));
        });
        // Without CSMA there is no wait before a frame, which lets the tests reckon in air times;
        // three retries make four attempts for an unanswered packet.
        settings.use_csma = false;
        settings.baud_rate = 9600;
        settings.max_retries = 3;
        apply();
    }
    // The MAC and the PHY are configured separately; changing the baud rate in only one of them
    // would leave the air times out of step with the settings.
    void apply()
    {
        mac.configure(settings);
        phy.configure(settings.baud_rate, settings.preamble_length);
    }

    // Members are built in this order: the PHY needs the timers' clock and the MAC needs the PHY.
    // settings comes after them but is ready before the constructor body uses it.
    FakeTimers timers;
    FakeHost host;
    Phy phy{timers.clock()};
    Mac mac{phy, default_peers()};
    ProtocolSettings settings = default_settings();
    const std::vector<uint8_t> payload{0x41, 0x42, 0x43};
};

}  // namespace

TEST_F(MacTest, ImmediateAnswers)
{
    settings.unit_short_address = 0x01;
    settings.max_address_value = 100;
    settings.max_payload = 10;
    apply();
    const std::vector<uint8_t> ten(10, 0x55), eleven(11, 0x55);
    // The rows share one queue and time stands still, so their order matters: the last row is busy
    // because the first still holds 0x05. The highest address is 100 = 0x64, so 0x65 is one too
    // high. The accepted rows, to 0x05, 0x30, 0x07 and broadcast, leave four packets queued.
    const struct {
        const char *what;
        uint8_t dest;
        bool ack;
        const std::vector<uint8_t> &data;
        uint8_t expected;
    } rows[] = {
        {"present peer", 0x05, true, payload, PL_WIRE_TX_ACCEPTED},
        {"absent peer", 0x30, true, payload, PL_WIRE_TX_ACCEPTED},
        {"max payload exactly", 0x07, false, ten, PL_WIRE_TX_ACCEPTED},
        {"one byte too many", 0x06, false, eleven, PL_WIRE_TX_PAYLOAD_TOO_BIG},
        {"own address", 0x01, false, payload, PL_WIRE_TX_ERROR},
        {"above max address", 0x65, false, payload, PL_WIRE_TX_ERROR},
        {"broadcast acknowledged", Mac::kBroadcast, true, payload, PL_WIRE_TX_ERROR},
        {"broadcast", Mac::kBroadcast, false, payload, PL_WIRE_TX_ACCEPTED},
        {"destination already queued", 0x05, false, payload, PL_WIRE_TX_BUSY},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(mac.transmit(r.dest, r.ack, r.data), r.expected);
    }
    EXPECT_EQ(mac.queue_length(), 4u);
    EXPECT_TRUE(host.events.empty());  // outcomes come later
}

TEST_F(MacTest, PresentPeerAcknowledgesAfterAirTime)
{
    ASSERT_EQ(mac.transmit(0x05, true, payload), PL_WIRE_TX_ACCEPTED);
    const auto air = phy.frame_air_time(payload.size());
    // Rounded down to whole milliseconds and then one less, to stop surely before the frame ends:
    // 16.7 ms would give 15 ms.
    timers.advance(std::chrono::floor<std::chrono::milliseconds>(air) - 1ms);
    EXPECT_TRUE(host.events.empty());
    timers.advance(1s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_SUCCEEDED);
    EXPECT_EQ(host.events[0].peer, 0x05);
    EXPECT_FALSE(mac.queued(0x05));
}

TEST_F(MacTest, AbsentPeerFailsOnlyAfterEveryRetry)
{
    ASSERT_EQ(mac.transmit(0x30, true, payload), PL_WIRE_TX_ACCEPTED);
    const auto air = phy.frame_air_time(payload.size());
    // 1 + 3 attempts, each at least the frame's air time.
    timers.advance(std::chrono::floor<std::chrono::milliseconds>(4 * air) - 1ms);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(mac.queued(0x30));
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_FAILED);
    EXPECT_EQ(host.events[0].peer, 0x30);
    EXPECT_FALSE(mac.queued(0x30));
}

TEST_F(MacTest, UnacknowledgedSucceedsOnceSentEvenWithNobodyListening)
{
    ASSERT_EQ(mac.transmit(0x30, false, payload), PL_WIRE_TX_ACCEPTED);
    timers.advance(1s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_SUCCEEDED);
}

TEST_F(MacTest, EchoingPeerAcknowledgesThenSendsThePayloadBack)
{
    ASSERT_EQ(mac.transmit(0x06, true, payload), PL_WIRE_TX_ACCEPTED);
    timers.advance(2s);
    // 0x06 is an echoing peer in default_peers(). The acknowledgement is reported before the echo
    // arrives.
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_SUCCEEDED);
    const auto &echo = host.events[1];
    EXPECT_EQ(echo.kind, PL_WIRE_EVENT_RECEIVED);
    EXPECT_EQ(echo.peer, 0x06);
    EXPECT_EQ(echo.payload, payload);
    EXPECT_LT(echo.rssi_dbm, -20);
    EXPECT_GT(echo.rssi_dbm, -120);
}

TEST_F(MacTest, PeerSwitchedAbsentStopsAcknowledging)
{
    mac.set_peer(0x06, PeerMode::Absent);
    mac.set_peer(0x40, PeerMode::Present);
    ASSERT_EQ(mac.transmit(0x06, true, payload), PL_WIRE_TX_ACCEPTED);
    ASSERT_EQ(mac.transmit(0x40, true, payload), PL_WIRE_TX_ACCEPTED);
    timers.advance(5s);
    ASSERT_EQ(host.events.size(), 2u);
    // 0x40 goes on air after 0x06 has used up its retries.
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_FAILED);
    EXPECT_EQ(host.events[0].peer, 0x06);
    EXPECT_EQ(host.events[1].kind, PL_WIRE_EVENT_TX_SUCCEEDED);
    EXPECT_EQ(host.events[1].peer, 0x40);
}

TEST_F(MacTest, PurgeDropsTheQueuedPacketWithoutAnEvent)
{
    EXPECT_FALSE(mac.purge(0x05));
    ASSERT_EQ(mac.transmit(0x05, true, payload), PL_WIRE_TX_ACCEPTED);  // on air
    ASSERT_EQ(mac.transmit(0x07, true, payload), PL_WIRE_TX_ACCEPTED);  // waiting
    EXPECT_TRUE(mac.purge(0x07));
    EXPECT_TRUE(mac.purge(0x05));
    EXPECT_FALSE(mac.purge(0x05));
    EXPECT_EQ(mac.queue_length(), 0u);
    // The destination is free again at once.
    ASSERT_EQ(mac.transmit(0x07, false, payload), PL_WIRE_TX_ACCEPTED);
    // The timer started for the purged frame to 0x05 may still fire here; it must not report
    // anything, so the one event belongs to 0x07.
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].peer, 0x07);
}

TEST_F(MacTest, FullTransmitBuffersAnswerBusy)
{
    settings.num_bs_tx_buffers = 2;
    apply();
    EXPECT_EQ(mac.transmit(0x05, true, payload), PL_WIRE_TX_ACCEPTED);
    EXPECT_EQ(mac.transmit(0x07, true, payload), PL_WIRE_TX_ACCEPTED);
    // 0x06 itself has nothing queued, so this is refused for want of a buffer: the frame on air
    // still occupies one of the two.
    EXPECT_EQ(mac.transmit(0x06, true, payload), PL_WIRE_TX_BUSY);
}

TEST_F(MacTest, CloseDropsQueueAndRefusesUntilInitialised)
{
    ASSERT_EQ(mac.transmit(0x05, true, payload), PL_WIRE_TX_ACCEPTED);
    mac.close();
    EXPECT_EQ(mac.transmit(0x05, true, payload), PL_WIRE_TX_ERROR);
    // While closed, received packets are dropped as well, and the frame sent before close() brings
    // no outcome when time moves on.
    mac.receive(0x06, -50, payload);
    timers.advance(2s);
    EXPECT_TRUE(host.events.empty());

    EXPECT_TRUE(mac.initialise());
    EXPECT_EQ(mac.transmit(0x05, true, payload), PL_WIRE_TX_ACCEPTED);
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_SUCCEEDED);
}

TEST_F(MacTest, PollIsAnEmptyFrameThatNothingEchoes)
{
    EXPECT_EQ(mac.poll_downlink(0x06, true), PL_WIRE_TX_ACCEPTED);
    EXPECT_EQ(mac.poll_downlink(0x06, true), PL_WIRE_TX_BUSY);
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_SUCCEEDED);
}

TEST_F(MacTest, CsmaDelaysButStillDelivers)
{
    settings.use_csma = true;
    apply();
    ASSERT_EQ(mac.transmit(0x05, true, payload), PL_WIRE_TX_ACCEPTED);
    // The least time before an outcome: the channel measurements and the shortest backoff,
    // reckoned in steps of 100 microseconds, and then the frame itself. It is a lower bound, hence
    // the generous 2 s afterwards.
    const auto cca =
        std::chrono::microseconds(settings.cca_num_meas * settings.cca_meas_spacing * 100 +
                                  settings.backoff_period_min * 100);
    timers.advance(
        std::chrono::floor<std::chrono::milliseconds>(cca + phy.frame_air_time(payload.size())) -
        1ms);
    EXPECT_TRUE(host.events.empty());
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
}

// Slow enough that whole seconds of air time show in the counter.
TEST_F(MacTest, DutyCycleCountsEveryAttemptOverTheLastHour)
{
    // At 100 bit/s the 240 payload bytes alone take 19.2 s, so four attempts use over 76 s, more
    // than 2 % of an hour.
    settings.baud_rate = 100;
    settings.max_payload = 240;
    apply();
    const std::vector<uint8_t> big(240, 0);
    const auto air = phy.frame_air_time(big.size());
    EXPECT_EQ(phy.duty_cycle(), 0);
    ASSERT_EQ(mac.transmit(0x30, true, big), PL_WIRE_TX_ACCEPTED);
    timers.advance(10min);
    ASSERT_EQ(host.events.size(), 1u);
    const double expected =
        4 * std::chrono::duration<double>(air).count() / 3600 * 100 * Phy::kUnitsPerPercent;
    EXPECT_NEAR(phy.duty_cycle(), expected, 1.0);
    // The attempts now lie more than an hour back and have left the window.
    timers.advance(1h);
    EXPECT_EQ(phy.duty_cycle(), 0);
}

namespace {

// What the sender could observe in a run, as opposed to the PeerCounts the channel keeps.
struct ChannelRun {
    int succeeded = 0, failed = 0, echoes = 0;
    std::vector<int> echo_rssi, ack_rssi;
};

// Sends n packets to dest one after the other, each once the last one's
// outcome and echo are in.
ChannelRun send_each(Mac &mac, FakeTimers &timers, FakeHost &host, uint8_t dest, bool ack, int n)
{
    ChannelRun run;
    const std::vector<uint8_t> payload{0x10, 0x20, 0x30, 0x40};
    for (int i = 0; i < n; ++i) {
        host.events.clear();
        EXPECT_EQ(mac.transmit(dest, ack, payload), PL_WIRE_TX_ACCEPTED);
        timers.advance(2s);
        for (const auto &e : host.events) {
            if (e.kind == PL_WIRE_EVENT_TX_SUCCEEDED) {
                ++run.succeeded;
                // Without an acknowledgement no signal was heard, so there is no RSSI to sample.
                if (ack)
                    run.ack_rssi.push_back(e.rssi_dbm);
            } else if (e.kind == PL_WIRE_EVENT_TX_FAILED) {
                ++run.failed;
            } else if (e.kind == PL_WIRE_EVENT_RECEIVED && e.payload == payload) {
                ++run.echoes;
                run.echo_rssi.push_back(e.rssi_dbm);
            }
        }
    }
    return run;
}

// The sample standard deviation, divided by n - 1, so it needs at least two values.
std::pair<double, double> mean_and_sd(const std::vector<int> &v)
{
    double sum = 0, sq = 0;
    for (int x : v)
        sum += x;
    const double mean = sum / double(v.size());
    for (int x : v)
        sq += (x - mean) * (x - mean);
    return {mean, std::sqrt(sq / double(v.size() - 1))};
}

// The RSSI fields stay unset, so update_peer leaves the peer's values as they are.
PeerUpdate channel(uint8_t address, PeerMode mode, double loss, double return_loss)
{
    PeerUpdate u;
    u.address = address;
    u.mode = mode;
    u.loss = loss;
    u.return_loss = return_loss;
    return u;
}

}  // namespace

// Each row: what the sender sees must add up to what the channel says it
// dropped, and the drops must be near the configured rates (five standard
// deviations of a binomial count).
TEST_F(MacTest, LossyChannelDropsWhatItCounts)
{
    const int n = 300;
    const struct {
        const char *what;
        PeerMode mode;
        bool ack;
        double loss, return_loss;
    } rows[] = {
        {"acknowledged, lost on the way", PeerMode::Present, true, 0.2, 0.0},
        {"acknowledged, lost on the way back", PeerMode::Echo, true, 0.0, 0.3},
        {"unacknowledged echo, both ways", PeerMode::Echo, false, 0.1, 0.2},
        {"lossless", PeerMode::Echo, true, 0.0, 0.0},
    };
    // For 300 packets at a rate of 0.2 this allows 60 plus or minus 35.1, as five times the root
    // of 48 is 34.6. At a rate of 0 just the 0.5 remains, so the count must be exactly 0.
    auto near = [](double count, double trials, double p) {
        EXPECT_NEAR(count, trials * p, 5 * std::sqrt(trials * p * (1 - p)) + 0.5);
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Updating the peer also resets its counters, so each row starts from 0.
        mac.update_peer(channel(0x06, r.mode, r.loss, r.return_loss));
        const ChannelRun run = send_each(mac, timers, host, 0x06, r.ack, n);
        const PeerCounts c = mac.peer_counts(0x06);
        // sent counts packets, not attempts, and a loss takes the packet with its retries: a fresh
        // draw for each of four attempts would fail only 0.2^4 = 0.16 % of them, not 20 %.
        EXPECT_EQ(c.sent, uint64_t(n));
        EXPECT_EQ(run.succeeded + run.failed, n);
        near(double(c.dropped), n, r.loss);
        // The peer echoes whatever reached it, acknowledged or not.
        EXPECT_EQ(c.echoed, r.mode == PeerMode::Echo ? c.sent - c.dropped : 0u);
        // Failures not explained by a drop on the way out are lost acknowledgements: with 90
        // failures and no drops, as the second row may give, 90 acknowledgements were lost.
        const int64_t acks_lost = r.ack ? run.failed - int64_t(c.dropped) : 0;
        const int64_t echoes_lost = int64_t(c.echoed) - run.echoes;
        EXPECT_GE(acks_lost, 0);
        // Acknowledgements and echoes lost on the way back share this one counter.
        EXPECT_EQ(uint64_t(acks_lost + echoes_lost), c.dropped_back);
        near(double(echoes_lost), double(c.echoed), r.return_loss);
        if (!r.ack)
            EXPECT_EQ(run.failed, 0);  // sent is all an unacknowledged frame can tell
        else
            near(double(acks_lost), double(n - c.dropped), r.return_loss);
    }
}

TEST_F(MacTest, RssiFollowsTheChannelsMeanAndSpread)
{
    PeerUpdate u = channel(0x06, PeerMode::Echo, 0, 0);
    u.rssi_dbm = -72;
    u.rssi_spread_db = 4;
    mac.update_peer(u);
    const int n = 400;
    const ChannelRun run = send_each(mac, timers, host, 0x06, true, n);
    ASSERT_EQ(run.echo_rssi.size(), size_t(n));
    for (const auto *sample : {&run.echo_rssi, &run.ack_rssi}) {
        const auto [mean, sd] = mean_and_sd(*sample);
        // Five standard errors of the mean; the spread within 20 %
        // (its standard error is about 3.5 % here, and rounding adds little).
        EXPECT_NEAR(mean, -72, 5 * 4 / std::sqrt(n));
        EXPECT_NEAR(sd, 4, 0.8);
    }

    u.rssi_spread_db = 0;
    // -90.4 is reported as the nearest whole number, -90, not rounded down to -91.
    u.rssi_dbm = -90.4;
    mac.update_peer(u);
    const ChannelRun steady = send_each(mac, timers, host, 0x06, true, 5);
    for (int rssi : steady.echo_rssi)
        EXPECT_EQ(rssi, -90);
}

TEST_F(MacTest, TheSeedRepeatsTheChannel)
{
    // Each run has its own timers, host and Mac, so the seed is what sets two runs apart.
    auto outcomes = [this](uint32_t seed) {
        FakeTimers t;
        FakeHost h;
        Mac m{phy, default_peers(), seed};
        m.attach(&h, [&t](std::chrono::milliseconds d, std::function<void()> fn) {
            t.after(d, std::move(fn));
        });
        m.configure(settings);
        PeerUpdate u = channel(0x06, PeerMode::Echo, 0.3, 0.3);
        u.rssi_spread_db = 5;
        m.update_peer(u);
        // These 50 packets are not recorded, but they use up random numbers, so the recorded ones
        // also show that the sequence stays in step later on.
        send_each(m, t, h, 0x06, false, 50);
        std::vector<std::pair<uint8_t, int8_t>> seen;
        for (int i = 0; i < 50; ++i) {
            h.events.clear();
            m.transmit(0x06, true, payload);
            t.advance(2s);
            for (const auto &e : h.events)
                seen.emplace_back(e.kind, e.rssi_dbm);
        }
        return std::make_pair(seen, m.peer_counts(0x06).dropped);
    };
    EXPECT_EQ(outcomes(7), outcomes(7));
    EXPECT_NE(outcomes(7), outcomes(8));
}

TEST_F(MacTest, UpdatingAPeerKeepsWhatItDoesNotName)
{
    PeerUpdate u;
    u.address = 0x06;
    u.loss = 0.5;
    mac.update_peer(u);
    const Peer &p = mac.peers().at(0x06);
    EXPECT_EQ(p.mode, PeerMode::Echo);
    EXPECT_EQ(p.rssi_dbm, -64);
    EXPECT_EQ(p.loss, 0.5);
    EXPECT_EQ(p.return_loss, 0.0);

    u.address = 0x42;  // new peers start absent
    // u still carries loss 0.5 but no mode, and a new peer without one is absent; its RSSI is
    // derived from its address.
    mac.update_peer(u);
    EXPECT_EQ(mac.peer_mode(0x42), PeerMode::Absent);
    EXPECT_EQ(mac.peers().at(0x42).rssi_dbm, default_rssi(0x42));

    // Counts start again when the channel changes.
    send_each(mac, timers, host, 0x06, true, 3);
    EXPECT_EQ(mac.peer_counts(0x06).sent, 3u);
    // Setting the mode it already has is enough to reset the counts.
    mac.set_peer(0x06, PeerMode::Echo);
    EXPECT_EQ(mac.peer_counts(0x06).sent, 0u);
}
