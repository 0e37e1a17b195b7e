// The library against the simulated board's own firmware model: the layouts
// both sides build from must meet.

#include "link_cadence.h"

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/testing/recording_message_box.h>
#include <remcall/remcall.h>
#include <remcall/testing/mac_event_recorder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using remcall::testing::clear_mac_events;
using remcall::testing::mac_events;
using remcall::testing::record_mac_event;
using remcall::testing::SeenEvent;
using remcall::testing::wait_for_mac_events;

// Runs one round trip per link cadence through the public calls: open, read the version, write and
// read the EEPROM, transmit, then compare the events the callback recorded after shutdown.
class RemcallFirmware : public ::testing::TestWithParam<PL_USB_CADENCE> {};
INSTANTIATE_TEST_SUITE_P(Cadences, RemcallFirmware, both_cadences(), cadence_name);

TEST_P(RemcallFirmware, EepromAndTransmitAgainstTheBoardsFirmware)
{
    // Must precede rpc_initialise, since the cadence may only change while no link is open.
    LinkCadence cadence(GetParam());
    // The recorder outlives a single run, so events left by the other cadence would upset the
    // count below.
    clear_mac_events();
    platform::testing::RecordingMessageBox boxes;
    boardsim::Board board(boardsim::make_trx5590_firmware());
    boardsim::AttachedBoard attached(board);
    ASSERT_EQ(rpc_initialise(nullptr, record_mac_event), 1);

    EXPECT_EQ(mac_get_sw_version(),
              (boardsim::kDefaultRpcVersion << 8) | boardsim::kDefaultMacVersion);

    dd_write_ee_word(0x0020, 0x12345678);
    EXPECT_EQ(dd_read_ee_word(0x0020), 0x12345678u);
    // The word puts 0x12 at 0x0020 and 0x34 at 0x0021; the opposite byte order would give 0x56
    // here.
    EXPECT_EQ(dd_read_ee_byte(0x0021), 0x34);  // stored most significant first

    // 0x06 echoes what it receives: an acknowledged success, then its copy.
    const uint8_t payload[] = {0x41, 0x42, 0x43};
    EXPECT_EQ(mac_tx_packet(0x06, 1, 3, payload), MAC_TX_ACCEPTED);
    // The result is ignored: if the wait runs out, the size check below fails.
    wait_for_mac_events(2, 5s);
    rpc_shutdown();
    const std::vector<SeenEvent> events = mac_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, 2);
    EXPECT_EQ(events[0].peer, 0x06);
    EXPECT_EQ(events[1].kind, 3);
    EXPECT_EQ(events[1].peer, 0x06);
    EXPECT_EQ(events[1].payload, std::vector<uint8_t>(payload, payload + 3));
    // A failed remote call would have raised a warning box.
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
