/*
 * Checks the simulated board's USB behaviour from the host's side, through device-file calls. Most
 * tests share a fixture that attaches a board running a scripted firmware and opens it with a host
 * helper. The usual path is a length-prefixed request written to endpoint 0x04, a notice read from
 * 0x81, then a length-prefixed message read from 0x88. The notice is 1 for a return value, 2 for
 * an event, 3 for a user interrupt and 16 for an I2C error. A read status of -1 stands for a read
 * that did not complete within its wait.
 */
#include <boardsim/basic_firmware.h>
#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>

#include "usb_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using boardsim::AttachedBoard;
using boardsim::Board;
using boardsim::testing::Transfer;
using boardsim::testing::UsbHost;
namespace usbdrv = platform::usbdrv;
using Bytes = std::vector<uint8_t>;

namespace {

// A firmware whose answers the test scripts: it echoes the request as the
// return value, reports an I2C error first for opcode 0x20, and schedules an
// event for opcode 0x30.
class ScriptFirmware : public boardsim::Firmware {
public:
    void attach(boardsim::HostPort *host, boardsim::Timers *timers) override
    {
        host_ = host;
        timers_ = timers;
    }
    // Runs on the board's thread, which it records for the test that compares threads. request[0]
    // is read without a length check, so the request must hold at least one byte; a zero length
    // byte in the stream produces no request, as the packing test expects.
    Bytes handle_request(std::span<const uint8_t> request) override
    {
        board_thread = std::this_thread::get_id();
        if (request[0] == 0x20)
            host_->send_i2c_error(0x02);
        if (request[0] == 0x30) {
            // The later timer is set first on purpose: only a board that orders timers by due time
            // sends the 10 ms event before the 40 ms one.
            timers_->after(std::chrono::milliseconds(40),
                           [this] { host_->send_event(2, 0x06, 0, {}); });
            timers_->after(std::chrono::milliseconds(10),
                           [this] { host_->send_event(1, 0x07, 0, {}); });
        }
        return Bytes(request.begin(), request.end());
    }
    std::thread::id board_thread;

private:
    boardsim::HostPort *host_ = nullptr;
    boardsim::Timers *timers_ = nullptr;
};

// What the board logs, collected from whichever thread logs it.
class LogLines {
public:
    explicit LogLines(Board &board) : board_(board)
    {
        board_.set_log([this](const std::string &line) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
        });
    }
    ~LogLines() { board_.set_log(nullptr); }
    // Returns a copy made under the lock, so the caller can look through it while the board goes
    // on logging.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    Board &board_;
    std::mutex lock_;
    std::vector<std::string> lines_;  // guarded by lock_
};

class BoardUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto fw = std::make_unique<ScriptFirmware>();
        // The board takes ownership of the firmware; this plain pointer stays usable until
        // TearDown() destroys the board.
        firmware = fw.get();
        board = std::make_unique<Board>(std::move(fw));
        attached = std::make_unique<AttachedBoard>(*board);
        host = std::make_unique<UsbHost>(attached->path());
        ASSERT_TRUE(host->is_open()) << host->open_error;
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp(): the host closes its device file, the board is
        // detached, and then the board goes.
        host.reset();
        attached.reset();
        board.reset();
    }
    ScriptFirmware *firmware = nullptr;
    std::unique_ptr<Board> board;
    std::unique_ptr<AttachedBoard> attached;
    std::unique_ptr<UsbHost> host;
};

}  // namespace

