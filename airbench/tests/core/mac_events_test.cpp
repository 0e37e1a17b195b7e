/*
 * Checks the log lines on_mac_event writes for transmit, receive and unknown callbacks, the line
 * for a user interrupt, and the one-time notice of EventPaceWatch. deliver() passes one event
 * through the handler and returns what was logged, so a test can compare whole lines. The event
 * log is shared by the whole process, so it is emptied before an event is sent. The pace test
 * hands in its own time points and therefore never has to wait.
 */
#include <airbench/event_log.h>
#include <airbench/mac_events.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> deliver(int32_t kind, uint8_t peer, uint8_t rssi_byte,
                                 std::vector<uint8_t> payload)
{
    airbench::event_log().reset();
    // The length field is one byte, so a payload must stay within 255 bytes to be described
    // correctly.
    MAC_CALLBACK_T event{kind, peer, int8_t(rssi_byte), uint8_t(payload.size()), payload.data()};
    airbench::on_mac_event(&event);
    return airbench::event_log().lines();
}

// Sixteen groups of "0xNN " fill 80 columns. s must not be longer, or the unsigned subtraction
// wraps to a huge count.
std::string pad80(const std::string &s) { return s + std::string(80 - s.size(), ' '); }

TEST(MacEvents, HeadlinesByKind)
{
    EXPECT_EQ(deliver(1, 0x06, 0, {}),
              std::vector<std::string>{"-- Transmit to address 0x06 failed"});
    EXPECT_EQ(deliver(2, 0x06, 0, {}),
              std::vector<std::string>{"-- Transmit to address 0x06 succeeded"});
    // The RSSI byte is taken as signed: 0xB0 is 176, and 176 - 256 gives -80.
    EXPECT_EQ(deliver(3, 0xab, 0xB0, {}),
              std::vector<std::string>{"-- Received packet from 0xab, RSSI -80 dBm"});
    EXPECT_EQ(
        deliver(7, 0x01, 0x05, {}),
        std::vector<std::string>{"!! Received unknown callback (0x07), address 0x01, RSSI 5 dBm"});
}

TEST(MacEvents, PayloadIsDumpedSixteenBytesALine)
{
    std::vector<uint8_t> payload;
    for (int i = 0; i < 20; ++i)
        payload.push_back(uint8_t(0x3c + i));
    // 0x0A has no printable form and must show as a bullet, while 0x41 shows as A.
    payload[0] = 0x0A;
    payload[1] = 0x41;
    const std::vector<std::string> lines = deliver(3, 0x06, 0xB0, payload);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "-- Received packet from 0x06, RSSI -80 dBm");
    EXPECT_EQ(lines[1], "-- 0x0000  0x0a 0x41 0x3e 0x3f 0x40 0x41 0x42 0x43 0x44 0x45 0x46 0x47 "
                        "0x48 0x49 0x4a 0x4b  \u2022A>?@ABCDEFGHIJK");
    EXPECT_EQ(lines[2], "-- 0x0010  " + pad80("0x4c 0x4d 0x4e 0x4f ") + " LMNO");
}

TEST(MacEvents, TransmitResultsWithAPayloadAreDumpedToo)
{
    const std::vector<std::string> lines = deliver(2, 0x06, 0, {0x00, 0x7f});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "-- 0x0000  " + pad80("0x00 0x7f ") + " \u2022\u2022");
}

TEST(MacEvents, UserInterruptIsLoggedAndHandled)
{
    airbench::event_log().reset();
    EXPECT_EQ(airbench::on_user_interrupt(), 0);
    EXPECT_EQ(airbench::event_log().lines(), std::vector<std::string>{"-- Got user interrupt"});
}

}  // namespace

namespace {

// Events at the link's own reading rate mean more wait in the board: said
// once. Slower ones, or a short burst, are not.
TEST(EventPaceWatch, SaysOnceWhenEventsComeAtTheLinksLimit)
{
    using airbench::EventPaceWatch;
    const auto start = EventPaceWatch::Clock::time_point{} + std::chrono::hours(1);
    EventPaceWatch slow;
    for (int i = 0; i < 100; ++i)  // 5 a second
        EXPECT_FALSE(slow.note(start + i * std::chrono::milliseconds(200)));
    EventPaceWatch burst;
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(burst.note(start + i * std::chrono::milliseconds(10)));
    EventPaceWatch busy;
    int said = 0;
    int first = -1;
    for (int i = 0; i < 200; ++i) {  // one per 100 ms pass
        if (busy.note(start + i * std::chrono::milliseconds(100))) {
            ++said;
            first = first < 0 ? i : first;
        }
    }
    EXPECT_EQ(said, 1);
    // Indices start at 0, so the notice comes with the event that brings the count to
    // kEventsInWindow.
    EXPECT_EQ(first, EventPaceWatch::kEventsInWindow - 1);
}

}  // namespace
