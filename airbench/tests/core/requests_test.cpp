/*
 * Checks how the request worker turns a request code and its record into one remote operation and
 * a pair of log lines, ">>" for the call and "<<" or "!!" for its outcome. The operations are
 * replaced by a table of lambdas that note their arguments in g_fake and answer with values set
 * there. Most tests call perform_request directly with that table; the last one posts messages to
 * its own thread and runs request_worker_task by hand. g_fake and the event log are shared state,
 * so both are reset before a case that reads them.
 */
#include <airbench/event_log.h>
#include <airbench/protocol_config.h>
#include <airbench/requests.h>

#include <platform/message_queue.h>
#include <platform/value_text.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace airbench;
using platform::format_value;

// What the fake remote operations saw and what they answer.
struct Fake {
    // Calls in the order they were made, one text each with the arguments in decimal and any
    // payload in hex.
    std::vector<std::string> calls;
    // The defaults describe a board that accepts everything, so a row only sets the answer it is
    // about.
    int tx_result = MAC_TX_ACCEPTED;
    int purge_result = 0;
    uint32_t ee_word = 0;
    uint16_t duty = 0;
};
// At namespace scope because the lambdas in kFakeOps capture nothing and must still reach it.
Fake g_fake;

std::string hex(const uint8_t *p, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += format_value("%02x", p[i]);
    return s;
}

// The entries are positional and must keep the member order of RemoteOps. With the final nullptr
// in place, the answers of the operations are logged as real results.
const RemoteOps kFakeOps{
    [](uint8_t d, int ack, uint8_t len, const uint8_t *data) {
        g_fake.calls.push_back(format_value("tx %u %d %u ", d, ack, len) + hex(data, len));
        return MAC_TX_RETURN_CODE_E(g_fake.tx_result);
    },
    [](uint8_t d) {
        g_fake.calls.push_back(format_value("purge %u", d));
        return g_fake.purge_result;
    },
    [](uint16_t a) {
        g_fake.calls.push_back(format_value("read %u", a));
        return g_fake.ee_word;
    },
    [](uint16_t a, uint32_t v) { g_fake.calls.push_back(format_value("write %u %u", a, v)); },
    [](uint16_t a) { g_fake.calls.push_back(format_value("erase %u", a)); },
    [] { g_fake.calls.push_back("erase all"); },
    [] {
        g_fake.calls.push_back("duty");
        return g_fake.duty;
    },
    nullptr,
};

// Builds a transmit record on the heap. The tests never delete it once it is passed to
// perform_request. Empty data still gives a valid pointer from new uint8_t[0], and length holds
// one byte, so data must not exceed 255 bytes.
void *tx(uint8_t dest, int ack, std::vector<uint8_t> data)
{
    auto *p = new TX_PARAMS_T;
    p->destination = dest;
    p->acknowledged = ack;
    p->length = uint8_t(data.size());
    p->data = new uint8_t[data.size()];
    std::copy(data.begin(), data.end(), p->data);
    return p;
}