TEST_F(BoardUsb, IsListedForTheBoardClassOnlyAndGoneAfterDetach)
{
    EXPECT_EQ(platform::enumerate_device_interfaces(usbdrv::board_interface_class()),
              std::vector<std::string>{attached->path()});
    platform::InterfaceClass other{};
    EXPECT_TRUE(platform::enumerate_device_interfaces(other).empty());

    // The read is started first, so that the detach happens while a transfer is waiting and has to
    // end it.
    auto read = host->start_read(0x81, 64);
    attached.reset();
    EXPECT_TRUE(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).empty());
    EXPECT_EQ(read->wait().status, ENODEV);  // unplugged under a pending read
    int error = 0;
    EXPECT_EQ(platform::DeviceFile::open("inproc:0", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(BoardUsb, DeviceDescriptorCarriesTheIdentity)
{
    // A standard GET_DESCRIPTOR request: the high byte of 0x0100 selects the device descriptor and
    // the low byte its index. The transferred count includes the 38-byte record head, so 18 bytes
    // of data are reported as 56.
    Transfer t = host->control_in(0x80, 6, 0x0100, 0, 18);
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(t.bytes, 38u + 18u);  // counted from the start of the record
    EXPECT_EQ(t.usb_status, 0u);
    const Bytes &d = t.data;
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(usbdrv::get_le16(&d[8]), TRX_USB_VID);
    EXPECT_EQ(usbdrv::get_le16(&d[10]), TRX_USB_PID);
    EXPECT_EQ(usbdrv::get_le16(&d[12]), 0x0032);
    EXPECT_EQ(d[17], 1);  // one configuration

    board->set_release(0x0031);
    // Bytes 12 and 13 hold the device release, low byte first. The descriptor is read again to
    // show that a change takes effect on a board already open.
    EXPECT_EQ(usbdrv::get_le16(&host->descriptor(1, 0, 0, 18)[12]), 0x0031);
    // A short request gets the first bytes only.
    EXPECT_EQ(host->descriptor(1, 0, 0, 8).size(), 8u);
}

TEST_F(BoardUsb, ConfigurationListsTheThreeEndpoints)
{
    // Reads in two steps, as hosts commonly do: the 9-byte head gives the total length at offset
    // 2, and the second request asks for exactly that much.
    Bytes head = host->descriptor(2, 0, 0, 9);
    ASSERT_EQ(head.size(), 9u);
    const uint16_t total = usbdrv::get_le16(&head[2]);
    Bytes all = host->descriptor(2, 0, 0, total);
    ASSERT_EQ(all.size(), total);
    // 9 bytes of configuration, 9 of interface and three endpoints of 7 make 39. The endpoint
    // count is byte 4 of the interface descriptor, which begins at offset 9.
    ASSERT_EQ(total, 9u + 9u + 3u * 7u);
    EXPECT_EQ(all[9 + 4], 3);  // endpoints declared by the interface
    struct Want {
        uint8_t address, attributes;
    } want[] = {{0x81, 3}, {0x04, 2}, {0x88, 2}};
    for (size_t i = 0; i < 3; ++i) {
        // Endpoint descriptors follow the first 18 bytes, so they begin at 18, 25 and 32. In the
        // address the top bit marks a transfer towards the host; attribute 3 is interrupt and 2 is
        // bulk.
        const uint8_t *ep = &all[18 + 7 * i];
        SCOPED_TRACE(i);
        EXPECT_EQ(ep[0], 7);
        EXPECT_EQ(ep[1], 5);
        EXPECT_EQ(ep[2], want[i].address);
        EXPECT_EQ(ep[3], want[i].attributes);
        EXPECT_EQ(usbdrv::get_le16(ep + 4), 64);
    }
}

TEST_F(BoardUsb, StringsAreOfferedInTheListedLanguagesOnly)
{
    Bytes langs = host->descriptor(3, 0, 0, 255);
    // Length 4, type 3 (string), then the one language id 0x0409 with its low byte first.
    ASSERT_EQ(langs, (Bytes{4, 3, 0x09, 0x04}));

    Bytes head = host->descriptor(3, 2, 0x0409, 2);
    ASSERT_EQ(head.size(), 2u);
    Bytes product = host->descriptor(3, 2, 0x0409, head[0]);
    ASSERT_EQ(product.size(), head[0]);
    std::string text;
    // Skips the length and type bytes and takes the low byte of each UTF-16 unit, which is enough
    // only while the product name is plain ASCII.
    for (size_t i = 2; i + 1 < product.size(); i += 2)
        text += char(product[i]);
    EXPECT_EQ(text, board->identity().product);

    struct Row {
        // In turn: a string index that is not there, an existing string in an unlisted language, a
        // second configuration, and a descriptor type the board does not have.
        uint16_t value, index;
    } stalls[] = {{0x0304, 0x0409}, {0x0302, 0x0407}, {0x0200 | 1, 0}, {0x0600, 0}};
    for (const Row &r : stalls) {
        SCOPED_TRACE(r.value);
        Transfer t = host->control_in(0x80, 6, r.value, r.index, 64);
        EXPECT_EQ(t.status, EPIPE);
        EXPECT_EQ(t.usb_status, usbdrv::kUsbStatusStall);
    }
    ASSERT_FALSE(board->control_requests().empty());
    // The first control request on record is this test's own language query, so opening the device
    // file put none before it.
    EXPECT_EQ(board->control_requests()[0].value, 0x0300);
}

TEST(BoardIdentity, LanguageListComesFromTheIdentity)
{
    boardsim::BoardIdentity id;
    id.language_ids = {0x0407, 0x0409};
    // The two UTF-8 bytes of the accented letter become the single unit 0x00E9. With X that makes
    // two units, so the descriptor is 2 + 2 * 2 = 6 bytes long.
    id.serial = "X\xc3\xa9";  // UTF-8 in, UTF-16 out
    Board board(nullptr, id);
    AttachedBoard attached(board);
    UsbHost host(attached.path());
    EXPECT_EQ(host.descriptor(3, 0, 0, 255), (Bytes{6, 3, 0x07, 0x04, 0x09, 0x04}));
    EXPECT_EQ(host.descriptor(3, 3, 0x0407, 255), (Bytes{6, 3, 'X', 0, 0xe9, 0}));
}

TEST_F(BoardUsb, DriverDataAndAlternateSetting)
{
    struct Row {
        uint32_t code;
        size_t size;
    } rows[] = {{usbdrv::kIoctlDriverValue1, 4},  {usbdrv::kIoctlDriverValue2, 4},
                {usbdrv::kIoctlAltSetting, 1},    {usbdrv::kIoctlDeviceByte, 1},
                {usbdrv::kIoctlDriverText1, 256}, {usbdrv::kIoctlDriverText2, 256}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        // The 0xAA filling makes the zero expected for the alternate setting a value that the call
        // really wrote.
        Bytes out(r.size, 0xAA);
        platform::Overlapped ov;
        uint32_t bytes = 0;
        EXPECT_EQ(host->file().io_control(r.code, nullptr, 0, out.data(), out.size(), ov, &bytes),
                  0);
        EXPECT_EQ(bytes, r.size);
        if (r.code == usbdrv::kIoctlAltSetting) {
            EXPECT_EQ(out[0], 0);
        }
    }
    platform::Overlapped ov;
    uint8_t small = 0;
    // One byte of room is too little for a 4-byte value, and the call is refused rather than cut
    // short. A code outside the table gets the same error.
    EXPECT_EQ(host->file().io_control(usbdrv::kIoctlDriverValue1, nullptr, 0, &small, 1, ov),
              EINVAL);
    EXPECT_EQ(host->file().io_control(0x220099, nullptr, 0, &small, 1, ov), EINVAL);
}

TEST_F(BoardUsb, MalformedRecordsAreRefused)
{
    Bytes short_record(20, 0);
    // Well formed at first with 4 bytes of data; the length field is then raised to 1000, far past
    // the end of the record.
    Bytes lying = boardsim::testing::make_record(0x04, 4, {1, 1, 0, 0});
    usbdrv::put_le32(lying.data() + usbdrv::kRecDataLength, 1000);
    Bytes bad_offset = boardsim::testing::make_record(0x04, 2, {1, 1});
    usbdrv::put_le32(bad_offset.data() + usbdrv::kRecDataOffset, 10);
    // A read of only the head whose data would lie past it: the answer's head
    // cannot be taken from bytes the request does not have.
    Bytes offset_past_input = boardsim::testing::make_record(0x88, 0);
    // The data would span bytes 100 to 164. That fits the 200 bytes of output given in the table,
    // so a check against the output alone would let it through; only the input is too short.
    usbdrv::put_le32(offset_past_input.data() + usbdrv::kRecDataOffset, 100);
    usbdrv::put_le32(offset_past_input.data() + usbdrv::kRecDataLength, 64);
    const struct {
        const char *name;
        Bytes input;
        size_t out_len;
    } rows[] = {
        {"shorter than its head", short_record, short_record.size()},
        {"data length past the record", lying, lying.size()},
        {"data inside the head", bad_offset, bad_offset.size()},
        {"data offset past the input", offset_past_input, 200},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes in = row.input;
        Bytes out(row.out_len, 0);
        platform::Overlapped ov;
        EXPECT_EQ(host->file().io_control(usbdrv::kIoctlEndpointTransfer, in.data(), in.size(),
                                          out.data(), out.size(), ov),
                  EINVAL);
    }
    // A refused record must leave no trace on the board's side either.
    EXPECT_TRUE(board->requests().empty());
}

TEST_F(BoardUsb, RequestIsAnsweredByNoticeThenReturnValue)
{
    // The first byte is the request's length, so the board sees the request {0x01, 0x7f}. The
    // count of 41 is the 38-byte head plus the 3 bytes written.
    Transfer out = host->write(0x04, {2, 0x01, 0x7f});
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.bytes, 38u + 3u);

    Transfer notice = host->read(0x81, 64);
    ASSERT_EQ(notice.status, 0);
    EXPECT_EQ(notice.data, Bytes{1});
    Transfer value = host->read(0x88, 64);
    ASSERT_EQ(value.status, 0);
    // Length 3 covers the status byte 0 and the two echoed bytes.
    EXPECT_EQ(value.data, (Bytes{3, 0x00, 0x01, 0x7f}));
    EXPECT_EQ(value.bytes, 38u + 4u);
    EXPECT_EQ(firmware->board_thread == std::this_thread::get_id(), false);
}

TEST(BoardBasicFirmware, AnswersVersionAndEmptyValues)
{
    Board board(std::make_unique<boardsim::BasicFirmware>());
    AttachedBoard attached(board);
    UsbHost host(attached.path());
    host.send_request({0x01});
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(host.read_message(),
              (Bytes{3, 0, boardsim::kDefaultRpcVersion, boardsim::kDefaultMacVersion}));
    host.send_request({0x05});
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{1});
    // An empty value still has its status byte, so the message is length 1 and a zero.
    EXPECT_EQ(host.read_message(), (Bytes{1, 0}));
}

