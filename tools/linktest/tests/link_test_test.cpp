/*
 * Checks the link test's statistics, payload format, settings rules and run logic without a board.
 * The run logic is driven by a fixture with its own clock: tick posts a request into a queue, work
 * passes it through begin_call and call_answered, and event feeds in what the MAC reports. Since
 * these are separate steps, a test can delay one, swap two, or stop the run between them. The last
 * test uses the real clock instead, with LinkTestDriver doing the stepping and a thread answering
 * each request.
 */
#include <trxlinktest/link_test.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trxlinktest;
using namespace std::chrono_literals;

// The bounds are those of a 95 % interval, z = 1.96. For 0 failures in 10 the upper bound is z² /
// (n + z²) = 3.8415 / 13.8415 = 0.277533. With no trials nothing is known, so the interval is the
// whole range 0 to 1 and there is no division by zero.
TEST(LinkTestStatistics, WilsonInterval)
{
    const struct {
        uint64_t failures, trials;
        double low, high;
    } rows[] = {
        {0, 0, 0.0, 1.0},
        {0, 10, 0.0, 0.277533},
        {10, 10, 0.722467, 1.0},
        {5, 10, 0.236593, 0.763407},
        {40, 200, 0.150452, 0.260855},
        {1, 1000, 0.000177, 0.005643},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.failures) + " of " + std::to_string(r.trials));
        const Interval i = wilson_interval(r.failures, r.trials);
        EXPECT_NEAR(i.low, r.low, 1e-6);
        EXPECT_NEAR(i.high, r.high, 1e-6);
    }
}

// The deviation divides by n - 1: for -80 and -60 the squares sum to 200, and the root of 200 / 1
// is 14.142136. One value therefore needs a case of its own and gives 0, and an empty list gives
// zeros throughout. The last row spans the whole int8_t range.
TEST(LinkTestStatistics, Rssi)
{
    const struct {
        std::vector<int> values;
        int min, max;
        double mean, sd;
    } rows[] = {
        {{}, 0, 0, 0.0, 0.0},
        {{-70}, -70, -70, -70.0, 0.0},
        {{-70, -72, -74}, -74, -70, -72.0, 2.0},
        {{-80, -60}, -80, -60, -70.0, 14.142136},
        {{-128, 127, 0}, -128, 127, -1.0 / 3, 127.500327},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.values));
        const RssiStats s = rssi_stats(r.values);
        EXPECT_EQ(s.count, r.values.size());
        EXPECT_EQ(s.min, r.min);
        EXPECT_EQ(s.max, r.max);
        EXPECT_NEAR(s.mean, r.mean, 1e-6);
        EXPECT_NEAR(s.sd, r.sd, 1e-5);
    }
}

TEST(LinkTestPayload, SequenceNumberThenFill)
{
    LinkTestSettings s;
    s.payload_length = 8;
    const struct {
        FillPattern fill;
        std::vector<uint8_t> tail;
    } rows[] = {
        {FillPattern::Counting, {0, 1, 2, 3}},
        {FillPattern::Zeros, {0, 0, 0, 0}},
        {FillPattern::Ones, {0xFF, 0xFF, 0xFF, 0xFF}},
        {FillPattern::Alternating, {0x55, 0xAA, 0x55, 0xAA}},
    };
    for (const auto &r : rows) {
        s.fill = r.fill;
        // The sequence number takes the first four bytes, most significant first, and the fill
        // pattern starts afresh after it. A length of 8 leaves four bytes of fill.
        std::vector<uint8_t> expected{0x01, 0x02, 0x03, 0x04};
        expected.insert(expected.end(), r.tail.begin(), r.tail.end());
        EXPECT_EQ(link_test_payload(s, 0x01020304), expected);
    }
    for (FillPattern fill : {FillPattern::Counting, FillPattern::PseudoRandom}) {
        s.fill = fill;
        // Covers both ends of the number's range and a value that just fills its lowest byte.
        for (uint32_t seq : {0u, 1u, 255u, 0xFFFFFFFFu}) {
            std::vector<uint8_t> p = link_test_payload(s, seq);
            EXPECT_EQ(link_test_sequence(s, p), seq);
            // The flipped bit is in the fill, so the sequence number still reads correctly. The
            // echo is refused because the fill must match too.
            p.back() ^= 1;  // a corrupted echo is not ours
            EXPECT_FALSE(link_test_sequence(s, p));
        }
    }
    s.fill = FillPattern::PseudoRandom;
    EXPECT_NE(link_test_payload(s, 1), link_test_payload(s, 2));
    // One byte less than payload_length: an echo of another length is refused.
    const std::vector<uint8_t> shorter(7, 0);
    EXPECT_FALSE(link_test_sequence(s, shorter));
}

