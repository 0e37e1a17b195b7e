#include "link_cadence.h"
#include "scripted_firmware.h"

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <platform/message_box.h>
#include <platform/testing/recording_message_box.h>
#include <remcall/remcall.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using platform::testing::RecordingMessageBox;

// Stands in for a program's main window; only its address matters.
RPC_HWND fake_window()
{
    // Static, so that every call yields the same address and the owner recorded with a box can be
    // compared with it later.
    static int window;
    return reinterpret_cast<RPC_HWND>(&window);
}

const uint8_t kRegisterWord[4] = {0x12, 0x34, 0x56, 0x78};
const uint8_t kAbc[3] = {0x41, 0x42, 0x43};
const uint8_t kBlock[2] = {0x07, 0x08};

// One remote operation: how to call it, the request the board must see for
// that call, a reply and what it decodes to, what the call returns with no
// connection, and what it returns when the board's return value is empty.
struct Operation {
    // Used only to label failures; two rows may share a name when they exercise different
    // arguments or replies of one operation.
    const char *name;
    std::function<uint32_t()> call;  // the result widened; 0 for none
    Bytes request;
    Bytes reply;
    uint32_t result;
    uint32_t fallback;
    uint32_t on_empty_reply;
};

const uint32_t kNone = 0;
// A status of -1 after widening to uint32_t, as the call lambdas do.
const uint32_t kMinusOne = 0xFFFFFFFFu;

// Adding an operation means adding a row here; the three table tests then cover it. Arguments are
// chosen so that a wrong byte order or a wrong width changes the expected request.
std::vector<Operation> operations()
{
    return {
        {"mac_get_sw_version",
         [] { return uint32_t(mac_get_sw_version()); },
         {0x01},
         {0x02, 0x05},
         0x0205,
         0xFFFF,
         0xFFFF},
        {"mac_tx_packet",
         [] { return uint32_t(mac_tx_packet(0x05, 1, 3, kAbc)); },
         {0x02, 0x05, 0x01, 0x03, 0x41, 0x42, 0x43},
         {0x02},
         MAC_TX_ACCEPTED,
         MAC_TX_BUSY,
         MAC_TX_ERROR},
        // Only the flag's low byte travels; a code outside the enumeration
        // comes back unchanged.
        {"mac_tx_packet",
         [] { return uint32_t(mac_tx_packet(0x06, 0x100, 1, kAbc)); },
         {0x02, 0x06, 0x00, 0x01, 0x41},
         {0x04},
         4,
         MAC_TX_BUSY,
         MAC_TX_ERROR},
        {"mac_poll_dl",
         [] { return uint32_t(mac_poll_dl(0x12, 0x1FF)); },
         {0x03, 0x12, 0xFF},
         {0x05},
         MAC_TX_PAYLOAD_TOO_BIG,
         MAC_TX_BUSY,
         MAC_TX_ERROR},
        {"mac_initialise",
         [] { return uint32_t(mac_initialise()); },
         {0x04},
         {0x01},
         kMinusOne,
         1,
         kMinusOne},
        {"mac_initialise",
         [] { return uint32_t(mac_initialise()); },
         {0x04},
         {0x00},
         0,
         1,
         kMinusOne},
        {"mac_close",
         [] {
             // Operations without a result return kNone, so their return value proves nothing; the
             // request bytes and rpc_last_call_ok() are what test them.
             mac_close();
             return kNone;
         },
         {0x05},
         {},
         kNone,
         kNone,
         kNone},
        {"mac_purge_packet",
         [] { return uint32_t(mac_purge_packet(0x33)); },
         {0x06, 0x33},
         {0x01},
         kMinusOne,
         1,
         kMinusOne},
        {"dd_read_5590_reg",
         [] { return dd_read_5590_reg(0x15).word; },
         {0x10, 0x15},
         {0x00, 0x01, 0x23, 0x45},
         0x12345,
         0x15,
         0x15},
        {"dd_write_5590_reg",
         [] {
             // The four bytes travel in the order given, with no swapping, unlike the integer
             // arguments of other rows.
             dd_write_5590_reg(kRegisterWord);
             return kNone;
         },
         {0x11, 0x12, 0x34, 0x56, 0x78},
         {},
         kNone,
         kNone,
         kNone},
        {"dd_trx5590_chip_sel",
         [] {
             // Only the low byte of the flag is packed, so 0x101 must arrive as 0x01.
             dd_trx5590_chip_sel(0x101);
             return kNone;
         },
         {0x12, 0x01},
         {},
         kNone,
         kNone,
         kNone},
        {"dd_read_ee_byte",
         [] { return uint32_t(dd_read_ee_byte(0x1234)); },
         {0x18, 0x12, 0x34},
         {0xAB},
         0xAB,
         0x34,
         0x34},
        {"dd_write_ee_byte",
         [] {
             dd_write_ee_byte(0x0102, 0x7F);
             return kNone;
         },
         {0x19, 0x01, 0x02, 0x7F},
         {},
         kNone,
         kNone,
         kNone},
        {"dd_read_ee_word",
         [] { return dd_read_ee_word(0x0104); },
         {0x1A, 0x01, 0x04},
         {0x00, 0x00, 0xAB, 0xCD},
         0xABCD,
         0xFFFFFFFF,
         0xFFFFFFFF},
        {"dd_write_ee_word",
         [] {
             // 258 is 0x00000102, so the value goes out as 00 00 01 02 behind the address bytes 00
             // 20.
             dd_write_ee_word(0x0020, 258);
             return kNone;
         },
         {0x1B, 0x00, 0x20, 0x00, 0x00, 0x01, 0x02},
         {},
         kNone,
         kNone,
         kNone},
        {"dd_erase_ee_page",
         [] {
             dd_erase_ee_page(0x0140);
             return kNone;
         },
         {0x1C, 0x01, 0x40},
         {},
         kNone,
         kNone,
         kNone},
        {"dd_erase_ee_all",
         [] {
             dd_erase_ee_all();
             return kNone;
         },
         {0x1D},
         {},
         kNone,
         kNone,
         kNone},
        {"config_read_from_ee",
         [] {
             config_read_from_ee();
             return kNone;
         },
         {0x20},
         {},
         kNone,
         kNone,
         kNone},
        {"config_use_defaults",
         [] {
             config_use_defaults();
             return kNone;
         },
         {0x21},
         {},
         kNone,
         kNone,
         kNone},
        {"config_set",
         [] { return uint32_t(config_set(2, kBlock)); },
         {0x22, 0x00, 0x02, 0x07, 0x08},
         {0x00},
         0,
         1,
         kMinusOne},
        {"phy_read_duty_cycle",
         [] { return uint32_t(phy_read_duty_cycle()); },
         {0x30},
         {0x02, 0x88},
         648,
         0xFFFF,
         0xFFFF},
    };
}