TEST_F(BoardUsb, RequestsAreReassembledFromAnyPacketing)
{
    Bytes big(200);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i);
    Bytes stream{uint8_t(big.size())};
    stream.insert(stream.end(), big.begin(), big.end());
    // Adds {1, 0x05}, a lone zero length and {2, 0x06, 0x09} to the 201 bytes of the long request,
    // 207 in all. The zero length must yield no request, hence three are expected from four length
    // bytes.
    stream.insert(stream.end(), {1, 0x05, 0, 2, 0x06, 0x09});  // a short one, an empty one, another

    struct Row {
        const char *name;
        size_t piece;
    } rows[] = {{"packets of 64", 64}, {"byte by byte", 1}, {"one transfer", stream.size()}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Starts the count afresh, so that the wait below is for this row's three requests and not
        // for those of an earlier row.
        board->clear_requests();
        for (size_t pos = 0; pos < stream.size(); pos += r.piece)
            ASSERT_EQ(host->write(0x04, Bytes(stream.begin() + long(pos),
                                              stream.begin() +
                                                  long(std::min(stream.size(), pos + r.piece))))
                          .status,
                      0);
        ASSERT_TRUE(board->wait_for_requests(3, std::chrono::seconds(5)));
        EXPECT_EQ(board->requests(), (std::vector<Bytes>{big, {0x05}, {0x06, 0x09}}));
        // Each request gets its notice and its whole return value.
        for (const Bytes &req : board->requests()) {
            EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
            // The length byte counts the status as well: 201 for the request of 200 bytes.
            Bytes want{uint8_t(req.size() + 1), 0};
            want.insert(want.end(), req.begin(), req.end());
            EXPECT_EQ(host->read_message(), want);
        }
    }
}