TEST(LinkTestSettingsCheck, NamesWhatIsWrong)
{
    // Read at run time because the bound depends on the cadence in force.
    const int min = link_test_min_interval_ms();
    EXPECT_GE(min, link_call_ms());
    const struct {
        const char *what;
        // Lambdas without captures convert to this pointer type, so the bound is passed in as an
        // argument.
        void (*change)(LinkTestSettings &, int min);
        const char *said;  // empty: good
    } rows[] = {
        {"defaults at the bound", [](LinkTestSettings &, int) {}, ""},
        {"interval below the bound", [](LinkTestSettings &s, int m) { s.interval_ms = m - 1; },
         "the link carries one packet every"},
        {"payload without room for the sequence number",
         [](LinkTestSettings &s, int) { s.payload_length = 3; }, "the sequence number takes 4"},
        {"payload too long", [](LinkTestSettings &s, int) { s.payload_length = 251; },
         "4 to 250 bytes"},
        {"destination 0", [](LinkTestSettings &s, int) { s.destination = 0; }, "0x01 to 0xff"},
        {"too many packets", [](LinkTestSettings &s, int) { s.count = kLinkTestMaxCount + 1; },
         "at most"},
        {"until stopped", [](LinkTestSettings &s, int) { s.count = 0; }, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        LinkTestSettings s;
        // Each row starts from settings that pass, so the one change it makes is the only thing
        // that can be reported.
        s.interval_ms = min;
        r.change(s, min);
        const std::string problem = check_settings(s);
        // A good row must give exactly an empty string; the others need only contain the listed
        // words.
        if (*r.said == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(r.said), std::string::npos) << problem;
    }
}

// The shortest interval follows the cadence the program chose, and the
// settings check with it.
TEST(LinkTestSettingsCheck, TheShortestIntervalFollowsTheCadence)
{
    // The cadence is shared by the whole process and the other tests take their interval from it.
    // A destructor puts it back even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { use_link_cadence(PL_USB_CADENCE_FIXED, nullptr); }
    } restore;
    ASSERT_TRUE(use_link_cadence(PL_USB_CADENCE_FIXED, nullptr));
    // A call, then the worker's period.
    EXPECT_EQ(link_test_min_interval_ms(), kLinkCallMs + 100);
    // The 300 ms is a call of 200 ms plus the 100 ms period.
    EXPECT_NE(link_test_bound_text().find("every 300 ms"), std::string::npos);
    ASSERT_TRUE(use_link_cadence(PL_USB_CADENCE_FAST, nullptr));
    EXPECT_EQ(link_cadence(), PL_USB_CADENCE_FAST);
    // The worker takes the next request at once.
    EXPECT_EQ(link_test_min_interval_ms(), kFastLinkCallMs);
    EXPECT_NE(link_test_bound_text().find("every 1 ms"), std::string::npos);
    LinkTestSettings s;
    s.interval_ms = kFastLinkCallMs;
    EXPECT_EQ(check_settings(s), "");
    std::string why;
    // A refused cadence gives its reason and leaves the one in force alone, as the last check
    // shows.
    EXPECT_FALSE(use_link_cadence(PL_USB_CADENCE(9), &why));
    EXPECT_EQ(why, "Unknown link cadence 9");
    EXPECT_EQ(link_cadence(), PL_USB_CADENCE_FAST);
}