// Every operation at both cadences of the link.
class RemcallOperations : public ::testing::TestWithParam<PL_USB_CADENCE> {
protected:
    // The board takes ownership of the firmware through the unique_ptr, while firmware_ keeps the
    // plain pointer so that tests can script answers. Opening is left to open(), because one test
    // makes calls before any connection exists.
    RemcallOperations()
        : cadence_(GetParam()), firmware_(new ScriptedFirmware),
          board_(std::unique_ptr<boardsim::Firmware>(firmware_)), attached_(board_)
    {
    }

    void open()
    {
        ASSERT_EQ(rpc_initialise(fake_window(), nullptr), 1);
        ASSERT_EQ(boxes_.count(), 0u);
    }

    // Runs before the members are destroyed, so the link closes while the board is still attached.
    // Tests that have already shut down simply do it again.
    void TearDown() override { rpc_shutdown(); }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse.
    // The cadence must be set before any link opens and is restored last, firmware_ must be set
    // before board_ takes it over, and board_ must exist before it is attached.
    LinkCadence cadence_;
    RecordingMessageBox boxes_;
    ScriptedFirmware *firmware_;  // owned by the board
    boardsim::Board board_;
    boardsim::AttachedBoard attached_;
};

TEST_P(RemcallOperations, EachBuildsItsRequestAndDecodesItsReply)
{
    open();
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        // Drops the previous row's request, so that the single entry checked below belongs to this
        // operation.
        board_.clear_requests();
        firmware_->answer(op.reply);
        EXPECT_EQ(op.call(), op.result);
        EXPECT_EQ(rpc_last_call_ok(), 1);
        // Exactly one request per call; stopping here on a mismatch also keeps the index below
        // valid.
        ASSERT_EQ(board_.requests().size(), 1u);
        EXPECT_EQ(board_.requests()[0], op.request);
    }
    EXPECT_EQ(boxes_.count(), 0u);
}