TEST_F(BoardUsb, LongMessageComesInPacketsAndEndsAtItsEnd)
{
    // The event is 106 bytes long: a length byte of 105, five bytes of header and 100 of payload.
    // It is read as 64 and then 42, and the interrupt queued right behind it must not be joined to
    // that second part.
    Bytes payload(100, 0x5A);
    board->send_event(3, 0x12, -75, payload);
    board->send_user_interrupt(Bytes{9});

    EXPECT_EQ(host->read(0x81, 64).data, Bytes{2});
    Transfer first = host->read(0x88, 64);
    ASSERT_EQ(first.data.size(), 64u);
    EXPECT_EQ(first.data[0], 105);  // 0, kind, peer, rssi, length, payload
    // The rssi of -75 is sent as one byte in two's complement, 256 - 75 = 181 = 0xB5.
    EXPECT_EQ((Bytes(first.data.begin() + 1, first.data.begin() + 6)),
              (Bytes{0, 3, 0x12, 0xB5, 100}));
    EXPECT_EQ(host->read(0x88, 64).data.size(), 42u);

    // A larger read takes a whole message, never the start of the next.
    board->send_event(1, 0x07, 0, payload);
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{3});
    // The 512-byte read has room for the next event too, but ends after this 2-byte message.
    EXPECT_EQ(host->read(0x88, 512).data, (Bytes{1, 9}));
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{2});
    EXPECT_EQ(host->read(0x88, 512).data.size(), 106u);
}