// A link test with hand-made time, a queue standing for the scheduler
// thread and a scripted MAC behind it.
class LinkTestModel : public ::testing::Test {
protected:
    LinkTestModel()
    {
        // The same address as the default peer of event(), so results match the run unless a test
        // passes another one.
        settings.destination = 0x06;
        settings.count = 4;
        settings.interval_ms = link_test_min_interval_ms();
        // Four bytes of sequence number and two of fill.
        settings.payload_length = 6;
    }
    // Requests still queued belong to the fixture, so they are freed here.
    ~LinkTestModel() override { drop_queue(); }

    void start()
    {
        std::string why;
        ASSERT_TRUE(test->start(settings, now, &why)) << why;
    }
    // Takes the oldest posted request as the worker would and answers it.
    // Returns false when none was queued.
    bool work(int answer)
    {
        if (queue.empty())
            return false;
        LinkTestRequest *r = queue.front();
        queue.pop_front();
        // begin_call refuses a request whose run was stopped or cleared in the meantime. Nothing
        // is recorded as sent then, but work still returns true, because a request was taken.
        if (test->begin_call(r->run, r->sequence, now)) {
            sent.push_back(r->sequence);
            test->call_answered(r->run, r->sequence, answer, now);
        }
        delete r;
        return true;
    }
    // Kind 1 reports a failed packet, 2 a successful one and 3 a received payload. The payload is
    // taken by value so that the pointer put into the event stays valid during the call.
    void event(int kind, int8_t rssi = 0, std::vector<uint8_t> payload = {}, uint8_t peer = 0x06)
    {
        MAC_CALLBACK_T e{kind, peer, rssi, uint8_t(payload.size()), payload.data()};
        test->on_mac_event(e, now);
    }
    // Rebuilds the payload from the current settings, so a test must not change the fill or length
    // between start and echo.
    void echo(uint32_t seq, int8_t rssi) { event(3, rssi, link_test_payload(settings, seq)); }
    // Advances the clock by one interval and ticks.
    bool next()
    {
        now += std::chrono::milliseconds(settings.interval_ms);
        return test->tick(now);
    }
    void drop_queue()
    {
        for (LinkTestRequest *r : queue)
            delete r;
        queue.clear();
    }
    LinkTestSnapshot snap() const { return test->snapshot(now); }

    LinkTestSettings settings;
    // Starts an hour past the clock's zero, so that a default time_point is clearly in the past.
    LinkClock::time_point now = LinkClock::time_point{} + 1h;
    std::deque<LinkTestRequest *> queue;
    std::vector<uint32_t> sent;
    // Makes the post function below fail, as when the scheduler takes no more requests.
    bool refuse_posts = false;
    // Declared last: its function uses the queue and refuse_posts, so they must be built before it
    // and destroyed after it. The queue owns a record once it has been pushed.
    std::shared_ptr<LinkTest> test = LinkTest::create([this](uint32_t code, void *record) {
        EXPECT_EQ(code, kLinkTestRequest);
        if (refuse_posts)
            return false;
        queue.push_back(static_cast<LinkTestRequest *>(record));
        return true;
    });
};

