// The link controller against the in-process simulated board, without a
// window: what it calls, what it marks written, and what it says, with the
// board's faults injected.

#include "../sim_board.h"

#include <platform/testing/recording_message_box.h>
#include <synthdesk/link_controller.h>
#include <synthdesk/window_text.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace synthdesk::testing {
namespace {

using namespace std::chrono_literals;
using trx5590::kRegisterCount;

// Members are built in this order and destroyed in reverse, so the box recorder is in place before
// the board and the controller exist and outlives both.
class Controller : public ::testing::Test {
protected:
    void connect()
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(link.connect().ok);
        ASSERT_TRUE(link.connected());
        // Drops the requests that connecting made, so that a test sees only those of the calls it
        // makes afterwards.
        sim.board().clear_requests();
    }

    // Gives registers 0 to 13 words that differ from the start-up ones.
    static void modifyAll(LinkController &controller)
    {
        // Register 13, for example, gets 0x00ABCD00. The low four bits are zero in each of these
        // values, so the register number that the tests find there in a sent word does not come
        // from here.
        for (int n = 0; n < kRegisterCount; ++n)
            controller.image().setRegister(n, 0x00ABC000u + uint32_t(n) * 0x100u);
    }

    platform::testing::RecordingMessageBox boxes;
    SimBoard sim;
    LinkController link;
};

TEST_F(Controller, ConnectReadsTheVersionsSelectsTheChipAndWritesNothing)
{
    EXPECT_EQ(link.connectedLine(), "USB Link Inactive");
    EXPECT_EQ(link.windowTitle(), "Synthdesk");
    // Success has an empty status: the connected line and the title carry the news instead.
    const LinkResult result = link.connect();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, "");
    EXPECT_TRUE(link.connected());
    EXPECT_EQ(link.connectedLine(), "TRX5590 target board. (S/W versions  RPC=0x02, MAC=0x05)");
    // The board it has, by name and serial (the simulated board's default).
    EXPECT_EQ(link.windowTitle(), "Synthdesk - board SIM0001, serial SIM0001");
    EXPECT_TRUE(sim.firmware().chip_selected());
    // The whole traffic of a connect, in order: the versions are read before the chip is selected,
    // and no register write follows.
    EXPECT_EQ(sim.opcodes(), (std::vector<uint8_t>{PL_WIRE_OP_MAC_GET_SW_VERSION,
                                                   PL_WIRE_OP_DD_TRX5590_CHIP_SEL}));
    EXPECT_EQ(boxes.count(), 0u);

    // Connecting again does nothing.
    EXPECT_TRUE(link.connect().ok);
    // Still the two requests of the first connect, so the second call returned ok without talking
    // to the board.
    EXPECT_EQ(sim.board().requests().size(), 2u);

    EXPECT_TRUE(link.disconnect().ok);
    EXPECT_FALSE(link.connected());
    EXPECT_FALSE(sim.firmware().chip_selected());
    EXPECT_EQ(link.connectedLine(), "USB Link Inactive");
    EXPECT_EQ(link.windowTitle(), "Synthdesk");
    EXPECT_EQ(boxes.count(), 0u);
}

// A failed step of connect ends it: one box, no versions shown, the link
// closed again and no further call sent.
TEST_F(Controller, ConnectStopsAtItsFirstFailedCall)
{
    // Each row names the call that fails, the status it must give and the opcodes the board must
    // have seen. The failing call's own opcode is among them, since the board gets the request
    // before it fails it; the version row lacks the chip select because connect stopped before it.
    const struct {
        const char *name;
        SimBoard::Match fault;
        std::string_view status;
        std::vector<uint8_t> sent;
    } rows[] = {
        {"version",
         SimBoard::opcode(PL_WIRE_OP_MAC_GET_SW_VERSION),
         kVersionReadFailed,
         {PL_WIRE_OP_MAC_GET_SW_VERSION}},
        {"chip select",
         SimBoard::chipSelect(1),
         kChipSelectFailed,
         {PL_WIRE_OP_MAC_GET_SW_VERSION, PL_WIRE_OP_DD_TRX5590_CHIP_SEL}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SimBoard board;
        sim.detach();  // only this row's board is listed
        // A recorder for this row alone, so that the count of one below does not add up over the
        // rows.
        platform::testing::RecordingMessageBox seen;
        LinkController controller;
        board.failRequests(row.fault);

        const LinkResult result = controller.connect();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, row.status);
        EXPECT_FALSE(controller.connected());
        EXPECT_EQ(controller.connectedLine(), "USB Link Inactive");
        ASSERT_EQ(seen.count(), 1u);
        EXPECT_EQ(seen.requests()[0].title, "RPC error");
        board.board().sync();
        EXPECT_EQ(board.opcodes(), row.sent);
    }
}

