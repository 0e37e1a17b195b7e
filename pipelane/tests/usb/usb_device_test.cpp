/*
 * Tests the USB device and endpoint classes against a fake driver, with no board attached. A test
 * creates the driver, scripts it (descriptors, alternate setting, completion hook, stopped state),
 * constructs a UsbDevice, which opens itself by interface class, and then checks both the results
 * and the I/O controls the driver logged. The driver is declared before the device, so it outlives
 * it. Whatever shapes the open has to be set before the device is constructed; a fault meant for
 * transfers alone is set after it. Transfer records are checked at byte level: a 38-byte head, an
 * optional isochronous packet table, then the data.
 */
#include "usb/usb_device.h"

#include <platform/testing/fake_usb_driver.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>

using namespace pipelane;
namespace drv = platform::usbdrv;

namespace {

// The endpoint of the open device with this address.
UsbEndpoint *find(UsbDevice &dev, uint8_t address)
{
    // Starts at 1 because entry 0 is the control endpoint, which is reached through
    // control_endpoint().
    for (int i = 1; i < dev.endpoint_count(); ++i)
        if (dev.endpoint(i) && dev.endpoint(i)->address() == address)
            return dev.endpoint(i);
    return nullptr;
}

TEST(UsbDevice, OpensAndBuildsTheTree)
{
    fake::Driver driver;
    driver.device = fake::device_descriptor(0x1234, 0x5678, 0x0033);
    UsbDevice dev(drv::board_interface_class());
    ASSERT_TRUE(dev.is_open());
    EXPECT_EQ(dev.vendor_id(), 0x1234);
    EXPECT_EQ(dev.product_id(), 0x5678);
    EXPECT_EQ(dev.device_release(), 0x0033);
    EXPECT_EQ(dev.max_packet_size0(), 64);
    EXPECT_EQ(dev.device_count(), 1);
    EXPECT_EQ(dev.product()[0], 'B');
    EXPECT_EQ(dev.product()[2], 'o');
    EXPECT_EQ(dev.serial_number()[4], 0);
    EXPECT_EQ(dev.configuration_value(), 1);
    // In the USB standard bit 7 of the attributes is set by rule; with bits 6 and 5 clear the
    // device is bus powered and has no remote wakeup.
    EXPECT_EQ(dev.configuration_attributes(), 0x80);
    EXPECT_EQ(dev.interface_class(), 0xFF);

    // The control endpoint plus 0x81, 0x04 and 0x88. Valid indexes are therefore 0 to 3, and index
    // 4 below must give null instead of reading past the end.
    ASSERT_EQ(dev.endpoint_count(), 4);
    EXPECT_EQ(dev.endpoint(0), dev.control_endpoint());
    EXPECT_EQ(dev.endpoint(4), nullptr);
    // Bit 7 of an address is the direction: 0x81 is IN endpoint 1, 0x04 is OUT endpoint 4 and 0x88
    // is IN endpoint 8.
    EXPECT_EQ(dev.interrupt_in(), find(dev, 0x81));
    EXPECT_EQ(dev.bulk_out(), find(dev, 0x04));
    EXPECT_EQ(dev.bulk_in(), find(dev, 0x88));
    EXPECT_EQ(dev.interrupt_in()->kind(), EndpointKind::Interrupt);
    EXPECT_EQ(dev.bulk_out()->kind(), EndpointKind::Bulk);
    EXPECT_EQ(dev.bulk_in()->timeout(), UsbEndpoint::kDefaultTimeoutMs);
    EXPECT_EQ(dev.iso_in(), nullptr);

    // Descriptor requests are standard GET_DESCRIPTOR setups with 5 s.
    const auto controls = driver.log_of(drv::kIoctlControlTransfer);
    ASSERT_FALSE(controls.empty());
    const uint8_t *first = controls[0].input.data();
    EXPECT_EQ(first[drv::kRecRequestType], 0x80);
    EXPECT_EQ(first[drv::kRecRequest], 6);
    // The high byte of the value is the descriptor type (1, device) and the low byte its index
    // (0). The 18 bytes asked for are the full size of a device descriptor.
    EXPECT_EQ(drv::get_le16(first + drv::kRecValue), 0x0100);
    EXPECT_EQ(drv::get_le16(first + drv::kRecLength), 18);
    EXPECT_EQ(drv::get_le32(first + drv::kRecTimeoutSec), 5u);

    dev.close();
    EXPECT_FALSE(dev.is_open());
    // After close the accessors must still be callable and give zeros, not the values of the
    // device that was open.
    EXPECT_EQ(dev.vendor_id(), 0);
    EXPECT_EQ(dev.endpoint_count(), 0);
}

TEST(UsbDevice, NoDevicePresentGivesZeroDescriptorAndNoEndpoints)
{
    fake::Driver driver;
    // Has to be set before the next line, because the constructor already tries to open. It
    // reports a missing device through is_open(), not by throwing.
    driver.present = false;
    UsbDevice dev(drv::board_interface_class());
    EXPECT_FALSE(dev.is_open());
    EXPECT_EQ(dev.vendor_id(), 0);
    EXPECT_EQ(dev.product_id(), 0);
    EXPECT_EQ(dev.endpoint_count(), 0);
    EXPECT_EQ(dev.endpoint(0), nullptr);
    EXPECT_FALSE(dev.open(0));
}

TEST(UsbDevice, SelectsTheEntryOfTheActiveAlternateSetting)
{
    fake::Driver driver;
    // Endpoint descriptors belong to the interface descriptor they follow, so the order of the
    // bytes matters: setting 0 gets 0x81, setting 1 gets 0x82 and 0x03.
    std::vector<uint8_t> body = fake::interface_descriptor(0, 0, 1);
    for (auto d :
         {fake::endpoint_descriptor({0x81, 3, 8}), fake::interface_descriptor(0, 1, 2),
          fake::endpoint_descriptor({0x82, 2, 64}), fake::endpoint_descriptor({0x03, 2, 64})})
        body.insert(body.end(), d.begin(), d.end());
    driver.configurations = {fake::configuration(body)};

    driver.alt_setting = 1;
    {
        // The inner scope destroys this device before the second one opens with a different
        // alternate setting.
        UsbDevice dev(drv::board_interface_class());
        ASSERT_NE(dev.current_interface(), nullptr);
        EXPECT_EQ(dev.current_interface()->alternate_setting, 1);
        EXPECT_EQ(dev.current_interface()->shared_count, 2);
        // The control endpoint plus the two of setting 1. Endpoint 0x81 is listed under setting 0
        // and must not be counted.
        EXPECT_EQ(dev.endpoint_count(), 3);
        EXPECT_NE(find(dev, 0x82), nullptr);
    }
    // A failed request reads as 0xFF, which no entry has.
    driver.alt_setting = -1;
    UsbDevice dev(drv::board_interface_class());
    // An unknown alternate setting does not fail the open, but it leaves no current interface and
    // an empty endpoint list, without even the control endpoint.
    EXPECT_TRUE(dev.is_open());
    EXPECT_EQ(dev.current_interface(), nullptr);
    EXPECT_EQ(dev.endpoint_count(), 0);
}

TEST(UsbDevice, ChoosesUsEnglishWhenListed)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> languages;
        uint16_t expected;
    };
    // US English (0x0409) wins wherever it stands in the list; without it the language that the
    // device does list is used.
    for (const Case &c :
         {Case{"german and english", {0x0407, 0x0409}, 0x0409},
          Case{"german only", {0x0407}, 0x0407}, Case{"english first", {0x0409, 0x0407}, 0x0409}}) {
        SCOPED_TRACE(c.name);
        fake::Driver driver;
        driver.languages = c.languages;
        UsbDevice dev(drv::board_interface_class());
        EXPECT_EQ(dev.language_id(), c.expected);
        int string_requests = 0;
        for (const auto &l : driver.log_of(drv::kIoctlControlTransfer)) {
            const uint16_t value = drv::get_le16(l.input.data() + drv::kRecValue);
            // Type 3 in the high byte is a string descriptor. Index 0 is left out: it is the list
            // of languages, read before a language has been chosen.
            if ((value >> 8) == 3 && (value & 0xFF) != 0) {
                ++string_requests;
                // For a string request the index field carries the language, so the choice must
                // reach each string read and not just language_id().
                EXPECT_EQ(drv::get_le16(l.input.data() + drv::kRecIndex), c.expected);
            }
        }
        EXPECT_EQ(string_requests, 6);  // head and whole descriptor, three strings
        EXPECT_EQ(dev.manufacturer()[0], 'M');
    }
}