TEST_F(LinkTestModel, AcknowledgedRunCountsResultsFromEvents)
{
    start();
    EXPECT_FALSE(test->tick(now));
    ASSERT_EQ(queue.size(), 1u);
    // Packet 0: four zero bytes of number, then a counting fill of 0, 1.
    EXPECT_EQ(queue.front()->payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(queue.front()->acknowledged);
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    test->tick(now + 1ms);
    EXPECT_TRUE(queue.empty());  // the next one waits for its interval
    event(2, -70);               // packet 0 succeeded

    next();
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    event(1);  // packet 1 failed

    next();
    // A busy answer does not use up the packet: number 2 is sent again at the next interval, hence
    // the two 2s in sent.
    ASSERT_TRUE(work(MAC_TX_BUSY));  // packet 2 must wait
    next();
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    event(2, -74);

    next();
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));  // packet 3: its result never comes
    EXPECT_EQ(sent, (std::vector<uint32_t>{0, 1, 2, 2, 3}));
    next();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(snap().state, LinkTestState::Stopping);  // waiting for packet 3

    // Packet 3 went out one interval earlier, so by now its wait has run out and this tick ends
    // the run.
    now += std::chrono::milliseconds(kLinkTestOutcomeWaitMs);
    EXPECT_TRUE(test->tick(now));
    const LinkTestSnapshot s = snap();
    EXPECT_EQ(s.state, LinkTestState::Finished);
    // sent counts calls, including the busy one, while accepted counts packets: 5 = 4 + 1.
    EXPECT_EQ(s.counters.sent, 5u);
    EXPECT_EQ(s.counters.accepted, 4u);
    EXPECT_EQ(s.counters.busy, 1u);
    EXPECT_EQ(s.counters.succeeded, 2u);
    EXPECT_EQ(s.counters.failed, 1u);
    EXPECT_EQ(s.counters.no_result, 1u);
    EXPECT_EQ(s.decided, 4u);
    // One failed and one without a result. Both count as lost, which gives 2 / 4 = 0.5.
    EXPECT_EQ(s.lost, 2u);
    EXPECT_DOUBLE_EQ(s.per, 0.5);
    EXPECT_EQ(s.rssi.count, 2u);
    EXPECT_DOUBLE_EQ(s.rssi.mean, -72.0);
    EXPECT_DOUBLE_EQ(s.progress, 1.0);
    EXPECT_EQ(s.end_reason, "");
    EXPECT_EQ(s.last_result_ms, 3 * settings.interval_ms);  // packet 2's result
    // Sending ended at the fifth interval; the wait for packet 3 is not
    // counted in the rate.
    const double interval_s = settings.interval_ms / 1000.0;
    EXPECT_DOUBLE_EQ(s.packets_per_second, 4 / (5 * interval_s));
    EXPECT_DOUBLE_EQ(s.elapsed_s, 5 * interval_s + kLinkTestOutcomeWaitMs / 1000.0);
    // The loss rate after each packet in turn: 0/1, 1/2, 1/3, 2/4.
    const std::vector<double> per = test->running_per(now);
    ASSERT_EQ(per.size(), 4u);
    EXPECT_DOUBLE_EQ(per[0], 0.0);
    EXPECT_DOUBLE_EQ(per[1], 0.5);
    EXPECT_NEAR(per[2], 1.0 / 3, 1e-12);
    EXPECT_DOUBLE_EQ(per[3], 0.5);

    // tick returns true just for the tick that ends the run; a caller may act on it without a flag
    // of its own.
    EXPECT_FALSE(test->tick(now + 1s));  // ends once
}

TEST_F(LinkTestModel, ResultOvertakingTheCallsAnswer)
{
    start();
    test->tick(now);
    // Taken by hand because work() would begin and answer the call in one go, leaving no room for
    // an event in between.
    LinkTestRequest *r = queue.front();
    queue.pop_front();
    ASSERT_TRUE(test->begin_call(r->run, r->sequence, now));
    event(2, -60);  // arrives before the answer
    // The early result was held until this answer showed the packet had been accepted; only then
    // is it counted.
    test->call_answered(r->run, r->sequence, MAC_TX_ACCEPTED, now);
    EXPECT_EQ(snap().counters.succeeded, 1u);
    EXPECT_EQ(snap().counters.unmatched, 0u);

    // Someone else's result during a call that ends up busy is not ours.
    next();
    // The calls identify a packet by run and number, so the old record can stand for packet 1. The
    // one that next() queued is freed with the fixture.
    r->sequence = 1;
    ASSERT_TRUE(test->begin_call(r->run, 1, now));
    event(2, -60);
    // Busy means our packet never went out, so the held result becomes unmatched.
    test->call_answered(r->run, 1, MAC_TX_BUSY, now);
    delete r;
    const LinkTestSnapshot s = snap();
    EXPECT_EQ(s.counters.succeeded, 1u);
    EXPECT_EQ(s.counters.unmatched, 1u);
    EXPECT_EQ(s.counters.busy, 1u);

    // A result with no packet waiting, and one from another address.
    event(1);
    event(2, -50, {}, 0x07);
    // The count rises from 1 to 2, so just one of these two events is added to it.
    EXPECT_EQ(snap().counters.unmatched, 2u);
    EXPECT_EQ(snap().counters.failed, 0u);
}

