// The libusb driver against a USB device emulated with umockdev, the simulated
// board's firmware answering behind it: the device layer, the transport and
// the remote operations over real libusb transfers.

#include "emulated_board.h"

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/device.h>
#include <platform/testing/recording_message_box.h>
#include <platform/testing/transfer_records.h>
#include <platform/usb_driver_interface.h>
#include <remcall/remcall.h>
#include <remcall/testing/mac_event_recorder.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// The permission test forks while the emulated board's threads run, and its
// child opens the board, which starts threads of its own. The child only
// opens, reports and exits, so the thread checker may let it run.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options()
{
    return "die_after_fork=0";
}
#endif

namespace {

using namespace std::chrono_literals;
namespace usbdrv = platform::usbdrv;
using platform::testing::make_record;
using remcall::testing::clear_mac_events;
using remcall::testing::mac_events;
using remcall::testing::record_mac_event;
using remcall::testing::SeenEvent;
using remcall::testing::wait_for_mac_events;
using usbhost_test::EmulatedUsbBoard;
using usbhost_test::kEmulatedPath;

// A board with the full firmware on the emulated bus; every test needs the
// emulated device to be seen, or it would pass against nothing.
class UsbHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(usb.ok()) << usb.error();
        const std::vector<std::string> paths =
            platform::enumerate_device_interfaces(usbdrv::board_interface_class());
        ASSERT_FALSE(paths.empty()) << "libusb does not see the emulated board";
        ASSERT_EQ(paths.front(), kEmulatedPath);
    }

    boardsim::Board board{boardsim::make_trx5590_firmware()};
    EmulatedUsbBoard usb{board};
};

std::vector<std::string> box_texts(const platform::testing::RecordingMessageBox &boxes)
{
    std::vector<std::string> texts;
    for (const auto &b : boxes.requests())
        texts.push_back(b.text);
    return texts;
}

TEST_F(UsbHost, RealBoardComesFirstAndTheTransportReadsItsVersions)
{
    platform::testing::RecordingMessageBox boxes;
    boardsim::Board simulated;
    boardsim::AttachedBoard attached(simulated);
    const std::vector<std::string> paths =
        platform::enumerate_device_interfaces(usbdrv::board_interface_class());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], kEmulatedPath);
    EXPECT_EQ(paths[1], attached.path());

    ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
    EXPECT_EQ(mac_get_sw_version(),
              (boardsim::kDefaultRpcVersion << 8) | boardsim::kDefaultMacVersion);
    // A few idle passes: each notice read times out (libusb cancels it).
    std::this_thread::sleep_for(500ms);
    rpc_shutdown();

    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(board.requests(), std::vector<std::vector<uint8_t>>{{1}});
    EXPECT_TRUE(simulated.requests().empty());
    const EmulatedUsbBoard::Counts c = usb.counts();
    // Claimed detaching any kernel driver, which is bound again at close.
    EXPECT_EQ(c.claims, 1u);
    EXPECT_EQ(c.detaching_claims, 1u);
    EXPECT_EQ(c.releases, 1u);
    EXPECT_EQ(c.reattaches, 1u);
    EXPECT_GE(c.discarded, 2u);
    // Closing cancelled and collected everything it had submitted.
    EXPECT_EQ(c.pending, 0u);
    EXPECT_EQ(c.reapable, 0u);
    EXPECT_EQ(c.reaped, c.submitted);
}