// The board takes the link but answers nothing: one time-out, not one per
// step of connect.
TEST_F(Controller, ConnectToASilentBoardShowsOneBox)
{
    sim.board().set_silent(true);
    const auto start = std::chrono::steady_clock::now();
    const LinkResult result = link.connect();
    // A steady clock keeps the bound independent of changes to the system time. The status and the
    // single box below show that connect gave up at the version read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 18s);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, kVersionReadFailed);
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(link.connectedLine(), "USB Link Inactive");
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text,
              "mac_get_sw_version() failed:\nTimeout while waiting for function return value");
}

TEST_F(Controller, ConnectWithoutABoardLeavesTheReportToRemcall)
{
    sim.detach();
    const LinkResult result = link.connect();
    EXPECT_FALSE(result.ok);
    // The status stays empty although the call failed; the reason is only in the box, unlike a
    // failed version read or chip select, which also set a status.
    EXPECT_EQ(result.status, "");
    EXPECT_FALSE(link.connected());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, "rpc_initialise() failed:\nUSB device not found");
}

TEST_F(Controller, UpdateWritesInOrderAndMarksWhatReachedTheChip)
{
    // The words are changed before connecting, so the test also shows that connecting does not
    // clear the modified marks.
    modifyAll(link);
    connect();
    // Both ends of the range are written, seven registers here, and the status names only the last
    // one.
    const LinkResult result = link.update(0, 6);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, "Updated register 6...");
    std::vector<uint32_t> expected;
    for (int n = 0; n <= 6; ++n)
        expected.push_back(link.image().getRegister(n));
    EXPECT_EQ(sim.writtenWords(), expected);
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        // Registers 0 to 6 lose their mark and 7 to 13 keep it: only what was sent counts as
        // written.
        EXPECT_EQ(link.image().isModified(n), n > 6);
        if (n <= 6) {
            EXPECT_EQ(sim.firmware().chip_register(n), link.image().getRegister(n));
        }
    }

    // A range of one register, which need not follow on from the last one written.
    EXPECT_EQ(link.update(9, 9).status, "Updated register 9...");
    EXPECT_FALSE(link.image().isModified(9));
    EXPECT_EQ(sim.firmware().chip_register(9), link.image().getRegister(9));
    EXPECT_EQ(boxes.count(), 0u);
}