TEST_F(LinkTestModel, EchoesInTimeLateDuplicatedAndOutOfOrder)
{
    // Without acknowledgements a result of 2 says only that the packet was sent, so loss is judged
    // by the echoes.
    settings.acknowledged = false;
    settings.count = 5;
    start();
    for (int i = 0; i < 5; ++i) {
        test->tick(now);
        ASSERT_TRUE(work(MAC_TX_ACCEPTED));
        event(2);  // unacknowledged: sent
        now += std::chrono::milliseconds(settings.interval_ms);
    }
    echo(0, -70);
    echo(2, -72);
    echo(1, -71);                       // after 2's: out of order
    echo(2, -72);                       // again: duplicated
    event(3, -60, {1, 2, 3});           // not one of ours
    // The fill is right, so it is the number 9 that gets this refused: the run sent 0 to 4.
    event(3, -60, {0, 0, 0, 9, 0, 1});  // a sequence number never sent
    now += std::chrono::milliseconds(kLinkTestOutcomeWaitMs);
    // Packet 3 left at the third interval and the clock is now at the fifth plus the full wait, so
    // its echo is two intervals overdue.
    echo(3, -73);  // too late for packet 3
    EXPECT_TRUE(test->tick(now));

    const LinkTestSnapshot s = snap();
    EXPECT_EQ(s.counters.echoes, 3u);
    EXPECT_EQ(s.counters.echoes_out_of_order, 1u);
    EXPECT_EQ(s.counters.echoes_duplicated, 1u);
    EXPECT_EQ(s.counters.echoes_late, 1u);
    EXPECT_EQ(s.counters.unmatched, 2u);
    EXPECT_EQ(s.counters.succeeded, 5u);
    // By echo: 3 of 5 came back in time.
    EXPECT_EQ(s.decided, 5u);
    // Packet 3, whose echo was late, and packet 4, which had none. A late echo counts as a loss.
    EXPECT_EQ(s.lost, 2u);
    // The duplicate and the late echo add no RSSI value: the mean is that of -70, -72 and -71.
    EXPECT_EQ(s.rssi.count, 3u);
    EXPECT_DOUBLE_EQ(s.rssi.mean, -71.0);

    const std::string csv = LinkTest::csv(s, test->packets());
    EXPECT_NE(csv.find("\nsequence,time_sent_ms,tx_result,time_result_ms,echo,rssi_dbm\n"),
              std::string::npos);
    // Results arrive at the moment of sending here, so both time columns hold the same multiple of
    // the interval.
    const int interval = settings.interval_ms;
    EXPECT_NE(csv.find("\n1," + std::to_string(interval) + ",succeeded," +
                       std::to_string(interval) + ",yes,-71\n"),
              std::string::npos)
        << csv;
    // A late echo is named in its row, but its RSSI column stays empty.
    EXPECT_NE(csv.find(",late,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n4," + std::to_string(4 * interval) + ",succeeded," +
                       std::to_string(4 * interval) + ",no,\n"),
              std::string::npos)
        << csv;
    EXPECT_EQ(
        csv.rfind("# Link test to 0x06, unacknowledged, 5 packets of 6 bytes (counting fill)", 0),
        0u)
        << csv;
    EXPECT_NE(csv.find("# " + LinkTest::summary_line(s) + "\n"), std::string::npos);
}