TEST_F(UsbHost, ListsTheBoardByItsSocketAndSerialWithoutClaimingIt)
{
    platform::testing::RecordingMessageBox boxes;
    boardsim::BoardIdentity other;
    other.serial = "SIM_OTHER";
    boardsim::Board simulated(boardsim::make_trx5590_firmware(), other);
    auto attached = std::make_unique<boardsim::AttachedBoard>(simulated);

    std::vector<platform::BoardListing> boards =
        platform::list_boards(usbdrv::board_interface_class());
    ASSERT_EQ(boards.size(), 2u);
    // The emulated device sits on port 1 of bus 1 (sysfs 1-1).
    EXPECT_EQ(boards[0].path, kEmulatedPath);
    EXPECT_EQ(boards[0].identity.place, "usb:1-1");
    EXPECT_EQ(boards[0].identity.serial, "SIM0001");
    EXPECT_EQ(boards[0].name, "SIM0001");
    EXPECT_EQ(boards[0].identity.release, boardsim::kDefaultRelease);
    EXPECT_FALSE(boards[0].identity.simulated);
    EXPECT_FALSE(boards[0].in_use);
    EXPECT_EQ(boards[1].name, "SIM_OTHER");
    EXPECT_TRUE(boards[1].identity.simulated);
    // Listing reads the serial over endpoint 0 and claims nothing.
    EXPECT_EQ(usb.counts().claims, 0u);

    // Selected by serial, then by place: the real board answers.
    for (const char *name : {"SIM0001", "usb:1-1"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(PlUsbSelectBoard(name), PL_USB_OK);
        ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
        EXPECT_EQ(mac_get_sw_version(),
                  (boardsim::kDefaultRpcVersion << 8) | boardsim::kDefaultMacVersion);
        rpc_shutdown();
    }
    EXPECT_EQ(board.requests().size(), 2u);
    EXPECT_TRUE(simulated.requests().empty());

    // A simulated board with the same serial: both are named by place.
    attached.reset();
    boardsim::Board twin(boardsim::make_trx5590_firmware());
    boardsim::AttachedBoard twin_attached(twin);
    boards = platform::list_boards(usbdrv::board_interface_class());
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].name, "usb:1-1");
    EXPECT_EQ(boards[1].name, boards[1].identity.place);
    EXPECT_EQ(boards[1].identity.serial, "SIM0001");
    EXPECT_EQ(platform::find_board(boards, "SIM0001"), nullptr);
    EXPECT_EQ(platform::find_board(boards, "usb:1-1"), &boards[0]);
    PlUsbSelectBoard(nullptr);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(UsbHost, RemoteOperationsAndEventsCrossTheBusAtBothCadences)
{
    platform::testing::RecordingMessageBox boxes;
    uint32_t word = 0xCAFEF00D;
    for (const PL_USB_CADENCE cadence : {PL_USB_CADENCE_FIXED, PL_USB_CADENCE_FAST}) {
        SCOPED_TRACE(cadence == PL_USB_CADENCE_FAST ? "fast" : "fixed");
        clear_mac_events();
        ASSERT_EQ(PlUsbSetCadence(cadence), PL_USB_OK);
        ASSERT_EQ(rpc_initialise(nullptr, record_mac_event), 1);

        dd_write_ee_word(0x0040, word);
        EXPECT_EQ(dd_read_ee_word(0x0040), word);
        EXPECT_EQ(dd_read_ee_byte(0x0041), uint8_t(word >> 16));

        // Peer 0x06 echoes: a transmit success, then the packet coming back.
        const uint8_t payload[] = {0x10, 0x20, 0x30, 0x40};
        EXPECT_EQ(mac_tx_packet(0x06, 1, sizeof payload, payload), MAC_TX_ACCEPTED);
        // And one event injected straight into the board's USB side.
        ASSERT_TRUE(wait_for_mac_events(2, 5s));
        const uint8_t injected[] = {0xAA, 0xBB};
        board.send_event(3, 0x12, -75, injected);
        ASSERT_TRUE(wait_for_mac_events(3, 5s));
        rpc_shutdown();

        EXPECT_TRUE(box_texts(boxes).empty());
        const std::vector<SeenEvent> events = mac_events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].kind, 2);
        EXPECT_EQ(events[0].peer, 0x06);
        EXPECT_EQ(events[1].kind, 3);
        EXPECT_EQ(events[1].payload, std::vector<uint8_t>(payload, payload + sizeof payload));
        EXPECT_EQ(events[2].kind, 3);
        EXPECT_EQ(events[2].peer, 0x12);
        EXPECT_EQ(events[2].rssi, -75);
        EXPECT_EQ(events[2].payload, std::vector<uint8_t>(injected, injected + sizeof injected));
        word = 0x12345678;
    }
    PlUsbSetCadence(PL_USB_CADENCE_FIXED);
}