TEST_P(RemcallOperations, EmptyReplyGivesNoInventedValue)
{
    open();
    firmware_->answer({});
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        // The expected value is not always a fixed error code: dd_read_ee_byte(0x1234) gives 0x34,
        // the low byte of its address, while a status operation gives -1 instead of the 1 used
        // when no exchange took place.
        EXPECT_EQ(op.call(), op.on_empty_reply);
        // An operation without a result is complete with an empty reply.
        EXPECT_EQ(rpc_last_call_ok(), op.reply.empty() ? 1 : 0);
    }
    // A short reply is still a successful exchange for the transport, so no failure is reported to
    // the user.
    EXPECT_EQ(boxes_.count(), 0u);
}

// A reply longer than the operation's result (another message's bytes, for
// the link's part) is not this call's answer: the result stays as with no
// reply, and the call is not reported as carried out.
TEST_P(RemcallOperations, LongerReplyIsNotTaken)
{
    open();
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        Bytes longer = op.reply;
        longer.push_back(0xA5);
        firmware_->answer(longer);
        EXPECT_EQ(op.call(), op.reply.empty() ? kNone : op.on_empty_reply);
        EXPECT_EQ(rpc_last_call_ok(), 0);
    }
    EXPECT_EQ(boxes_.count(), 0u);
}

TEST_P(RemcallOperations, ClosedConnectionSendsNothingAndShowsNothing)
{
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(), op.fallback);
    }
    // After a shutdown as before the first initialise.
    open();
    firmware_->answer({0x02, 0x05});
    EXPECT_EQ(mac_get_sw_version(), 0x0205);
    // Leaves the thread's success flag set, so the zeros expected after the shutdown show that a
    // call on a closed connection clears it.
    ASSERT_EQ(rpc_last_call_ok(), 1);
    EXPECT_EQ(rpc_shutdown(), 1);
    board_.sync();
    board_.clear_requests();
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        // The answer is scripted although nothing should ask for it: a request that did get
        // through would then give a decoded value, such as 0x0205 instead of 0xFFFF.
        firmware_->answer(op.reply);
        EXPECT_EQ(op.call(), op.fallback);
        EXPECT_EQ(rpc_last_call_ok(), 0);
    }
    board_.sync();
    EXPECT_TRUE(board_.requests().empty());
    EXPECT_EQ(boxes_.count(), 0u);
}

// The largest requests fill the transport's 254 bytes exactly; one byte more
// is refused before anything is sent, with the transport's own message.
TEST_P(RemcallOperations, RequestsPastTheLimitAreRefusedByTheTransport)
{
    open();
    const Bytes payload(255, 0x5A);

    firmware_->answer({0x02});
    // Opcode, destination, flag and length take 4 bytes, and 4 + 250 = 254. config_set() below has
    // a 3-byte header, so its largest block is 251.
    EXPECT_EQ(mac_tx_packet(0x06, 0, 250, payload.data()), MAC_TX_ACCEPTED);
    firmware_->answer({0x00});
    EXPECT_EQ(config_set(251, payload.data()), 0);
    ASSERT_EQ(board_.requests().size(), 2u);
    EXPECT_EQ(board_.requests()[0].size(), 254u);
    EXPECT_EQ(board_.requests()[0][3], 250);
    EXPECT_EQ(board_.requests()[1].size(), 254u);
    // The block length is sent as two bytes, 0x00 and 0xFB; index 2 is the low one.
    EXPECT_EQ(board_.requests()[1][2], 251);
    EXPECT_EQ(boxes_.count(), 0u);

    struct {
        const char *line;
        std::function<uint32_t()> call;
        uint32_t fallback;
        // The length the transport's message must name: 4 + 251 and 3 + 252 both give 255. For
        // 0xFFFE the total is 65537, which would wrap to 1 in 16 bits and is capped at 0xFFFF
        // instead. The block is not copied when the total is over the limit, so the 255-byte
        // payload is not read past its end.
        int attempted;
    } rows[] = {
        {"mac_tx_packet() failed:\n",
         [&] { return uint32_t(mac_tx_packet(0x06, 0, 251, payload.data())); }, MAC_TX_BUSY, 255},
        {"config_set() failed:\n", [&] { return uint32_t(config_set(252, payload.data())); }, 1,
         255},
        // A length the transport's 16-bit parameter cannot carry must not
        // wrap around into a short request that would be sent.
        {"config_set() failed:\n", [&] { return uint32_t(config_set(0xFFFE, payload.data())); }, 1,
         0xFFFF},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        boxes_.clear();
        EXPECT_EQ(row.call(), row.fallback);
        EXPECT_EQ(rpc_last_call_ok(), 0);
        const auto seen = boxes_.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, std::string(row.line) + "Tried to send " +
                                    std::to_string(row.attempted) +
                                    " bytes but maximum allowed is 254");
    }
    board_.sync();
    // Still the two accepted requests from above: none of the refused calls reached the board.
    EXPECT_EQ(board_.requests().size(), 2u);
}