TEST(UsbDevice, CloseFailureRaisesTheDriverText)
{
    fake::Driver driver;
    driver.close_status = EIO;
    UsbDevice dev(drv::board_interface_class());
    ASSERT_TRUE(dev.is_open());
    try {
        dev.close();
        // FAIL returns from the test, so this line is reached only when close() came back without
        // throwing.
        FAIL() << "close did not raise";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Failed to close handle to driver.");
    }
    // The device counts as closed even though closing the handle failed, so a caller that catches
    // the error does not hold a half-open device.
    EXPECT_FALSE(dev.is_open());
}

TEST(UsbEndpoint, BulkOutRecordAndBytesMoved)
{
    fake::Driver driver;
    UsbDevice dev(drv::board_interface_class());
    UsbEndpoint *out = dev.bulk_out();
    ASSERT_NE(out, nullptr);
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Length works both ways: the number of bytes offered going in, the number moved coming out.
    uint32_t length = sizeof data;
    ASSERT_TRUE(out->transfer(data, &length));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(out->last_byte_count(), 10u);

    const auto transfers = driver.log_of(drv::kIoctlEndpointTransfer);
    ASSERT_EQ(transfers.size(), 1u);
    const auto &rec = transfers[0].input;
    // 38 bytes of head plus 10 of data. The data offset is therefore 38, and the payload fills
    // bytes 38 to 47.
    ASSERT_EQ(rec.size(), 48u);
    EXPECT_EQ(rec[drv::kRecEndpoint], 0x04);
    EXPECT_EQ(drv::get_le32(rec.data() + drv::kRecDataOffset), 38u);
    EXPECT_EQ(drv::get_le32(rec.data() + drv::kRecDataLength), 10u);
    // Offset 0 means that the record has no packet table, as a bulk transfer needs none.
    EXPECT_EQ(drv::get_le32(rec.data() + drv::kRecIsoTableOffset), 0u);
    EXPECT_EQ(rec[38], 1);
    EXPECT_EQ(rec[47], 10);
}