TEST_F(UsbHost, I2cErrorReportFailsTheCallWithItsCode)
{
    platform::testing::RecordingMessageBox boxes;
    ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
    board.send_i2c_error(0x02);
    EXPECT_EQ(mac_get_sw_version(), 0xFFFF);
    rpc_shutdown();
    EXPECT_EQ(
        box_texts(boxes),
        std::vector<std::string>{"mac_get_sw_version() failed:\nI2C communication error (0x02)"});
}

TEST_F(UsbHost, SilentBoardTimesOutAfterTheFullWait)
{
    platform::testing::RecordingMessageBox boxes;
    ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
    board.set_silent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mac_get_sw_version(), 0xFFFF);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    rpc_shutdown();
    EXPECT_EQ(box_texts(boxes),
              std::vector<std::string>{
                  "mac_get_sw_version() failed:\nTimeout while waiting for function return value"});
    EXPECT_EQ(board.requests().size(), 1u);
}

TEST_F(UsbHost, UnplugDuringACallFailsItAndLaterCallsCleanly)
{
    platform::testing::RecordingMessageBox boxes;
    ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
    // Pulled out the moment the board has the request, before it answers.
    board.set_request_observer([this](std::span<const uint8_t>) { usb.unplug(); });
    // The answer cannot come from a board that is gone: the call fails at
    // once instead of waiting out its time-out.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mac_get_sw_version(), 0xFFFF);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    board.set_request_observer(nullptr);
    // The next call fails at once too: the board is away, none is present.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(mac_get_sw_version(), 0xFFFF);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(PlUsbGetLinkState(), PL_USB_BOARD_DISCONNECTED);
    rpc_shutdown();

    EXPECT_EQ(box_texts(boxes), std::vector<std::string>(
                                    2, "mac_get_sw_version() failed:\nThe board was disconnected"));
    const EmulatedUsbBoard::Counts c = usb.counts();
    EXPECT_EQ(c.pending, 0u);
    EXPECT_EQ(c.reapable, 0u);
}

TEST_F(UsbHost, BoardHeldByAnotherProgramIsNamedOnStandardError)
{
    platform::testing::RecordingMessageBox boxes;
    usb.set_claim_busy(true);
    int error = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::DeviceFile::open(kEmulatedPath, &error), nullptr);
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(rpc_initialise(nullptr, nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    rpc_shutdown();
    EXPECT_EQ(box_texts(boxes),
              std::vector<std::string>{"rpc_initialise() failed:\nUSB device not found"});
    // One line per failed open, naming the device and what to do.
    const std::string line =
        "TRX5590 board usb:001/001 (bus 1 device 1, 1209:0001) found but cannot be claimed: the "
        "board is in "
        "use by another program; close that program (or unbind its driver) and try again\n";
    EXPECT_EQ(err, line + line);

    // Once the other program lets go, the board opens.
    usb.set_claim_busy(false);
    boxes.clear();
    ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
    EXPECT_NE(mac_get_sw_version(), 0xFFFF);
    rpc_shutdown();
    EXPECT_EQ(boxes.count(), 0u);
}

// Only a user without access sees the node's mode (root ignores it). The
// death test's child builds its own board and testbed, lets a grandchild
// (which gives up root if it has it) try the open, and then tears the
// testbed down before it exits, so no testbed directory is left behind.
int open_without_access()
{
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 100;
    const std::vector<std::string> paths =
        platform::enumerate_device_interfaces(usbdrv::board_interface_class());
    if (paths.empty() || paths.front() != kEmulatedPath)
        return 101;
    int error = 0;
    return platform::DeviceFile::open(kEmulatedPath, &error) ? 0 : error;
}

int open_without_access_on_a_fresh_board()
{
    boardsim::Board board;
    EmulatedUsbBoard usb(board);
    if (!usb.ok())
        return 110;
    // The testbed open to all (libusb's udev monitor makes its socket
    // there, the preload connects to the ioctl socket), the device node
    // writable by nobody.
    if (::chmod(usb.root_dir().c_str(), 01777) != 0 ||
        ::chmod((usb.root_dir() + "/dev/bus/usb/001/001").c_str(), 0444) != 0 ||
        ::chmod((usb.root_dir() + "/ioctl/dev/bus/usb/001/001").c_str(), 0666) != 0)
        return 111;
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(open_without_access());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 112;
    return WEXITSTATUS(status);
}

TEST(UsbHostPermission, BoardWithoutAccessIsNamedWithTheUdevRule)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        std::exit(open_without_access_on_a_fresh_board()), ::testing::ExitedWithCode(EACCES),
        "TRX5590 board usb:001/001 \\(bus 1 device 1, 1209:0001\\) found but cannot be opened: "
        "permission denied; install the udev rules 60-trx5590.rules and 61-trx5590-\\*\\.rules");
}