// The board's link fault reaches the user as one box made of the function's
// line and the transport's message, owned by the program's window.
TEST_P(RemcallOperations, LinkErrorGivesOneReportBoxAndTheFallback)
{
    open();
    // A good read comes first, so the value and the success flag both have to change when the
    // fault follows.
    firmware_->answer({0x00, 0x00, 0x12, 0x34});
    EXPECT_EQ(dd_read_ee_word(0x0040), 0x1234u);
    EXPECT_EQ(rpc_last_call_ok(), 1);
    firmware_->report_i2c_error(0x02);
    EXPECT_EQ(dd_read_ee_word(0x9000), 0xFFFFFFFFu);
    EXPECT_EQ(rpc_last_call_ok(), 0);
    const auto seen = boxes_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "dd_read_ee_worde() failed:\nI2C communication error (0x02)");
    EXPECT_EQ(seen[0].title, "RPC error");
    EXPECT_EQ(seen[0].icon, platform::MessageIcon::Warning);
    EXPECT_EQ(seen[0].buttons, platform::MessageButtons::Ok);
    // The owner is the window that open() passed to rpc_initialise().
    EXPECT_EQ(seen[0].owner, static_cast<void *>(fake_window()));
}

// A silent board: the call reports the time-out after the transport's full
// wait; a second call made meanwhile is refused as busy, with its own box.
TEST_P(RemcallOperations, SilentBoardTimesOutAndConcurrentCallIsRefused)
{
    open();
    board_.set_silent(true);
    // Starts at 0, which differs from the 0xFFFF fallback, so the check after the join shows that
    // the call really returned its fallback.
    std::atomic<uint32_t> version{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread first([&] { version = mac_get_sw_version(); });
    // Waits until the first request has reached the board; otherwise the second call might start
    // first and not be the one refused.
    ASSERT_TRUE(board_.wait_for_requests(1, 2s));
    // 1 means that no exchange took place, as opposed to -1 for a failure reported by the board.
    EXPECT_EQ(mac_purge_packet(0x06), 1);
    first.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(version.load(), 0xFFFFu);

    const auto seen = boxes_.requests();
    // The refusal is reported at once and the time-out only after the full wait, which fixes the
    // order of the two boxes.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "mac_purge_packet() failed:\nAttempted to send while already sending");
    EXPECT_EQ(seen[1].text,
              "mac_get_sw_version() failed:\nTimeout while waiting for function return value");
    EXPECT_EQ(seen[1].title, "RPC error");
}

// What a report handler received, copied out of the borrowed record.
struct Received {
    std::string title, text, message;
    int code;
};
void record_report(const RPC_REPORT_T *report, void *context)
{
    static_cast<std::vector<Received> *>(context)->push_back(
        {report->title, report->text, report->message, report->code});
}

// A program without windows receives the report, code and message apart,
// instead of the box; cleared, the boxes come back unchanged.
TEST_P(RemcallOperations, ReportHandlerReceivesTheReportInsteadOfTheBox)
{
    open();
    std::vector<Received> reports;
    rpc_set_report_handler(record_report, &reports);
    const Bytes payload(251, 0x5A);
    EXPECT_EQ(mac_tx_packet(0x06, 0, 251, payload.data()), MAC_TX_BUSY);
    EXPECT_EQ(rpc_last_call_ok(), 0);
    firmware_->report_i2c_error(0x02);
    dd_read_ee_word(0x0040);
    EXPECT_EQ(rpc_last_call_ok(), 0);
    EXPECT_EQ(boxes_.count(), 0u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].title, "RPC error");
    EXPECT_EQ(reports[0].text,
              "mac_tx_packet() failed:\nTried to send 255 bytes but maximum allowed is 254");
    EXPECT_EQ(reports[0].message, "Tried to send 255 bytes but maximum allowed is 254");
    EXPECT_EQ(reports[0].code, PL_USB_TOO_LONG);
    EXPECT_EQ(reports[1].text, "dd_read_ee_worde() failed:\nI2C communication error (0x02)");
    EXPECT_EQ(reports[1].message, "I2C communication error (0x02)");
    EXPECT_EQ(reports[1].code, PL_USB_I2C_ERROR);

    // Setting it twice keeps the box service's own handler to put back.
    rpc_set_report_handler(record_report, &reports);
    rpc_set_report_handler(nullptr, nullptr);
    EXPECT_EQ(mac_tx_packet(0x06, 0, 251, payload.data()), MAC_TX_BUSY);
    EXPECT_EQ(reports.size(), 2u);
    const auto seen = boxes_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text,
              "mac_tx_packet() failed:\nTried to send 255 bytes but maximum allowed is 254");
}