TEST(UsbEndpoint, InTransferCopiesWhatArrivedAndChecksStatus)
{
    struct Case {
        const char *name;
        // A request can complete with result 0 and still have failed on the bus or in the system.
        // Each failing case sets one of the three values, so each check is tested by itself.
        uint32_t system_status;
        uint32_t usb_status;
        int result;
        bool ok;
    };
    for (const Case &c :
         {Case{"success", 0, 0, 0, true}, Case{"stall", 0, drv::kUsbStatusStall, 0, false},
          Case{"system status", 5, 0, 0, false}, Case{"request failed", 0, 0, EIO, false}}) {
        SCOPED_TRACE(c.name);
        fake::Driver driver;
        driver.on_transfer = [&](std::shared_ptr<platform::IoRequest> r) {
            // The answer reuses the head of the request, overwrites its two status words and
            // appends three bytes, so the endpoint must strip 38 bytes to get at the data.
            std::vector<uint8_t> rec(r->input().begin(), r->input().begin() + 38);
            drv::put_le32(rec.data() + drv::kRecSystemStatus, c.system_status);
            drv::put_le32(rec.data() + drv::kRecUsbStatus, c.usb_status);
            rec.insert(rec.end(), {0xA1, 0xA2, 0xA3});
            r->complete(c.result, rec.data(), rec.size());
        };
        UsbDevice dev(drv::board_interface_class());
        uint8_t buffer[64] = {};
        uint32_t length = sizeof buffer;
        EXPECT_EQ(dev.bulk_in()->transfer(buffer, &length), c.ok);
        if (c.ok) {
            // Three bytes arrived for a 64-byte buffer: a short packet is a success, and length
            // drops from 64 to 3.
            EXPECT_EQ(length, 3u);
            EXPECT_EQ(buffer[0], 0xA1);
            EXPECT_EQ(buffer[2], 0xA3);
        }
        EXPECT_EQ(dev.bulk_in()->last_usb_status(), c.result ? 0 : c.usb_status);
    }
}