TEST_F(BoardUsb, PacketLargerThanTheReadOverflows)
{
    // The notice and its extra bytes make one packet of 4. A read of 2 gets the first two and the
    // overflow status.
    board->send_notice(7, Bytes{1, 2, 3});
    Transfer t = host->read(0x81, 2);
    EXPECT_EQ(t.status, EOVERFLOW);
    EXPECT_EQ(t.data, (Bytes{7, 1}));
    EXPECT_NE(t.usb_status, 0u);
}

TEST_F(BoardUsb, PendingReadCompletesWhenDataArrives)
{
    // Both reads are waiting before the request exists, so the board has to complete them from its
    // side when the answer comes.
    auto notice = host->start_read(0x81, 64);
    auto data = host->start_read(0x88, 64);
    EXPECT_TRUE(notice->pending());
    EXPECT_TRUE(data->pending());
    host->send_request({0x01});
    EXPECT_EQ(notice->wait().data, Bytes{1});
    EXPECT_EQ(data->wait().data, (Bytes{2, 0, 0x01}));
}

TEST_F(BoardUsb, AbortFailsOnlyThePendingReadOfThatEndpoint)
{
    auto notice = host->start_read(0x81, 64);
    auto data = host->start_read(0x88, 64);
    EXPECT_EQ(host->abort(0x81), 0);
    Transfer t = notice->wait();
    EXPECT_EQ(t.status, ECANCELED);
    EXPECT_EQ(t.usb_status, usbdrv::kUsbStatusCancelled);
    // The abort names one endpoint, so the read on the other must still be waiting; it ends only
    // when the host closes further down.
    EXPECT_TRUE(data->pending());
    EXPECT_EQ(board->aborts(), Bytes{0x81});

    // The aborted read took nothing: the next notice goes to the next read.
    board->send_notice(0);
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{0});
    host->close();
    EXPECT_EQ(data->wait().status, ECANCELED);  // closing cancels what is left
}

TEST_F(BoardUsb, I2cErrorReportComesBeforeTheReturnValue)
{
    host->send_request({0x20});
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{16});
    // The error code comes as a bare byte without a length in front, so it is read with a size of
    // 1. read_message() would take the 0x02 for a length.
    EXPECT_EQ(host->read(0x88, 1).data, Bytes{0x02});
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(host->read_message(), (Bytes{2, 0, 0x20}));
}

TEST_F(BoardUsb, TimersRunOnTheBoardThreadInDueOrder)
{
    host->send_request({0x30});
    // The return value of the request itself comes before either event and is taken out of the way
    // here.
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
    host->read_message();
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{2});
    // Byte 3 of an event message is the peer, after the length, the zero and the kind; it is what
    // tells the two events apart.
    EXPECT_EQ(host->read_message()[3], 0x07);  // the 10 ms one first
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{2});
    EXPECT_EQ(host->read_message()[3], 0x06);
}

TEST_F(BoardUsb, SilentBoardReceivesButDoesNotAnswer)
{
    board->set_silent(true);
    host->send_request({0x01});
    ASSERT_TRUE(board->wait_for_requests(1, std::chrono::seconds(5)));
    // Gives the board time to deal with the request, so that the empty read below means silence
    // and not a slow answer.
    board->sync();
    EXPECT_EQ(host->read(0x81, 64, 200).status, -1);
    board->set_silent(false);
    host->send_request({0x02});
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
    // The answer belongs to 0x02: the request taken in silence is not answered late, though it
    // stays in the history.
    EXPECT_EQ(host->read_message(), (Bytes{2, 0, 0x02}));
    EXPECT_EQ(board->requests(), (std::vector<Bytes>{{0x01}, {0x02}}));
}