TEST_F(LinkTestModel, StopLeavesTheQueuedRequestIdle)
{
    settings.count = 0;  // until stopped
    start();
    test->tick(now);
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    event(2, -65);
    next();
    // Packet 1 is posted but not yet begun when the stop comes.
    ASSERT_EQ(queue.size(), 1u);
    test->stop(now);
    // The worker takes the request after the stop: nothing is sent.
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    EXPECT_EQ(sent, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(test->tick(now));
    const LinkTestSnapshot s = snap();
    EXPECT_EQ(s.state, LinkTestState::Finished);
    EXPECT_EQ(s.counters.sent, 1u);
    EXPECT_EQ(s.end_reason, "stopped");
    // A run without a count has no end to measure progress against.
    EXPECT_DOUBLE_EQ(s.progress, 0.0);
    const std::string line = LinkTest::summary_line(s);
    // The upper bound comes from 0 failures in 1 trial: 3.8415 / 4.8415 = 79.35 %.
    EXPECT_EQ(line.rfind("Link test to 0x06: accepted 1, succeeded 1, failed 0, busy 0; PER 0.00 % "
                         "(95 % CI 0.00 to 79.35 %); RSSI mean -65.0 dBm, min -65, max -65, SD "
                         "0.0 dB; ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("(stopped)"), std::string::npos);
    next();
    EXPECT_TRUE(queue.empty());
}

TEST_F(LinkTestModel, ClearedWhileQueuedDoesNothingLater)
{
    start();
    test->tick(now);
    // The queued request outlives the run it names; begin_call turns it away when the worker gets
    // to it.
    test->clear();
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(snap().state, LinkTestState::Idle);
    EXPECT_EQ(snap().packets, 0u);
    // A new run is not confused by the old run's request.
    start();
    test->tick(now);
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    // Numbering starts again at 0 with a new run, which is why requests carry the run as well as
    // the sequence number.
    EXPECT_EQ(sent, (std::vector<uint32_t>{0}));
}

TEST_F(LinkTestModel, RefusalsEndTheTest)
{
    const struct {
        int answer;
        const char *reason;
    } rows[] = {
        {MAC_TX_ERROR, "the board answered MAC_TX_ERROR"},
        {MAC_TX_PAYLOAD_TOO_BIG, "the board answered MAC_TX_PAYLOAD_TOO_BIG"},
        {4, "the board answered Unknown return value from mac_tx_packet: 0x04"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.reason);
        // A finished run can be started again without clear(), and its counters begin afresh:
        // refused is 1 in each row.
        start();
        test->tick(now);
        ASSERT_TRUE(work(r.answer));
        EXPECT_TRUE(test->tick(now));
        const LinkTestSnapshot s = snap();
        EXPECT_EQ(s.state, LinkTestState::Finished);
        EXPECT_EQ(s.counters.refused, 1u);
        // A refused packet never went on the air, so it counts neither as delivered nor as lost.
        EXPECT_EQ(s.decided, 0u);
        EXPECT_EQ(s.end_reason, r.reason);
    }

    refuse_posts = true;
    start();
    // The first tick tries to post and fails; the second reports the end.
    test->tick(now);
    EXPECT_TRUE(test->tick(now));
    EXPECT_EQ(snap().end_reason, "the request could not be handed to the scheduler thread");
}

// A link fault: the call's box has been shown and its fallback is
// MAC_TX_BUSY. Counting it busy would retry the packet, and show a box,
// every interval for as long as the fault lasts.
TEST_F(LinkTestModel, ACallThatFailsEndsTheTestInsteadOfCountingBusy)
{
    // Static so that the lambda below can count without a capture. It is reset because a repeated
    // run in the same process would keep the old value.
    static int calls;
    calls = 0;
    LinkTestCalls failing{};
    failing.mac_tx_packet = [](uint8_t, int, uint8_t, const uint8_t *) {
        ++calls;
        return MAC_TX_BUSY;
    };
    // Tells the fallback MAC_TX_BUSY from a real busy answer: 0 says that the call itself failed.
    failing.last_call_ok = [] { return 0; };
    start();
    test->tick(now);
    ASSERT_EQ(queue.size(), 1u);
    // The request is performed but not freed, so drop_queue still has to delete it.
    perform_link_test_request(failing, *queue.front());
    drop_queue();
    EXPECT_TRUE(test->tick(now));
    EXPECT_FALSE(next());
    EXPECT_TRUE(queue.empty());  // nothing sent again
    EXPECT_EQ(calls, 1);
    const LinkTestSnapshot s = snap();
    EXPECT_EQ(s.state, LinkTestState::Finished);
    EXPECT_EQ(s.counters.sent, 1u);
    EXPECT_EQ(s.counters.busy, 0u);
    EXPECT_EQ(s.counters.refused, 0u);
    EXPECT_EQ(s.end_reason, "a call to the board failed");
    EXPECT_NE(LinkTest::csv(s, test->packets()).find(",call failed,"), std::string::npos);
}

TEST_F(LinkTestModel, SlowLinkSetsThePaceWithoutBursts)
{
    settings.count = 0;
    start();
    test->tick(now);
    // The call takes three intervals; then the next one goes at once, and
    // only one.
    now += 3 * std::chrono::milliseconds(settings.interval_ms);
    // With an interval of 300 ms the answer comes at 900. Packet 1 goes at once, and packet 2 is
    // due at 1200, an interval after packet 1, not at the missed times of 300 and 600.
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    event(2);
    test->tick(now);
    ASSERT_TRUE(work(MAC_TX_ACCEPTED));
    event(2);
    test->tick(now);
    EXPECT_TRUE(queue.empty());
    // One millisecond short of the interval, to pin down the exact moment.
    now += std::chrono::milliseconds(settings.interval_ms) - 1ms;
    test->tick(now);
    EXPECT_TRUE(queue.empty());
    now += 1ms;
    test->tick(now);
    EXPECT_EQ(queue.size(), 1u);
}

// The next packet waits for the board's result on the one before (its MAC
// would answer busy meanwhile), and the owner is woken when it comes;
// unacknowledged packets wait so once the board has reported one.
TEST_F(LinkTestModel, TheNextPacketWaitsForTheBoardsResult)
{
    for (const bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged);
        settings.acknowledged = acknowledged;
        settings.count = 0;
        int wakes = 0;
        // The function refers to a local of this pass, so it has to be replaced before the pass
        // ends, as done below.
        test->set_wake([&] { ++wakes; });
        start();
        test->tick(now);
        ASSERT_TRUE(work(MAC_TX_ACCEPTED));
        EXPECT_EQ(wakes, 1);  // the answer
        now += std::chrono::milliseconds(settings.interval_ms);
        test->tick(now);
        if (acknowledged) {
            EXPECT_TRUE(queue.empty());
            // The interval has passed, but the packet is held by the missing result. There is no
            // time to sleep until, so -1 leaves the owner to wait for the wake.
            EXPECT_EQ(test->ms_until_due(now), -1);
            event(2);
            EXPECT_EQ(wakes, 2);
            // The result has released the packet, which was already due.
            EXPECT_EQ(test->ms_until_due(now), 0);
            test->tick(now);
        }
        ASSERT_TRUE(work(MAC_TX_ACCEPTED));  // packet 1
        // Its result; unacknowledged, the first the board reports: from now
        // on those packets wait as well.
        event(2);
        now += std::chrono::milliseconds(settings.interval_ms);
        test->tick(now);
        ASSERT_TRUE(work(MAC_TX_ACCEPTED));  // packet 2
        now += std::chrono::milliseconds(settings.interval_ms);
        test->tick(now);
        EXPECT_TRUE(queue.empty());  // waits for packet 2's result
        // A result that never comes holds the test up for its wait only.
        now += std::chrono::milliseconds(kLinkTestOutcomeWaitMs + 1);
        test->tick(now);
        EXPECT_EQ(queue.size(), 1u);
        EXPECT_EQ(snap().counters.busy, 0u);
        // The fixture is reused for the second pass: the run, its queue and the sent list must all
        // be empty before the next start.
        test->stop(now);
        test->set_wake({});
        drop_queue();
        sent.clear();
        test->clear();
    }
}

TEST_F(LinkTestModel, TheRateIsSaidBesideTheOneTheIntervalAllows)
{
    // Filled in by hand, as rate_text needs no run. An interval of 20 ms allows 1000 / 20 = 50
    // packets per second.
    LinkTestSnapshot s;
    s.elapsed_s = 2.0;
    s.packets_per_second = 48.5;
    s.settings.interval_ms = 20;
    EXPECT_EQ(LinkTest::rate_text(s),
              "Elapsed 2.0 s, 48.50 packets per second (the interval allows 50.00)");
}

TEST_F(LinkTestModel, StartRefusesBadSettingsAndASecondRun)
{
    std::string why;
    // Far below the 300 ms bound of the fixed cadence. The refused start leaves the test idle, so
    // the next one can succeed.
    settings.interval_ms = 10;
    EXPECT_FALSE(test->start(settings, now, &why));
    EXPECT_NE(why.find("interval"), std::string::npos);
    settings.interval_ms = 0;  // the link's own bound
    ASSERT_TRUE(test->start(settings, now, &why));
    EXPECT_EQ(snap().settings.interval_ms, link_test_min_interval_ms());
    EXPECT_FALSE(test->start(settings, now, &why));
    EXPECT_EQ(why, "A link test is running: stop it first.");
}

// The driver keeps the test to its interval in real time: the board here
// answers every call at once and reports its result from another thread.
TEST(LinkTestDriverRun, RunsATestToItsEndAndAnInterruptEndsAWait)
{
    std::vector<std::thread> board;
    // Declared before create because the function captures it by reference. It is first used when
    // a request is posted, by which time the assignment is done.
    std::shared_ptr<LinkTest> test;
    test = LinkTest::create([&](uint32_t, void *record) {
        board.emplace_back([&test, record] {
            // Takes ownership first, so the request is freed on the early return as well.
            std::unique_ptr<LinkTestRequest> r(static_cast<LinkTestRequest *>(record));
            if (!test->begin_call(r->run, r->sequence, LinkClock::now()))
                return;
            test->call_answered(r->run, r->sequence, MAC_TX_ACCEPTED, LinkClock::now());
            MAC_CALLBACK_T result{2, r->destination, -61, 0, nullptr};
            test->on_mac_event(result, LinkClock::now());
        });
        return true;
    });
    LinkTestSettings s;
    s.count = 3;
    s.interval_ms = link_test_min_interval_ms();
    ASSERT_TRUE(test->start(s, LinkClock::now(), nullptr));
    const auto begun = LinkClock::now();
    {
        LinkTestDriver driver(test);
        // Limits the loop, so a run that never ends fails the test instead of hanging it.
        int steps = 0;
        while (!driver.step(10s) && ++steps < 100) {
        }
        EXPECT_LT(steps, 100);

        // Nothing is due in an idle test: only the interrupt ends the wait.
        auto waiting = std::async(std::launch::async, [&] { return driver.step(10s); });
        // Gives the other thread time to enter its wait before the interrupt.
        std::this_thread::sleep_for(20ms);
        driver.interrupt();
        // Five seconds is less than the step's ten, so being ready by then cannot be due to its
        // own timeout.
        EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
    }
    // Two whole intervals between three packets, and no ten-second waits.
    const double took_s = std::chrono::duration<double>(LinkClock::now() - begun).count();
    // With 300 ms between packets, at least 600 ms must pass.
    EXPECT_GE(took_s, 2 * s.interval_ms / 1000.0);
    EXPECT_LT(took_s, 9.0);
    // The threads refer to test, so they are joined before the final snapshot and before test goes
    // away.
    for (std::thread &t : board)
        t.join();
    const LinkTestSnapshot r = test->snapshot(LinkClock::now());
    EXPECT_EQ(r.state, LinkTestState::Finished);
    EXPECT_EQ(r.counters.succeeded, 3u);
    EXPECT_EQ(r.rssi.mean, -61.0);
}

}  // namespace
