#include "fakes.h"

#include <boardsim/firmware/mac.h>

#include <gtest/gtest.h>

using namespace boardsim::firmware;
using boardsim::testing::FakeHost;
using boardsim::testing::FakeTimers;
using namespace std::chrono_literals;

namespace {

class MacTest : public ::testing::Test {
protected:
    MacTest()
    {
        mac.attach(&host, [this](std::chrono::milliseconds d, std::function<void()> fn) {
            timers.after(d, std::move(fn));
        });
        settings.use_csma = false;
        settings.baud_rate = 9600;
        settings.max_retries = 3;
        apply();
    }
    void apply()
    {
        mac.configure(settings);
        phy.configure(settings.baud_rate, settings.preamble_length);
    }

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
    const struct {
        const char *what;
        uint8_t dest;
        bool ack;
        const std::vector<uint8_t> &data;
        TxResult expected;
    } rows[] = {
        {"present peer", 0x05, true, payload, kTxAccepted},
        {"absent peer", 0x30, true, payload, kTxAccepted},
        {"max payload exactly", 0x07, false, ten, kTxAccepted},
        {"one byte too many", 0x06, false, eleven, kTxPayloadTooBig},
        {"own address", 0x01, false, payload, kTxError},
        {"above max address", 0x65, false, payload, kTxError},
        {"broadcast acknowledged", Mac::kBroadcast, true, payload, kTxError},
        {"broadcast", Mac::kBroadcast, false, payload, kTxAccepted},
        {"destination already queued", 0x05, false, payload, kTxBusy},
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
    ASSERT_EQ(mac.transmit(0x05, true, payload), kTxAccepted);
    const auto air = phy.frame_air_time(payload.size());
    timers.advance(std::chrono::floor<std::chrono::milliseconds>(air) - 1ms);
    EXPECT_TRUE(host.events.empty());
    timers.advance(1s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, kEventTxSucceeded);
    EXPECT_EQ(host.events[0].peer, 0x05);
    EXPECT_FALSE(mac.queued(0x05));
}

TEST_F(MacTest, AbsentPeerFailsOnlyAfterEveryRetry)
{
    ASSERT_EQ(mac.transmit(0x30, true, payload), kTxAccepted);
    const auto air = phy.frame_air_time(payload.size());
    // 1 + 3 attempts, each at least the frame's air time.
    timers.advance(std::chrono::floor<std::chrono::milliseconds>(4 * air) - 1ms);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(mac.queued(0x30));
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, kEventTxFailed);
    EXPECT_EQ(host.events[0].peer, 0x30);
    EXPECT_FALSE(mac.queued(0x30));
}

TEST_F(MacTest, UnacknowledgedSucceedsOnceSentEvenWithNobodyListening)
{
    ASSERT_EQ(mac.transmit(0x30, false, payload), kTxAccepted);
    timers.advance(1s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, kEventTxSucceeded);
}

TEST_F(MacTest, EchoingPeerAcknowledgesThenSendsThePayloadBack)
{
    ASSERT_EQ(mac.transmit(0x06, true, payload), kTxAccepted);
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].kind, kEventTxSucceeded);
    const auto &echo = host.events[1];
    EXPECT_EQ(echo.kind, kEventReceived);
    EXPECT_EQ(echo.peer, 0x06);
    EXPECT_EQ(echo.payload, payload);
    EXPECT_LT(echo.rssi_dbm, -20);
    EXPECT_GT(echo.rssi_dbm, -120);
}

TEST_F(MacTest, PeerSwitchedAbsentStopsAcknowledging)
{
    mac.set_peer(0x06, PeerMode::Absent);
    mac.set_peer(0x40, PeerMode::Present);
    ASSERT_EQ(mac.transmit(0x06, true, payload), kTxAccepted);
    ASSERT_EQ(mac.transmit(0x40, true, payload), kTxAccepted);
    timers.advance(5s);
    ASSERT_EQ(host.events.size(), 2u);
    // 0x40 goes on air after 0x06 has used up its retries.
    EXPECT_EQ(host.events[0].kind, kEventTxFailed);
    EXPECT_EQ(host.events[0].peer, 0x06);
    EXPECT_EQ(host.events[1].kind, kEventTxSucceeded);
    EXPECT_EQ(host.events[1].peer, 0x40);
}

TEST_F(MacTest, PurgeDropsTheQueuedPacketWithoutAnEvent)
{
    EXPECT_FALSE(mac.purge(0x05));
    ASSERT_EQ(mac.transmit(0x05, true, payload), kTxAccepted);  // on air
    ASSERT_EQ(mac.transmit(0x07, true, payload), kTxAccepted);  // waiting
    EXPECT_TRUE(mac.purge(0x07));
    EXPECT_TRUE(mac.purge(0x05));
    EXPECT_FALSE(mac.purge(0x05));
    EXPECT_EQ(mac.queue_length(), 0u);
    // The destination is free again at once.
    ASSERT_EQ(mac.transmit(0x07, false, payload), kTxAccepted);
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].peer, 0x07);
}

TEST_F(MacTest, FullTransmitBuffersAnswerBusy)
{
    settings.num_bs_tx_buffers = 2;
    apply();
    EXPECT_EQ(mac.transmit(0x05, true, payload), kTxAccepted);
    EXPECT_EQ(mac.transmit(0x07, true, payload), kTxAccepted);
    EXPECT_EQ(mac.transmit(0x06, true, payload), kTxBusy);
}

TEST_F(MacTest, CloseDropsQueueAndRefusesUntilInitialised)
{
    ASSERT_EQ(mac.transmit(0x05, true, payload), kTxAccepted);
    mac.close();
    EXPECT_EQ(mac.transmit(0x05, true, payload), kTxError);
    mac.receive(0x06, -50, payload);
    timers.advance(2s);
    EXPECT_TRUE(host.events.empty());

    EXPECT_TRUE(mac.initialise());
    EXPECT_EQ(mac.transmit(0x05, true, payload), kTxAccepted);
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, kEventTxSucceeded);
}

TEST_F(MacTest, PollIsAnEmptyFrameThatNothingEchoes)
{
    EXPECT_EQ(mac.poll_downlink(0x06, true), kTxAccepted);
    EXPECT_EQ(mac.poll_downlink(0x06, true), kTxBusy);
    timers.advance(2s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, kEventTxSucceeded);
}

TEST_F(MacTest, CsmaDelaysButStillDelivers)
{
    settings.use_csma = true;
    apply();
    ASSERT_EQ(mac.transmit(0x05, true, payload), kTxAccepted);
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
    settings.baud_rate = 100;
    settings.max_payload = 240;
    apply();
    const std::vector<uint8_t> big(240, 0);
    const auto air = phy.frame_air_time(big.size());
    EXPECT_EQ(phy.duty_cycle(), 0);
    ASSERT_EQ(mac.transmit(0x30, true, big), kTxAccepted);
    timers.advance(10min);
    ASSERT_EQ(host.events.size(), 1u);
    const double expected =
        4 * std::chrono::duration<double>(air).count() / 3600 * 100 * Phy::kUnitsPerPercent;
    EXPECT_NEAR(phy.duty_cycle(), expected, 1.0);
    timers.advance(1h);
    EXPECT_EQ(phy.duty_cycle(), 0);
}