// The driver's side of the I/O-control interface, used directly.
class UsbHostRecords : public UsbHost {
protected:
    void SetUp() override
    {
        UsbHost::SetUp();
        int error = 0;
        file = platform::DeviceFile::open(kEmulatedPath, &error);
        ASSERT_NE(file, nullptr) << error;
    }
    void TearDown() override
    {
        if (file) {
            EXPECT_EQ(file->close(), 0);
        }
    }

    struct Result {
        int status = -1;
        uint32_t bytes = 0;
        uint32_t system_status = 0;
        uint32_t usb_status = 0;
        std::vector<uint8_t> data;
    };

    // Issues one request and waits for it (up to limit_ms; status -1 when
    // it is still pending then).
    Result io(uint32_t code, std::vector<uint8_t> record, size_t out_len, int limit_ms = 5000)
    {
        std::vector<uint8_t> out(out_len, 0);
        platform::Overlapped ov;
        Result r;
        int rc = file->io_control(code, record.data(), record.size(), out.data(), out.size(), ov,
                                  &r.bytes);
        if (rc == EINPROGRESS) {
            if (!ov.event->wait(limit_ms))
                return r;
            rc = file->overlapped_result(ov, &r.bytes, true);
        }
        r.status = rc;
        if (r.bytes >= usbdrv::kRecHeadSize) {
            r.system_status = usbdrv::get_le32(out.data() + usbdrv::kRecSystemStatus);
            r.usb_status = usbdrv::get_le32(out.data() + usbdrv::kRecUsbStatus);
            r.data.assign(out.begin() + usbdrv::kRecHeadSize, out.begin() + r.bytes);
        } else {
            r.data.assign(out.begin(), out.begin() + r.bytes);
        }
        return r;
    }

    static std::vector<uint8_t> get_descriptor(uint8_t type, uint8_t index, uint16_t language,
                                               uint16_t length)
    {
        return platform::testing::make_setup(0x80, 6, uint16_t(type << 8 | index), language,
                                             length);
    }

    std::unique_ptr<platform::DeviceFile> file;
};