INSTANTIATE_TEST_SUITE_P(Cadences, RemcallOperations, both_cadences(), cadence_name);

TEST(RemcallConnection, InitialiseWithoutBoardReportsAndStaysClosed)
{
    RecordingMessageBox boxes;
    // No board is attached in this test, so the transport fails to open. The owner is stored
    // before that attempt, which is why even this box has one.
    EXPECT_EQ(rpc_initialise(fake_window(), nullptr), 0);
    auto seen = boxes.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "rpc_initialise() failed:\nUSB device not found");
    EXPECT_EQ(seen[0].title, "RPC error");
    EXPECT_EQ(seen[0].owner, static_cast<void *>(fake_window()));
    // Closed: silent fallbacks.
    EXPECT_EQ(mac_get_sw_version(), 0xFFFF);
    // The count stays at the one box from the failed initialise; the call just made added none.
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_EQ(rpc_shutdown(), 1);
}

// A failed connection hands its code to the handler, and other boxes that
// pass through the box service while a handler is set reach it too.
TEST(RemcallConnection, ReportHandlerReceivesFailedConnectionAndOtherBoxes)
{
    RecordingMessageBox boxes;
    std::vector<Received> reports;
    rpc_set_report_handler(record_report, &reports);
    EXPECT_EQ(rpc_initialise(fake_window(), nullptr), 0);
    EXPECT_EQ(platform::show_message_box(
                  nullptr, "Try again?", "Question", platform::MessageIcon::Question,
                  platform::MessageButtons::RetryCancel, platform::MessageAnswer::Cancel),
              platform::MessageAnswer::Cancel);
    rpc_set_report_handler(nullptr, nullptr);
    EXPECT_EQ(rpc_shutdown(), 1);
    EXPECT_EQ(boxes.count(), 0u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "rpc_initialise() failed:\nUSB device not found");
    EXPECT_EQ(reports[0].message, "USB device not found");
    EXPECT_EQ(reports[0].code, PL_USB_DEVICE_NOT_FOUND);
    EXPECT_EQ(reports[1].title, "Question");
    EXPECT_EQ(reports[1].text, "Try again?");
    EXPECT_EQ(reports[1].code, 0);
}

// The callback is a plain function pointer and cannot capture test locals, so its results go into
// globals, atomic because the test polls them while the callback may run.
std::atomic<int> g_events{0};
std::atomic<int> g_event_peer{0};
void count_event(MAC_CALLBACK_T *event)
{
    // Stored before the counter is raised, so a test that sees a non-zero count also sees the
    // peer.
    g_event_peer = event->peer_address;
    ++g_events;
}

TEST(RemcallConnection, CallbackReceivesTheBoardsEvents)
{
    RecordingMessageBox boxes;
    boardsim::Board board(std::make_unique<ScriptedFirmware>());
    boardsim::AttachedBoard attached(board);
    ASSERT_EQ(rpc_initialise(nullptr, count_event), 1);
    const uint8_t payload[] = {1, 2};
    board.send_event(3, 0x12, -75, payload);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // Ends at the first event or after 3 seconds; a lost event then fails the count check instead
    // of hanging the test.
    while (g_events == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_events.load(), 1);
    EXPECT_EQ(g_event_peer.load(), 0x12);
    EXPECT_EQ(rpc_shutdown(), 1);
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