// A failed write ends the batch: one box, the failed register and the ones
// after it still modified and not sent, and no success line.
TEST_F(Controller, UpdateStopsAtTheFirstFailedWrite)
{
    // The rows cover each form of the status: several registers left (4-6), exactly one left
    // (register 6, in the singular), a failure at the very first, and none left, both at the end
    // of a range and in a range of one.
    const struct {
        int first, last, failing;
        std::string_view status;
    } rows[] = {
        {0, 6, 3, "Failed to update register 3; registers 4-6 not written"},
        {0, 6, 5, "Failed to update register 5; register 6 not written"},
        {0, 6, 0, "Failed to update register 0; registers 1-6 not written"},
        {0, 6, 6, "Failed to update register 6"},
        {11, 11, 11, "Failed to update register 11"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        SimBoard board;
        sim.detach();
        platform::testing::RecordingMessageBox seen;
        LinkController controller;
        modifyAll(controller);
        ASSERT_TRUE(controller.connect().ok);
        board.board().clear_requests();
        // The fault is set only after connecting and clearing, so connect itself succeeds and the
        // first word counted is the first of the update.
        board.failRequests(SimBoard::registerWrite(row.failing));

        const LinkResult result = controller.update(row.first, row.last);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(seen.count(), 1u);
        const std::vector<uint32_t> sent = board.writtenWords();
        // The failed write counts as sent: with first 0 and failing 3 the board has seen four
        // words, for registers 0 to 3.
        ASSERT_EQ(sent.size(), size_t(row.failing - row.first + 1));
        // The low four bits of a word hold its register number, so the last word tells where the
        // batch stopped.
        EXPECT_EQ(sent.back() & 0x0Fu, uint32_t(row.failing));
        for (int n = row.first; n <= row.last; ++n) {
            SCOPED_TRACE(n);
            // With failing 3, registers 0 to 2 are clear and 3 to 6 still modified, so a later
            // update can tell what the chip lacks.
            EXPECT_EQ(controller.image().isModified(n), n >= row.failing);
        }
        // A failed write does not drop the link; the user can try again without connecting anew.
        EXPECT_TRUE(controller.connected());
    }
}

TEST_F(Controller, UpdateWhileDisconnectedWritesAndMarksNothing)
{
    modifyAll(link);
    LinkResult result = link.update(3, 3);
    EXPECT_FALSE(result.ok);
    // Without a link the status names the whole range asked for, in the singular for one register,
    // and no box is shown.
    EXPECT_EQ(result.status, "Not connected: register 3 not written");
    EXPECT_TRUE(link.image().isModified(3));
    result = link.update(0, 6);
    EXPECT_EQ(result.status, "Not connected: registers 0-6 not written");
    for (int n = 0; n <= 6; ++n)
        EXPECT_TRUE(link.image().isModified(n));
    EXPECT_TRUE(sim.board().requests().empty());
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(Controller, ReadbackShowsAReadingOnlyWhenThereIsOne)
{
    // Disconnected: nothing is recorded or read.
    const ReadbackResult idle = link.readback(3, 0);
    EXPECT_FALSE(idle.ok);
    EXPECT_EQ(idle.text, "");
    // R7 holds nothing but its own register number, 7, in the low four bits: the refused request
    // left no trace.
    EXPECT_EQ(link.image().getRegister(7), 0x00000007u);

    connect();
    ReadbackResult read = link.readback(3, 0);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.text, "Product code 0x21, Revision code 0x05");
    // Mode 3 adds 0xC0, which is 3 shifted left by 6, to the 0x107 that mode 0 gives below. The
    // register stays marked as modified: a readback does not count as an update of it.
    EXPECT_EQ(link.image().getRegister(7), 0x000001c7u);
    EXPECT_TRUE(link.image().isModified(7));

    // A failed read shows no value: not the request byte as an AFC word.
    sim.failRequests(SimBoard::opcode(PL_WIRE_OP_DD_READ_5590_REG));
    read = link.readback(0, 0);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.text, "Read failed");
    // The request is recorded in the image even though the read failed, so R7 now shows mode 0
    // instead of mode 3.
    EXPECT_EQ(link.image().getRegister(7), 0x00000107u);
    EXPECT_EQ(boxes.count(), 1u);
}

TEST_F(Controller, DisconnectClosesTheLinkEvenWhenTheReleaseFails)
{
    connect();
    // Releasing is the chip select call with 0, so this fault leaves the select with 1 in
    // connect() alone.
    sim.failRequests(SimBoard::chipSelect(0));
    const LinkResult result = link.disconnect();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, kChipReleaseFailed);
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(link.connectedLine(), "USB Link Inactive");
    EXPECT_EQ(boxes.count(), 1u);
    // Closed: an update sends nothing.
    sim.board().clear_requests();
    // The controller refuses by itself: the board must see no request at all.
    EXPECT_FALSE(link.update(0, 0).ok);
    sim.board().sync();
    EXPECT_TRUE(sim.board().requests().empty());
}

}  // namespace
}  // namespace synthdesk::testing