TEST(Worker, EachRequestLogsItsCallAndResult)
{
    // record is a function rather than a pointer, so the heap record is only created when its row
    // runs.
    struct Row {
        const char *name;
        uint32_t code;
        std::function<void *()> record;
        std::function<void()> setup;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    };
    // A few expected values are worth working out. Duty readings are divided by 648 to give
    // percent: 648 is 1.00, 64800 is 100.00, and 65535 / 648 is 101.13, which is shown without
    // being capped at 100. The calls hold decimal numbers where the log shows hex, so address 0xab
    // appears as 171. The code 999 must cause neither a call nor a log line.
    const Row rows[] = {
        {"transmit acked",
         REQ_TRANSMIT,
         [] {
             return tx(6, 1, {1, 2, 0xff});
         },
         [] {},
         {"tx 6 1 3 0102ff"},
         {">> max_tx_packet(0x06, TRUE, 0x03, ...)", "<< MAC_TX_ACCEPTED"}},
        {"transmit empty unacked",
         REQ_TRANSMIT,
         [] { return tx(0x1f, 0, {}); },
         [] {},
         {"tx 31 0 0 "},
         {">> max_tx_packet(0x1f, FALSE, 0x00, ...)", "<< MAC_TX_ACCEPTED"}},
        {"transmit error",
         REQ_TRANSMIT,
         [] { return tx(6, 0, {7}); },
         [] { g_fake.tx_result = 1; },
         {"tx 6 0 1 07"},
         {">> max_tx_packet(0x06, FALSE, 0x01, ...)", "<< MAC_TX_ERROR"}},
        {"transmit busy",
         REQ_TRANSMIT,
         [] { return tx(6, 0, {7}); },
         [] { g_fake.tx_result = 3; },
         {"tx 6 0 1 07"},
         {">> max_tx_packet(0x06, FALSE, 0x01, ...)", "<< MAC_TX_BUSY"}},
        {"transmit too big",
         REQ_TRANSMIT,
         [] { return tx(6, 0, {7}); },
         [] { g_fake.tx_result = 5; },
         {"tx 6 0 1 07"},
         {">> max_tx_packet(0x06, FALSE, 0x01, ...)", "<< MAC_TX_PAYLOAD_TOO_BIG"}},
        {"transmit unknown 4",
         REQ_TRANSMIT,
         [] { return tx(6, 0, {7}); },
         [] { g_fake.tx_result = 4; },
         {"tx 6 0 1 07"},
         {">> max_tx_packet(0x06, FALSE, 0x01, ...)",
          "<< Unknown return value from mac_tx_packet: 0x04"}},
        {"purge ok",
         REQ_PURGE_PACKET,
         [] { return new uint8_t(6); },
         [] {},
         {"purge 6"},
         {">> mac_purge_packet(0x06)", "<< mac_purge_packet(0x06) succeeded"}},
        {"purge failed",
         REQ_PURGE_PACKET,
         [] { return new uint8_t(0xab); },
         [] { g_fake.purge_result = 1; },
         {"purge 171"},
         {">> mac_purge_packet(0xab)", "<< mac_purge_packet(0xab) failed"}},
        {"read word",
         REQ_READ_EE_WORD,
         [] { return new uint16_t(0x10); },
         [] { g_fake.ee_word = 0xdeadbeef; },
         {"read 16"},
         {">> dd_read_ee_word(0x0010)", "<< EEPROM addr 0x0010 value=0xDEADBEEF"}},
        {"write word",
         REQ_WRITE_EE_WORD,
         [] {
             // The fake notes this in decimal: 0x44 is 68 and 0xABCDEF01 is 2882400001.
             return new EE_WRITE_PARAMS_T{0x44, 0xABCDEF01};
         },
         [] {},
         {"write 68 2882400001"},
         {">> dd_write_ee_word(0x0044, 0xabcdef01)"}},
        {"erase page",
         REQ_ERASE_EE_PAGE,
         [] { return new uint16_t(0xfffc); },
         [] {},
         {"erase 65532"},
         {">> dd_erase_ee_page(0xfffc)"}},
        {"erase all",
         REQ_ERASE_EE_ALL,
         [] { return nullptr; },
         [] {},
         {"erase all"},
         {">> dd_erase_ee_all()"}},
        {"duty 648",
         REQ_READ_DUTY_CYCLE,
         [] { return nullptr; },
         [] { g_fake.duty = 648; },
         {"duty"},
         {">> phy_read_duty_cycle()", "<< Tx duty cycle = 648 (1.00 %)"}},
        {"duty full",
         REQ_READ_DUTY_CYCLE,
         [] { return nullptr; },
         [] { g_fake.duty = 64800; },
         {"duty"},
         {">> phy_read_duty_cycle()", "<< Tx duty cycle = 64800 (100.00 %)"}},
        {"duty fallback",
         REQ_READ_DUTY_CYCLE,
         [] { return nullptr; },
         [] { g_fake.duty = 65535; },
         {"duty"},
         {">> phy_read_duty_cycle()", "<< Tx duty cycle = 65535 (101.13 %)"}},
        {"unknown code", 999, [] { return nullptr; }, [] {}, {}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The reset has to come before setup(), which writes its answers into g_fake and would
        // otherwise lose them.
        g_fake = Fake{};
        r.setup();
        event_log().reset();
        perform_request(kFakeOps, r.code, r.record());
        EXPECT_EQ(g_fake.calls, r.calls);
        EXPECT_EQ(event_log().lines(), r.lines);
    }
}

// The board did not carry the call out (a link fault, a silent board): what
// came back is the operation's fallback, which is never logged as a result.
TEST(Worker, ACallNotCarriedOutLogsAFailureInsteadOfItsFallback)
{
    // A copy, so that the constant table used by the other tests keeps its null last_call_ok.
    RemoteOps failing = kFakeOps;
    // Zero means the last call was not carried out. The fake operations still run and return their
    // answers, which the worker must then ignore.
    failing.last_call_ok = [] { return 0; };
    struct Row {
        uint32_t code;
        std::function<void *()> record;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {REQ_TRANSMIT,
         [] { return tx(6, 1, {1}); },
         {">> max_tx_packet(0x06, TRUE, 0x01, ...)",
          "!! mac_tx_packet() did not complete; its result is unknown"}},
        {REQ_PURGE_PACKET,
         [] { return new uint8_t(6); },
         {">> mac_purge_packet(0x06)", "!! mac_purge_packet(0x06) did not complete"}},
        {REQ_READ_EE_WORD,
         [] { return new uint16_t(0x10); },
         {">> dd_read_ee_word(0x0010)",
          "!! dd_read_ee_word(0x0010) did not complete; no value was read"}},
        {REQ_WRITE_EE_WORD,
         [] {
             return new EE_WRITE_PARAMS_T{0x44, 0xABCDEF01};
         },
         {">> dd_write_ee_word(0x0044, 0xabcdef01)",
          "!! dd_write_ee_word(0x0044, 0xabcdef01) did not complete"}},
        {REQ_ERASE_EE_PAGE,
         [] { return new uint16_t(0x20); },
         {">> dd_erase_ee_page(0x0020)", "!! dd_erase_ee_page(0x0020) did not complete"}},
        {REQ_ERASE_EE_ALL,
         [] { return nullptr; },
         {">> dd_erase_ee_all()", "!! dd_erase_ee_all() did not complete"}},
        {REQ_READ_DUTY_CYCLE,
         [] { return nullptr; },
         {">> phy_read_duty_cycle()",
          "!! phy_read_duty_cycle() did not complete; no value was read"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        g_fake = Fake{};
        g_fake.tx_result = MAC_TX_BUSY;  // what the operations give back after a failure
        // These look like plausible results. If the worker logged them, an extra "<<" line or a
        // value would appear and the comparison below would fail.
        g_fake.ee_word = 0xFFFFFFFF;
        g_fake.duty = 0xFFFF;
        event_log().reset();
        perform_request(failing, r.code, r.record());
        EXPECT_EQ(event_log().lines(), r.lines);
    }
}

TEST(Worker, ProgramConfigWritesTheWholeImageAndFreesTheRecord)
{
    g_fake = Fake{};
    event_log().reset();
    // The braces set every field without a default of its own to zero, so the image does not
    // depend on leftover heap contents.
    auto *config = new PROTOCOL_CONFIG_T{};
    config->baud_rate = 9600;
    perform_request(kFakeOps, REQ_PROGRAM_CONFIG, config);
    // The image goes out as 42 separate word writes, and the loop below confirms that no other
    // operation is mixed in, such as an erase. A change in the size of the configuration changes
    // this number.
    EXPECT_EQ(g_fake.calls.size(), 42u);
    for (const std::string &c : g_fake.calls)
        EXPECT_EQ(c.rfind("write ", 0), 0u) << c;
    // Only the first and last lines are fixed here. Requiring two lines makes sure they are not
    // one and the same, and that front() and back() are valid.
    const std::vector<std::string> lines = event_log().lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), ">> Programming entire configuration into EEprom. Please wait...");
    EXPECT_EQ(lines.back(), ">> Completed.");
}

// Without a link every remote operation returns its fallback and shows
// nothing (and is logged as not carried out), which is enough to see the worker take its queue in order.
TEST(Worker, TakesOneRequestPerRunOldestFirstAndDropsOtherCodesInItsRange)
{
    event_log().reset();
    // The queue must exist before this thread posts messages to itself.
    ASSERT_TRUE(platform::create_message_queue());
    const platform::ThreadId self = platform::current_thread_id();
    // The code 0x500 lies outside the range the worker takes from, so this message must stay in
    // the queue although it is the oldest.
    ASSERT_TRUE(platform::post_thread_message(self, 0x500, 1, nullptr));
    // This code is in the worker's range but is not REQUEST_MSG. It carries a valid request
    // number, so an erase line in the log would show that the message code had been ignored.
    ASSERT_TRUE(platform::post_thread_message(self, 0x400, REQ_ERASE_EE_ALL, nullptr));
    ASSERT_TRUE(platform::post_thread_message(self, REQUEST_MSG, REQ_READ_DUTY_CYCLE, nullptr));
    ASSERT_TRUE(platform::post_thread_message(self, REQUEST_MSG, REQ_PURGE_PACKET, new uint8_t(9)));

    EXPECT_EQ(request_worker_task(), 10);  // the 0x400 message: dropped
    EXPECT_TRUE(event_log().lines().empty());
    // The second run reaches the duty cycle request. The dropped message used up a run of its own,
    // so each run takes a single message whether or not it leads to a call.
    EXPECT_EQ(request_worker_task(), 10);
    EXPECT_EQ(event_log().lines(),
              (std::vector<std::string>{">> phy_read_duty_cycle()",
                                        "!! phy_read_duty_cycle() did not complete; no value "
                                        "was read"}));
    EXPECT_EQ(request_worker_task(), 10);
    EXPECT_EQ(event_log().lines().back(), "!! mac_purge_packet(0x09) did not complete");
    EXPECT_EQ(request_worker_task(), 10);  // nothing left in range
    // Two lines for the duty cycle request and two for the purge; the dropped message and the
    // empty run added none.
    EXPECT_EQ(event_log().line_count(), 4);

    platform::ThreadMessage rest;
    // A range of 0 to 0 takes messages of any code, so this finds the one the worker left behind.
    ASSERT_TRUE(platform::peek_message(&rest, 0, 0, true));
    EXPECT_EQ(rest.code, 0x500u);
}

}  // namespace