TEST(UsbEndpoint, PendingPastTimeoutIsAbortedOnce)
{
    fake::Driver driver;
    // Keeping the request without completing it makes the transfer run into its time-out.
    driver.on_transfer = [&](std::shared_ptr<platform::IoRequest> r) {
        driver.keep_pending(std::move(r));
    };
    UsbDevice dev(drv::board_interface_class());
    UsbEndpoint *in = dev.bulk_in();
    in->set_timeout(30);
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(in->transfer(buffer, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(in->last_error(), ETIMEDOUT);
    const auto aborts = driver.log_of(drv::kIoctlAbortEndpoint);
    ASSERT_EQ(aborts.size(), 1u);
    // The abort's input is the endpoint address alone. The braces make a vector of one byte with
    // the value 0x88, not one of 0x88 bytes.
    EXPECT_EQ(aborts[0].input, std::vector<uint8_t>{0x88});
}

TEST(UsbEndpoint, TransferCompletedAtItsAbortKeepsItsData)
{
    fake::Driver driver;
    driver.on_transfer = [&](std::shared_ptr<platform::IoRequest> r) {
        driver.keep_pending(std::move(r));
    };
    // The pending request completes with these two bytes when the abort arrives, as when a packet
    // comes in just as the time-out runs out. The endpoint has to look at the request's outcome
    // after aborting; reporting ETIMEDOUT at once would lose the packet.
    driver.complete_at_abort = {0x02, 0x07};
    UsbDevice dev(drv::board_interface_class());
    UsbEndpoint *in = dev.interrupt_in();
    in->set_timeout(30);
    uint8_t buffer[64] = {};
    uint32_t length = sizeof buffer;
    EXPECT_TRUE(in->transfer(buffer, &length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 0x02);
    EXPECT_EQ(buffer[1], 0x07);
    // The time-out did run out, as the one abort below shows, but it must leave no error behind
    // once data was delivered.
    EXPECT_EQ(in->last_error(), 0);
    EXPECT_EQ(driver.log_of(drv::kIoctlAbortEndpoint).size(), 1u);
}

TEST(UsbEndpoint, AbortThatIsNeverAnsweredEndsTheTransferInBoundedTime)
{
    fake::Driver driver;
    driver.on_transfer = [&](std::shared_ptr<platform::IoRequest> r) {
        driver.keep_pending(std::move(r));
    };
    UsbDevice dev(drv::board_interface_class());
    // Set only after the device is open, since the open itself needs answers to its descriptor
    // requests.
    driver.stopped = true;
    UsbEndpoint *in = dev.bulk_in();
    in->set_timeout(30);
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(in->transfer(buffer, &length));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(in->last_error(), ETIMEDOUT);
    // The waits follow one another: 30 ms for the transfer, then the abort's answer, then the
    // aborted request. The last 1000 ms are slack for a busy machine.
    EXPECT_LT(took, std::chrono::milliseconds(30 + UsbEndpoint::kAbortAnswerMs +
                                              UsbEndpoint::kAbortedWaitMs + 1000));
}

// A board that stops with a transfer pending, so that the transfer is given
// up on, and goes on later: what that transfer then brings is the next
// transfer's on an IN endpoint, and nothing overtakes it on an OUT endpoint.
TEST(UsbEndpoint, ATransferGivenUpOnIsCollectedByTheNext)
{
    fake::Driver driver;
    std::mutex lock;
    // Requests in order of submission: entry 0 is the bulk IN read and entry 1 the first bulk OUT
    // write. The indexes below hold only because the calls in between submit nothing. The mutex is
    // there because a driver may be called from any thread.
    std::vector<std::shared_ptr<platform::IoRequest>> kept;
    driver.on_transfer = [&](std::shared_ptr<platform::IoRequest> r) {
        std::lock_guard<std::mutex> hold(lock);
        kept.push_back(std::move(r));
    };
    UsbDevice dev(drv::board_interface_class());
    driver.stopped = true;  // aborts are never answered
    auto complete_kept = [&](size_t i, std::vector<uint8_t> data) {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<uint8_t> rec(kept[i]->input().begin(),
                                 kept[i]->input().begin() + drv::kRecHeadSize);
        rec.insert(rec.end(), data.begin(), data.end());
        // Completing while holding the lock cannot deadlock: complete() stores the result and
        // signals an event, and does not call the hook that takes the same lock.
        kept[i]->complete(0, rec.data(), rec.size());
    };
    // Counts the transfers of both endpoints together: 1 after the reads, 2 after the first write,
    // 3 after the last one.
    auto transfers = [&] { return driver.log_of(drv::kIoctlEndpointTransfer).size(); };

    UsbEndpoint *in = dev.bulk_in();
    in->set_timeout(30);
    uint8_t buffer[64] = {};
    uint32_t length = sizeof buffer;
    EXPECT_FALSE(in->transfer(buffer, &length));
    EXPECT_EQ(in->last_error(), ETIMEDOUT);
    // Still out: the next read waits for the same request, without a second
    // abort and without the abort's waits.
    length = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(in->transfer(buffer, &length));
    // Aborts are not answered here, so a second abort would use up all of kAbortAnswerMs. Staying
    // below it shows that no such wait took place.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(UsbEndpoint::kAbortAnswerMs));
    EXPECT_EQ(transfers(), 1u);
    EXPECT_EQ(driver.log_of(drv::kIoctlAbortEndpoint).size(), 1u);
    // The board goes on: the packet belongs to the next read.
    complete_kept(0, {0x02, 0x07});
    // A timed-out read leaves 0 in length, so the capacity has to be given again before the next
    // call.
    length = sizeof buffer;
    EXPECT_TRUE(in->transfer(buffer, &length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 0x02);
    // Still one request: the read was served by the one given up on earlier. Submitting a new one
    // would have left the late packet behind or out of order.
    EXPECT_EQ(transfers(), 1u);

    UsbEndpoint *out = dev.bulk_out();
    out->set_timeout(30);
    uint8_t request[] = {0x01, 0x01};
    length = sizeof request;
    EXPECT_FALSE(out->transfer(request, &length));
    EXPECT_TRUE(out->has_late());
    // Nothing is written behind a write still out.
    length = sizeof request;
    EXPECT_FALSE(out->transfer(request, &length));
    // EBUSY, not ETIMEDOUT: the second write was refused without being sent, so the caller can
    // tell that its bytes did not go out.
    EXPECT_EQ(out->last_error(), EBUSY);
    EXPECT_EQ(transfers(), 2u);
    // Only the head comes back, since an OUT transfer returns no data.
    complete_kept(1, {});
    // A wait of 0 is enough because the request has completed by now. Settling it clears the late
    // state, which allows writing again.
    EXPECT_EQ(out->settle_late(0), UsbEndpoint::Late::kDelivered);
    EXPECT_FALSE(out->has_late());
    // Without the hook the fake driver completes transfers by itself, so this write goes through
    // at once.
    driver.on_transfer = nullptr;
    length = sizeof request;
    EXPECT_TRUE(out->transfer(request, &length));
    EXPECT_EQ(transfers(), 3u);
}

// A device that takes the connection but answers nothing: the first
// descriptor request runs out, the rest of the open fails at once.
TEST(UsbDevice, OpenOfADeviceThatStoppedTakesOneTimeOut)
{
    fake::Driver driver;
    driver.stopped = true;
    const auto start = std::chrono::steady_clock::now();
    UsbDevice dev(drv::board_interface_class());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(dev.vendor_id(), 0);
    EXPECT_EQ(dev.endpoint_count(), 0);
    // The lower bound shows that the first request really was waited for and that the open did not
    // fail early for another reason.
    EXPECT_GE(took, std::chrono::milliseconds(UsbDevice::kDescriptorTimeoutMs));
    EXPECT_LT(took, std::chrono::milliseconds(UsbDevice::kOwnRequestWaitMs + 2000));
    // A single logged request proves that the remaining descriptor reads were not sent, so their
    // time-outs cannot add up.
    EXPECT_EQ(driver.log_of(drv::kIoctlControlTransfer).size(), 1u);
}

TEST(UsbEndpoint, ControlTransferCarriesSetupAndSeconds)
{
    struct Case {
        uint32_t ms;
        uint32_t seconds;
    };
    // Whole seconds, rounded down, but at least 1 for a time-out that is not zero: 2500 gives 2,
    // while 500 and 999 give 1. Rounding those down to 0 would make them the same as a time-out of
    // 0.
    for (const Case &c : {Case{500, 1}, Case{2500, 2}, Case{0, 0}, Case{999, 1}, Case{1000, 1}}) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(control_timeout_seconds(c.ms), c.seconds);
    }

    fake::Driver driver;
    UsbDevice dev(drv::board_interface_class());
    UsbControlEndpoint *control = dev.control_endpoint();
    ASSERT_NE(control, nullptr);
    control->set_timeout(2500);
    control->recipient = 1;
    control->direction = 0;
    control->request = 0x42;
    control->value = 0x1234;
    control->index = 0x0002;
    uint8_t data[2] = {7, 8};
    uint32_t length = 2;
    control->transfer(data, &length);
    const auto controls = driver.log_of(drv::kIoctlControlTransfer);
    // The open has logged its own descriptor requests already, so the last entry is the one sent
    // here.
    const auto &rec = controls.back().input;
    // Bits 5 and 6 hold the type (2, vendor), the low bits the recipient (1, interface), and bit 7
    // stays clear for OUT: 0x41.
    EXPECT_EQ(rec[drv::kRecRequestType], (2 << 5) | 1);  // vendor by default
    EXPECT_EQ(rec[drv::kRecRequest], 0x42);
    EXPECT_EQ(drv::get_le16(rec.data() + drv::kRecValue), 0x1234);
    EXPECT_EQ(drv::get_le16(rec.data() + drv::kRecIndex), 2);
    EXPECT_EQ(drv::get_le16(rec.data() + drv::kRecLength), 2);
    EXPECT_EQ(drv::get_le32(rec.data() + drv::kRecTimeoutSec), 2u);
    EXPECT_EQ(rec[drv::kRecEndpoint], 0);
    EXPECT_EQ(rec[38], 7);
}

TEST(UsbEndpoint, MaximumPacketSizeCountsTransactions)
{
    struct Case {
        uint16_t raw;
        uint32_t size;
    };
    // Bits 0 to 10 are the packet size and bits 11 and 12 the additional transactions per
    // microframe. 0x1400 is 1024 bytes with 2 more, so 3 * 1024 = 3072; 0x0BFF is 1023 with 1
    // more, so 2 * 1023 = 2046; 0x1800 has size bits of 0 and gives 0.
    for (const Case &c :
         {Case{0x0040, 64}, Case{0x1400, 3072}, Case{0x0BFF, 2046}, Case{0x1800, 0}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(max_packet_size_of(c.raw), c.size);
    }
    fake::Driver driver;
    // Attribute 1 marks the endpoint as isochronous, which is why it shows up as iso_in().
    driver.configurations = {fake::one_interface({{0x81, 1, 0x1400}})};
    UsbDevice dev(drv::board_interface_class());
    ASSERT_NE(dev.iso_in(), nullptr);
    EXPECT_EQ(dev.iso_in()->max_packet_size(), 3072u);
}

TEST(UsbEndpoint, IsoTransferCarriesPacketTable)
{
    fake::Driver driver;
    // With packets of 4 bytes the 10 bytes below split into 4, 4 and 2, so the table has three
    // entries.
    driver.configurations = {fake::one_interface({{0x01, 1, 4}})};
    UsbDevice dev(drv::board_interface_class());
    auto *iso = static_cast<UsbIsoEndpoint *>(dev.iso_out());
    // A null iso_out() stays null through the cast, so checking afterwards is enough.
    ASSERT_NE(iso, nullptr);
    iso->request_packet_table(true);
    uint8_t data[10] = {};
    uint32_t length = 10;
    ASSERT_TRUE(iso->transfer(data, &length));
    EXPECT_EQ(length, 10u);
    const auto rec = driver.log_of(drv::kIoctlEndpointTransfer).back().input;
    // Head, then three table entries of 8 bytes, then the data: the table starts at 38, the data
    // at 38 + 24 = 62, and the record ends at 72.
    ASSERT_EQ(rec.size(), 38u + 24u + 10u);
    EXPECT_EQ(drv::get_le32(rec.data() + drv::kRecIsoTableOffset), 38u);
    EXPECT_EQ(drv::get_le32(rec.data() + drv::kRecIsoTableLength), 24u);
    EXPECT_EQ(drv::get_le32(rec.data() + drv::kRecDataOffset), 62u);
    // Skips the head (38) and two entries (16); the length is the second word of an entry (4).
    EXPECT_EQ(drv::get_le32(rec.data() + 38 + 16 + 4), 2u);  // last packet: 2 bytes
    EXPECT_EQ(iso->packet_table().size(), 24u);
}

}  // namespace