TEST_F(BoardUsb, FailedTransferMovesNoData)
{
    // The failure applies to one transfer only. The next write succeeds, and the board's history
    // shows just that one, so no byte of the failed request was kept as the start of another.
    board->fail_next_transfer(0x04);
    Transfer failed = host->write(0x04, {1, 0x01});
    EXPECT_EQ(failed.status, EIO);
    EXPECT_NE(failed.usb_status, 0u);
    EXPECT_EQ(host->write(0x04, {1, 0x02}).status, 0);
    ASSERT_TRUE(board->wait_for_requests(1, std::chrono::seconds(5)));
    EXPECT_EQ(board->requests(), std::vector<Bytes>{{0x02}});
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(host->read_message(), (Bytes{2, 0, 0x02}));

    // A read already pending fails at once.
    auto pending = host->start_read(0x88, 64);
    EXPECT_TRUE(pending->pending());
    board->fail_next_transfer(0x88);
    EXPECT_EQ(pending->wait().status, EIO);

    // A failed read leaves the data queued for the next one.
    host->send_request({0x03});
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
    // The answer is already queued when the failure is set, unlike the case above, where a waiting
    // read used it up.
    board->fail_next_transfer(0x88);
    EXPECT_EQ(host->read(0x88, 64).status, EIO);
    EXPECT_EQ(host->read(0x88, 64).data, (Bytes{2, 0, 0x03}));
}

// The program that used the endpoints goes away: nothing it left reaches
// the next one, neither what was queued nor the answer of a request the
// board was still working on.
TEST_F(BoardUsb, ClosingTheDeviceFileThatUsedTheEndpointsResetsTheUsbSide)
{
    host->send_request({0x01});
    board->sync();
    // A device file that never used the endpoints changes nothing.
    UsbHost(attached->path()).close();
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(host->read_message(), (Bytes{2, 0, 0x01}));
    host->send_request({0x04});
    board->sync();
    board->send_event(2, 0x05, 0, {});
    // One the board is working on when the program goes.
    std::promise<void> gate;
    // Shared, because the posted function must be copyable to hold it. Should the assertion below
    // leave the test early, destroying the promise also ends the wait, so the board's thread is
    // not left blocked.
    std::shared_future<void> opened = gate.get_future().share();
    board->post([opened] { opened.wait(); });
    host->send_request({0x02});
    // The three are 0x01, 0x04 and 0x02. The last is counted although the board's thread is held
    // at the gate, so it has been received but not yet handled.
    ASSERT_TRUE(board->wait_for_requests(3, std::chrono::seconds(5)));
    // And a request cut off after its first packet.
    host->write(0x04, Bytes{100, 0x7E, 1, 2});
    EXPECT_EQ(host->close(), 0);
    // Opened only after the close, so the answer to 0x02 is made when the host that asked is
    // already gone.
    gate.set_value();
    board->sync();

    UsbHost next(attached->path());
    // Both endpoints are checked, since a dropped notice with its message left behind would put
    // the next host out of step.
    EXPECT_EQ(next.read(0x81, 64, 200).status, -1);
    EXPECT_EQ(next.read(0x88, 64, 200).status, -1);
    next.send_request({0x03});
    EXPECT_EQ(next.read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(next.read_message(), (Bytes{2, 0, 0x03}));
}

TEST_F(BoardUsb, NoticeQueueIsBoundedAndAnswersKeepTheirRoom)
{
    LogLines log(*board);
    // 20 events more than fit. The 20 drops give a single log line, and the answer to 0x09 still
    // finds a place because answers may fill the queue up to 64 notices, 8 more than events.
    for (size_t i = 0; i < boardsim::kUnsolicitedLimit + 20; ++i)
        board->send_event(2, uint8_t(i), 0, {});
    host->send_request({0x09});
    board->sync();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"notice queue full (56 notices): dropping "
                                                    "events until the host reads again"});
    // The first events in order, then the answer; the rest were dropped.
    for (size_t i = 0; i < boardsim::kUnsolicitedLimit; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(host->read(0x81, 64).data, Bytes{2});
        ASSERT_EQ(host->read_message(), (Bytes{5, 0, 2, uint8_t(i), 0, 0}));
    }
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{1});
    EXPECT_EQ(host->read_message(), (Bytes{2, 0, 0x09}));
    EXPECT_EQ(host->read(0x81, 64, 100).status, -1);
    // Read down: a new flood is reported again.
    for (size_t i = 0; i < boardsim::kUnsolicitedLimit + 1; ++i)
        board->send_event(2, 0, 0, {});
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(BoardUsb, HistoriesKeepTheirLastEntries)
{
    LogLines log(*board);
    const size_t total = boardsim::kHistoryLimit + 10;
    Bytes batch;
    for (size_t i = 0; i < total; ++i) {
        batch.push_back(1);
        batch.push_back(uint8_t(i));
        // Requests of 2 bytes are gathered to 60 bytes, 30 to a write, and the last round sends
        // whatever remains.
        if (batch.size() >= 60 || i + 1 == total) {
            host->write(0x04, batch);
            batch.clear();
        }
    }
    // The wait counts all requests received, 4106 here, even though the history keeps only the
    // last 4096.
    ASSERT_TRUE(board->wait_for_requests(total, std::chrono::seconds(10)));
    const auto kept = board->requests();
    ASSERT_EQ(kept.size(), boardsim::kHistoryLimit);
    // The first ten were dropped, so the oldest one kept is number 10. The newest is number 4105,
    // which as a byte is 9.
    EXPECT_EQ(kept.front(), Bytes{uint8_t(10)});
    EXPECT_EQ(kept.back(), Bytes{uint8_t(total - 1)});
    board->sync();
    // Nobody reads the answers either: they stop at the notice queue's limit.
    std::vector<std::string> lines = log.lines();
    // Two limits are reported independently of each other, so the lines are sorted to make the
    // comparison independent of their order.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "notice queue full (64 notices): dropping answers until the host reads "
                         "again",
                         "request history full: the last 4096 requests, control transfers and "
                         "aborts are kept"}));
}