TEST_F(UsbHostRecords, ControlTransfersReachTheDevice)
{
    const Result device = io(usbdrv::kIoctlControlTransfer, get_descriptor(1, 0, 0, 18), 38 + 18);
    ASSERT_EQ(device.status, 0);
    EXPECT_EQ(device.bytes, 38u + 18u);
    ASSERT_EQ(device.data.size(), 18u);
    EXPECT_EQ(usbdrv::get_le16(device.data.data() + 8), TRX_USB_VID);
    EXPECT_EQ(usbdrv::get_le16(device.data.data() + 10), TRX_USB_PID);
    EXPECT_EQ(usbdrv::get_le16(device.data.data() + 12), boardsim::kDefaultRelease);

    // Fewer bytes asked than the descriptor has: cut, as on the bus.
    const Result head = io(usbdrv::kIoctlControlTransfer, get_descriptor(2, 0, 0, 9), 38 + 9);
    ASSERT_EQ(head.status, 0);
    EXPECT_EQ(head.data.size(), 9u);
    EXPECT_EQ(head.data[1], 2);

    // A request the device refuses stalls.
    const Result stalled =
        io(usbdrv::kIoctlControlTransfer, get_descriptor(3, 9, 0x0409, 2), 38 + 2);
    EXPECT_EQ(stalled.status, EPIPE);
    EXPECT_EQ(stalled.usb_status, usbdrv::kUsbStatusStall);
    EXPECT_EQ(stalled.system_status, uint32_t(EPIPE));

    const Result alt = io(usbdrv::kIoctlAltSetting, {}, 1);
    EXPECT_EQ(alt.status, 0);
    EXPECT_EQ(alt.data, std::vector<uint8_t>{0});
    EXPECT_EQ(board.control_requests().back().request, 10);  // asked of the device: GET_INTERFACE

    // The driver data agrees with the simulated board's driver where both
    // know the answer: full speed, one configuration.
    EXPECT_EQ(io(usbdrv::kIoctlDeviceByte, {}, 1).data, std::vector<uint8_t>{1});
    EXPECT_EQ(io(usbdrv::kIoctlDriverValue2, {}, 4).data, (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(UsbHostRecords, PendingInTransferWaitsForDataAndAbortEndsOnlyIt)
{
    // A request written to endpoint 4 in one packet reaches the firmware.
    const Result out =
        io(usbdrv::kIoctlEndpointTransfer, make_record(0x04, 2, {0x01, 0x01}), 38 + 2);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.bytes, 38u + 2u);
    ASSERT_TRUE(board.wait_for_requests(1, 2s));
    board.sync();
    // Its answer: the notice, then the return-value message.
    const Result notice = io(usbdrv::kIoctlEndpointTransfer, make_record(0x81, 64), 38 + 64);
    ASSERT_EQ(notice.status, 0);
    EXPECT_EQ(notice.data.at(0), PL_WIRE_NOTICE_RETURN_VALUE);
    const Result reply = io(usbdrv::kIoctlEndpointTransfer, make_record(0x88, 64), 38 + 64);
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(reply.data, (std::vector<uint8_t>{3, 0, boardsim::kDefaultRpcVersion,
                                                boardsim::kDefaultMacVersion}));

    // Nothing to read: the transfer stays pending until aborted.
    std::vector<uint8_t> rec = make_record(0x88, 64);
    std::vector<uint8_t> buf(38 + 64, 0);
    platform::Overlapped ov;
    uint32_t bytes = 0;
    ASSERT_EQ(file->io_control(usbdrv::kIoctlEndpointTransfer, rec.data(), rec.size(), buf.data(),
                               buf.size(), ov, &bytes),
              EINPROGRESS);
    EXPECT_FALSE(ov.event->wait(300));
    uint8_t endpoint = 0x88;
    platform::Overlapped abort_ov;
    EXPECT_EQ(file->io_control(usbdrv::kIoctlAbortEndpoint, &endpoint, 1, nullptr, 0, abort_ov), 0);
    ASSERT_TRUE(ov.event->wait(5000)) << "the abort did not end the transfer";
    EXPECT_EQ(file->overlapped_result(ov, &bytes, true), ECANCELED);
    EXPECT_EQ(usbdrv::get_le32(buf.data() + usbdrv::kRecUsbStatus), usbdrv::kUsbStatusCancelled);
    EXPECT_EQ(bytes, 38u);

    // The aborted transfer took nothing away: the next one gets the data.
    const uint8_t data[] = {0x55};
    board.send_user_interrupt(data);
    const Result interrupt_notice =
        io(usbdrv::kIoctlEndpointTransfer, make_record(0x81, 64), 38 + 64);
    EXPECT_EQ(interrupt_notice.data.at(0), PL_WIRE_NOTICE_INTERRUPT);
    const Result message = io(usbdrv::kIoctlEndpointTransfer, make_record(0x88, 64), 38 + 64);
    EXPECT_EQ(message.data, (std::vector<uint8_t>{1, 0x55}));
}

TEST_F(UsbHostRecords, CloseEndsPendingTransfers)
{
    std::vector<uint8_t> rec = make_record(0x81, 64);
    std::vector<uint8_t> buf(38 + 64, 0);
    platform::Overlapped ov;
    uint32_t bytes = 0;
    ASSERT_EQ(file->io_control(usbdrv::kIoctlEndpointTransfer, rec.data(), rec.size(), buf.data(),
                               buf.size(), ov, &bytes),
              EINPROGRESS);
    EXPECT_EQ(file->close(), 0);
    // Ended by the time close() returns, and nothing left with the device.
    EXPECT_TRUE(ov.request->completed());
    EXPECT_EQ(file->overlapped_result(ov, &bytes, false), ECANCELED);
    file.reset();
    EXPECT_TRUE(usb.wait_idle(2000));
    EXPECT_EQ(usb.counts().releases, 1u);
}

TEST_F(UsbHostRecords, MalformedOrUnservedRequestsFail)
{
    struct Case {
        const char *name;
        uint32_t code;
        std::vector<uint8_t> input;
        size_t out_len;
        int status;
    };
    std::vector<uint8_t> lying = make_record(0x04, 4, {1, 2, 3, 4});
    usbdrv::put_le32(lying.data() + usbdrv::kRecDataLength, 100);  // claims more than it carries
    std::vector<uint8_t> inside_head = make_record(0x88, 8);
    usbdrv::put_le32(inside_head.data() + usbdrv::kRecDataOffset, 10);
    const Case cases[] = {
        {"endpoint the board lacks", usbdrv::kIoctlEndpointTransfer,
         make_record(0x02, 4, {1, 2, 3, 4}), 42, EINVAL},
        {"record shorter than its head", usbdrv::kIoctlEndpointTransfer,
         std::vector<uint8_t>(20, 0), 20, EINVAL},
        {"data length past the record", usbdrv::kIoctlEndpointTransfer, lying, lying.size(),
         EINVAL},
        {"data inside the head", usbdrv::kIoctlEndpointTransfer, inside_head, inside_head.size(),
         EINVAL},
        {"output too small for the record", usbdrv::kIoctlControlTransfer,
         get_descriptor(1, 0, 0, 18), 20, EINVAL},
        {"abort of an endpoint the board lacks", usbdrv::kIoctlAbortEndpoint, {0x83}, 0, EINVAL},
        {"abort without an endpoint", usbdrv::kIoctlAbortEndpoint, {}, 0, EINVAL},
        {"unknown code", 0x220048, {}, 4, EINVAL},
        {"driver value into too small a buffer", usbdrv::kIoctlDriverValue1, {}, 2, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(io(c.code, c.input, c.out_len).status, c.status);
    }
    // Nothing of it reached the firmware, and the device still works.
    EXPECT_TRUE(board.requests().empty());
    EXPECT_EQ(io(usbdrv::kIoctlControlTransfer, get_descriptor(1, 0, 0, 18), 38 + 18).status, 0);

    int error = 0;
    for (const char *path :
         {"usb:1/1", "usb:001/002", "usb:001/001x", "usb:256/001", "inproc:0x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::DeviceFile::open(path, &error), nullptr);
        EXPECT_EQ(error, ENOENT);
    }
}

}  // namespace