TEST_F(BoardUsb, DeliveredAtAbortCompletesThePendingReadWithItsData)
{
    // Sets up the race in which data arrives just as the host aborts: the read is held back
    // although a notice is there, and the abort then completes it with status 0 instead of
    // ECANCELED.
    board->deliver_at_abort(0x81, true);
    auto read = host->start_read(0x81, 64);
    board->send_notice(7);
    EXPECT_EQ(read->wait(100).status, -1);  // held back
    EXPECT_EQ(host->abort(0x81), 0);
    const Transfer t = read->wait();
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.data, Bytes{7});
    board->deliver_at_abort(0x81, false);
    board->send_notice(8);
    EXPECT_EQ(host->read(0x81, 64).data, Bytes{8});
}

TEST_F(BoardUsb, RemovedEndpointIsNeitherDescribedNorUsable)
{
    board->remove_endpoint(0x88);
    Bytes config = host->descriptor(2, 0, 0, 255);
    // Two endpoints of 7 bytes remain, 32 bytes in all, and both the total length and the
    // interface's endpoint count at offset 13 must follow.
    ASSERT_EQ(config.size(), 9u + 9u + 14u);
    EXPECT_EQ(usbdrv::get_le16(&config[2]), config.size());
    EXPECT_EQ(config[13], 2);
    EXPECT_EQ(host->read(0x88, 64).status, EINVAL);
    // An address that was never an endpoint gets the same error as the removed one.
    EXPECT_EQ(host->read(0x82, 64).status, EINVAL);
}

TEST_F(BoardUsb, RawConfigurationDescriptorIsServedAsItStands)
{
    // The total length field claims 255, but there are only 14 bytes. A request for 255 must
    // return just these 14, neither filled up nor corrected.
    const Bytes lies{9,    2,  0xFF, 0x00, 9, 1, 0,
                     0x80, 50, 0,    4,    0, 0, 30};  // zero length byte inside
    board->set_configuration_descriptor(lies);
    EXPECT_EQ(host->descriptor(2, 0, 0, 9), Bytes(lies.begin(), lies.begin() + 9));
    EXPECT_EQ(host->descriptor(2, 0, 0, 255), lies);
    // An empty descriptor brings back the board's own, 39 bytes with all three endpoints.
    board->set_configuration_descriptor({});
    EXPECT_EQ(host->descriptor(2, 0, 0, 255).size(), 39u);
}

TEST(BoardLifetime, DestroyedBoardEndsItsConnections)
{
    auto board = std::make_unique<Board>();
    // Attached directly, without the AttachedBoard guard, so that detaching is left to the board's
    // own destructor.
    std::string path = boardsim::InProcessDriver::attach(*board);
    UsbHost host(path);
    auto read = host.start_read(0x81, 64);
    board.reset();  // destroyed while attached and open
    EXPECT_EQ(read->wait().status, ENODEV);
    // The device file is still open but has no board behind it, so a new read fails at once like
    // the one that was waiting.
    EXPECT_EQ(host.read(0x81, 64).status, ENODEV);
    EXPECT_TRUE(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).empty());
}
