/*
 * Runs the TRX5590 firmware mostly through raw requests: bytes go in with the opcode first and
 * handle_request returns the reply, while radio outcomes and I2C errors arrive separately in a
 * host object. Time is simulated, so queued packets, retries and replays move when a test advances
 * the timers. Console lines are a second way into the same firmware, and several tests act through
 * one way and look through the other. Further tests cover configuration through the EEPROM,
 * malformed requests, the peer option's text form, firmware lifetime and the replay of captures.
 */
#include <boardsim/testing/firmware_fakes.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/testing/temp_dir.h>
#include <trxcapture/capture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace boardsim;
using namespace boardsim::firmware;
using boardsim::testing::FakeHost;
using boardsim::testing::FakeTimers;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

class FirmwareTest : public ::testing::Test {
protected:
    FirmwareTest() { fw->attach(&host, &timers); }

    // Static and given the timers, because fw's initialiser calls it while the fixture is still
    // being built.
    static Trx5590Options options_with(FakeTimers &t)
    {
        Trx5590Options o;
        o.clock = t.clock();
        return o;
    }
    Bytes call(const Bytes &request) { return fw->handle_request(request); }
    // command() returns true for a line whose first word the firmware knows, even with bad
    // arguments, which it answers with a usage text. Lines it does not know are tested without
    // this helper.
    std::string run(const std::string &line)
    {
        std::ostringstream out;
        EXPECT_TRUE(fw->command(line, out)) << line;
        return out.str();
    }

    // timers is declared before fw, so the clock exists when the firmware is made and outlives it.
    FakeTimers timers;
    FakeHost host;
    std::unique_ptr<Trx5590Firmware> fw = make_trx5590_firmware(options_with(timers));
};

Bytes config_block(const ProtocolSettings &s)
{
    Bytes block;
    // Each word goes out most significant byte first: 0x0000002A becomes 00 00 00 2A.
    for (uint32_t w : image_from_settings(s))
        for (int shift = 24; shift >= 0; shift -= 8)
            block.push_back(static_cast<uint8_t>(w >> shift));
    return block;
}

}  // namespace

TEST_F(FirmwareTest, VersionWordFromOptions)
{
    EXPECT_EQ(call({PL_WIRE_OP_MAC_GET_SW_VERSION}),
              (Bytes{kDefaultRpcVersion, kDefaultMacVersion}));
    Trx5590Options o;
    o.rpc_version = 0x12;
    o.mac_version = 0x34;
    EXPECT_EQ(make_trx5590_firmware(o)->handle_request(Bytes{PL_WIRE_OP_MAC_GET_SW_VERSION}),
              (Bytes{0x12, 0x34}));
}

// Request bytes in, return value out, in order; each row sees the effects of
// the rows before it.
TEST_F(FirmwareTest, Conversation)
{
    // EEPROM addresses are two bytes and words four, most significant first. A transmit request is
    // 2, destination, acknowledge flag, length and payload. Purge answers 0 when it dropped a
    // packet and 1 when there was none; after the MAC is closed a transmit is refused until it is
    // initialised again.
    const struct {
        const char *what;
        Bytes request, reply;
    } rows[] = {
        {"write word", {27, 0x00, 0x20, 0x00, 0x00, 0x01, 0x02}, {}},
        {"read it back", {26, 0x00, 0x20}, {0x00, 0x00, 0x01, 0x02}},
        {"bytes most significant first", {24, 0x00, 0x23}, {0x02}},
        {"write byte", {25, 0x01, 0x04, 0xAB}, {}},
        {"word over it", {26, 0x01, 0x04}, {0xAB, 0xFF, 0xFF, 0xFF}},
        {"erase page of 0x0021", {28, 0x00, 0x21}, {}},
        {"page erased", {26, 0x00, 0x20}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"other page kept", {24, 0x01, 0x04}, {0xAB}},
        {"erase all", {29}, {}},
        {"all erased", {24, 0x01, 0x04}, {0xFF}},
        {"purge with nothing queued", {6, 0x05}, {1}},
        {"transmit", {2, 0x05, 0x01, 0x03, 0x41, 0x42, 0x43}, {PL_WIRE_TX_ACCEPTED}},
        {"same destination", {2, 0x05, 0x00, 0x01, 0x41}, {PL_WIRE_TX_BUSY}},
        {"purge it", {6, 0x05}, {0}},
        {"mac initialise", {4}, {0}},
        {"mac close", {5}, {}},
        {"transmit while closed", {2, 0x05, 0x01, 0x01, 0x41}, {PL_WIRE_TX_ERROR}},
        {"mac initialise again", {4}, {0}},
        {"poll", {3, 0x05, 0x01}, {PL_WIRE_TX_ACCEPTED}},
        {"chip select", {18, 0x01}, {}},
        {"register write", {17, 0x80, 0x25, 0x60, 0x32}, {}},
        {"silicon revision", {16, 0x1C}, {0x00, 0x00, 0x21, 0x05}},
        {"config from EEPROM", {32}, {}},
        {"config defaults", {33}, {}},
        {"duty cycle", {48}, {0x00, 0x00}},
        {"unknown opcode", {0x63, 1, 2}, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(call(r.request), r.reply);
    }
    // The low digit of the written word picks the register: 0x80256032 lands in register 2.
    EXPECT_EQ(fw->chip_register(2), 0x80256032u);
    EXPECT_TRUE(host.i2c_errors.empty());
}

TEST_F(FirmwareTest, MalformedRequestsAreAnsweredSafelyAndChangeNothing)
{
    // With the chip selected, a register write that got through would show in the comparison
    // below.
    call({18, 1});
    const auto regs = fw->chip().registers();
    // Malformed reads still answer in full width, with 0xFF or zeros, and malformed EEPROM and
    // register writes answer nothing. The last row is complete in itself, as its length of 2
    // matches, but it is no whole configuration block.
    const struct {
        const char *what;
        Bytes request, reply;
    } rows[] = {
        {"empty", {}, {}},
        {"tx without arguments", {2}, {PL_WIRE_TX_ERROR}},
        {"tx length beyond the request", {2, 0x05, 0x01, 0x03, 0x41}, {PL_WIRE_TX_ERROR}},
        {"poll without its second argument", {3, 0x05}, {PL_WIRE_TX_ERROR}},
        {"purge without address", {6}, {1}},
        {"readback without request byte", {16}, {0, 0, 0, 0}},
        {"register write with 3 bytes", {17, 0x80, 0x25, 0x60}, {}},
        {"chip select without argument", {18}, {}},
        {"byte read with half an address", {24, 0x00}, {0xFF}},
        {"byte write without value", {25, 0x00, 0x20}, {}},
        {"word read without address", {26}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"word write with half a value", {27, 0x00, 0x20, 0x01, 0x02}, {}},
        {"page erase without page", {28, 0x00}, {}},
        {"config_set without length", {34, 0x00}, {1}},
        {"config_set length beyond the request", {34, 0x00, 0xA8, 0x01, 0x02}, {1}},
        {"config_set block of the wrong size", {34, 0x00, 0x02, 0x07, 0x08}, {1}},
    };
    call({27, 0x00, 0x40, 0x11, 0x22, 0x33, 0x44});
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(call(r.request), r.reply);
    }
    EXPECT_EQ(fw->ee_word(0x20), 0xFFFFFFFFu);
    EXPECT_EQ(fw->ee_word(0x40), 0x11223344u);
    EXPECT_EQ(fw->chip().registers(), regs);
    EXPECT_EQ(fw->mac().queue_length(), 0u);
    EXPECT_EQ(fw->settings(), default_settings());
    EXPECT_TRUE(host.i2c_errors.empty());
}

TEST_F(FirmwareTest, EepromAccessBeyondCapacityReportsI2cErrorFirst)
{
    // The words end at 0x7FFE + 3 = 0x8001 and 0x7FFD + 3 = 0x8000, both past the last byte,
    // 0x7FFF.
    const struct {
        const char *what;
        Bytes request, reply;
    } rows[] = {
        {"byte read", {24, 0x80, 0x00}, {0xFF}},
        {"word read crossing the end", {26, 0x7F, 0xFE}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"byte write", {25, 0xFF, 0xFF, 0x00}, {}},
        {"word write crossing the end", {27, 0x7F, 0xFD, 0, 0, 0, 0}, {}},
        {"page erase", {28, 0x90, 0x00}, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        host.i2c_errors.clear();
        // The report is sent from inside the request, so before the reply.
        EXPECT_EQ(call(r.request), r.reply);
        EXPECT_EQ(host.i2c_errors, Bytes{Eeprom::kI2cAddressNack});
    }
    // The write that began at 0x7FFD stored nothing, not even the bytes that would have fitted.
    // The two reads after it end exactly at 0x7FFF and add no error to the one from the last row.
    EXPECT_EQ(fw->ee_word(0x7FFC), 0xFFFFFFFFu);
    call({26, 0x7F, 0xFC});
    call({24, 0x7F, 0xFF});
    EXPECT_EQ(host.i2c_errors.size(), 1u);
}

TEST_F(FirmwareTest, TransmitOutcomesArriveAsEvents)
{
    EXPECT_EQ(call({2, 0x06, 0x01, 0x02, 0xCA, 0xFE}), Bytes{PL_WIRE_TX_ACCEPTED});
    EXPECT_EQ(call({2, 0x30, 0x01, 0x01, 0x00}), Bytes{PL_WIRE_TX_ACCEPTED});
    EXPECT_TRUE(host.events.empty());
    timers.advance(5s);
    // Two packets give three events, since 0x06 echoes. 0x30 was queued second and has its retries
    // to use up, so its failure comes last.
    ASSERT_EQ(host.events.size(), 3u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_SUCCEEDED);
    EXPECT_EQ(host.events[0].peer, 0x06);
    EXPECT_EQ(host.events[1].kind, PL_WIRE_EVENT_RECEIVED);  // 0x06 echoes
    EXPECT_EQ(host.events[1].payload, (Bytes{0xCA, 0xFE}));
    EXPECT_EQ(host.events[2].kind, PL_WIRE_EVENT_TX_FAILED);
    EXPECT_EQ(host.events[2].peer, 0x30);
}

TEST_F(FirmwareTest, DutyCycleCountsAirTime)
{
    call({27, 0x00, 0x88, 0, 0, 0, 100});  // 100 bit/s
    call({32});
    // The acknowledge flag is 0, so the frame goes out once and its air time counts once.
    Bytes tx{2, 0x05, 0x00, 240};
    tx.resize(tx.size() + 240, 0x55);
    ASSERT_EQ(call(tx), Bytes{PL_WIRE_TX_ACCEPTED});
    timers.advance(1min);
    // (8 preamble + 9 framing + 240) bytes at 100 bit/s: 20.56 s of an hour.
    EXPECT_EQ(call({48}), (Bytes{0x01, 0x72}));
}

TEST_F(FirmwareTest, ConfigurationImageProgrammedIntoEepromReachesTheMac)
{
    call({27, 0x00, 0x08, 0, 0, 0, 0x2A});           // unit address 0x2A
    call({27, 0x00, 0xC4, 0, 0, 0, 0x10});           // max payload 16
    call({27, 0x00, 0x20, 0x12, 0x34, 0x56, 0x70});  // rx R0
    EXPECT_EQ(fw->mac().address(), 0x01);            // not applied until read
    call({32});
    EXPECT_EQ(fw->mac().address(), 0x2A);
    EXPECT_EQ(fw->mac().max_payload(), 16);
    EXPECT_EQ(fw->chip_register(0), 0x12345670u);
    const Bytes seventeen(17, 0);
    Bytes tx{2, 0x05, 0x00, 17};
    tx.insert(tx.end(), seventeen.begin(), seventeen.end());
    EXPECT_EQ(call(tx), Bytes{PL_WIRE_TX_PAYLOAD_TOO_BIG});
    EXPECT_EQ(call({2, 0x2A, 0x00, 0x01, 0x00}), Bytes{PL_WIRE_TX_ERROR});  // own address now
    // Back to the built-in defaults, although the EEPROM still holds 0x2A.
    call({33});
    EXPECT_EQ(fw->mac().address(), 0x01);
    EXPECT_EQ(fw->mac().max_payload(), default_settings().max_payload);
}

TEST_F(FirmwareTest, ConfigSetTakesTheImageAsABlock)
{
    ProtocolSettings s = default_settings();
    s.unit_short_address = 0x33;
    s.max_retries = 7;
    // The length goes in two bytes with the high one fixed at 0, so this holds for blocks of up to
    // 255 bytes. The reply 0 means accepted; a refused block answers 1.
    Bytes request{34, 0x00, static_cast<uint8_t>(kConfigBlockBytes)};
    const Bytes block = config_block(s);
    request.insert(request.end(), block.begin(), block.end());
    EXPECT_EQ(call(request), Bytes{0});
    EXPECT_EQ(fw->settings(), s);
    EXPECT_EQ(fw->mac().address(), 0x33);
    EXPECT_EQ(fw->ee_word(0x08), 0xFFFFFFFFu);  // the EEPROM is not touched
}

TEST(FirmwarePowerUp, ProgrammedConfigurationSurvivesARestart)
{
    const platform::testing::TempDir dir;
    Trx5590Options o;
    o.eeprom_file = dir.path("board.ee");
    {
        // The scope ends the first firmware before the second opens the same file. The second is
        // never told to read its configuration: it takes it from the EEPROM when it is made.
        auto fw = make_trx5590_firmware(o);
        fw->handle_request(Bytes{27, 0x00, 0x08, 0, 0, 0, 0x2B});
    }
    auto fw = make_trx5590_firmware(o);
    EXPECT_EQ(fw->mac().address(), 0x2B);
    EXPECT_EQ(fw->ee_word(0x08), 0x2Bu);
}

TEST_F(FirmwareTest, DescribeRequest)
{
    // A request shorter than its own length byte says is shown raw instead of decoded: the sixth
    // row announces 3 payload bytes and has 1.
    const struct {
        Bytes request;
        const char *line;
    } rows[] = {
        {{1}, "mac_get_sw_version()"},
        {{27, 0x00, 0x20, 0x00, 0x00, 0x01, 0x02}, "dd_write_ee_word(0x0020, 0x00000102)"},
        {{2, 0x05, 0x01, 0x03, 0x41, 0x42, 0x43}, "mac_tx_packet(0x05, 0x01, 0x03, 41 42 43)"},
        {{16, 0x1C}, "dd_read_5590_reg(0x1c)"},
        {{34, 0x00, 0x02, 0x07, 0x08}, "config_set(0x0002, 07 08)"},
        {{2, 0x05, 0x01, 0x03, 0x41}, "mac_tx_packet (malformed: 02 05 01 03 41)"},
        {{0x63, 0x01}, "unknown opcode 0x63 (01)"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(fw->describe_request(r.request), r.line);
}

TEST_F(FirmwareTest, ConsolePeerAndReceive)
{
    EXPECT_EQ(run("peer 07 absent"),
              "peer 0x07 absent: rssi -77 dBm spread 1, loss 0, return-loss 0\n");
    call({2, 0x07, 0x01, 0x01, 0x00});
    timers.advance(5s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_FAILED);

    // Payload words may hold several bytes, so BEEF gives two. The packet is delivered at once,
    // without moving the timers.
    run("rx 0x12 -75 de ad BEEF");
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[1].kind, PL_WIRE_EVENT_RECEIVED);
    EXPECT_EQ(host.events[1].peer, 0x12);
    EXPECT_EQ(host.events[1].rssi_dbm, -75);
    EXPECT_EQ(host.events[1].payload, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // The list covers absent arguments, values out of range, a mode or option given twice, and
    // half a byte. The address is hex, so 106 is above 0xFF.
    for (const char *bad :
         {"rx 12", "rx zz -70 01", "rx 12 -200 01", "rx 12 -70 0", "peer 06 loud", "peer",
          "peer 06", "peer 06 loss", "peer 06 loss 1.5", "peer 06 return-loss -0.1", "peer 06 rssi",
          "peer 06 rssi -200", "peer 06 echo echo", "peer 06 loss 0.1 loss 0.2",
          "peer 06 rssi -70 4 5", "peer 06 loss nan", "peer 106 echo"})
        EXPECT_NE(run(bad).find("usage"), std::string::npos) << bad;
    // Hex takes no sign, as the board's own commands read it.
    for (const char *bad : {"rx +12 -70 01", "rx 12 -70 +f", "ee -0"})
        EXPECT_NE(run(bad).find("usage"), std::string::npos) << bad;
    EXPECT_EQ(host.events.size(), 2u);

    std::ostringstream out;
    // false tells the caller that the line is not one of the firmware's; nothing is printed, which
    // leaves the answer to the caller.
    EXPECT_FALSE(fw->command("quit", out));
    EXPECT_FALSE(fw->command("", out));
    EXPECT_TRUE(out.str().empty());
}

TEST_F(FirmwareTest, ConsolePeerChannel)
{
    EXPECT_EQ(run("peer 06 echo loss 0.1 rssi -72 4"),
              "peer 0x06 echo: rssi -72 dBm spread 4, loss 0.1, return-loss 0\n");
    // What the line does not name is kept: mode echo, spread 4 and loss 0.1 come from the command
    // before.
    EXPECT_EQ(run("peer 06 return-loss 0.25 rssi -70"),
              "peer 0x06 echo: rssi -70 dBm spread 4, loss 0.1, return-loss 0.25\n");
    EXPECT_EQ(run("peer 31 loss 1 present"),
              "peer 0x31 present: rssi -79 dBm spread 0, loss 1, return-loss 0\n");
    // With loss 1 no packet gets through, so the sender sees a failure although the peer is
    // present; the listing below counts one sent, one dropped and nothing echoed.
    call({2, 0x31, 0x01, 0x01, 0x00});
    timers.advance(5s);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, PL_WIRE_EVENT_TX_FAILED);
    const std::string peers = run("peers");
    EXPECT_NE(peers.find("peer 0x31 present: rssi -79 dBm spread 0, loss 1, return-loss 0; sent 1, "
                         "dropped 1 to it and 0 back, echoed 0\n"),
              std::string::npos)
        << peers;
    EXPECT_NE(peers.find("peer 0x06 echo"), std::string::npos);
}

TEST(PeerOption, Parses)
{
    std::string why;
    const auto u = boardsim::parse_peer_option("06:echo:loss=0.1:rssi=-72,4", &why);
    ASSERT_TRUE(u) << why;
    EXPECT_EQ(u->address, 0x06);
    EXPECT_EQ(u->mode, PeerMode::Echo);
    EXPECT_EQ(u->loss, 0.1);
    // This asks whether the option was given at all: a value the text does not name stays empty,
    // so it can be told apart from an explicit 0.
    EXPECT_FALSE(u->return_loss);
    EXPECT_EQ(u->rssi_dbm, -72);
    EXPECT_EQ(u->rssi_spread_db, 4);

    const auto v = boardsim::parse_peer_option("0x2a:return-loss=1:rssi=-80", &why);
    ASSERT_TRUE(v) << why;
    EXPECT_EQ(v->address, 0x2A);
    EXPECT_FALSE(v->mode);
    EXPECT_EQ(v->return_loss, 1.0);
    EXPECT_FALSE(v->rssi_spread_db);

    for (const char *bad : {"", "zz", "100:echo", "06:loud", "06:loss=", "06:loss=2",
                            "06:rssi=-72,", "06:rssi=,4", "06:colour=red", "06:loss=0.1x"}) {
        why.clear();
        EXPECT_FALSE(boardsim::parse_peer_option(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST_F(FirmwareTest, ConsoleDumps)
{
    call({27, 0x00, 0x20, 0x00, 0x00, 0x01, 0x02});
    EXPECT_EQ(run("ee 20 2"), "0x0020: 0x00000102 0xffffffff\n");
    // The second word would start at 0x7FFC + 4 = 0x8000, the first address past the end, and gets
    // a note instead of a value.
    EXPECT_EQ(run("ee 7ffc 2"), "0x7ffc: 0xffffffff\n0x8000: beyond the 32768-byte EEPROM\n");
    call({18, 0x01});
    call({17, 0x80, 0x25, 0x60, 0x32});
    const std::string regs = run("regs");
    EXPECT_NE(regs.find("chip selected"), std::string::npos);
    EXPECT_NE(regs.find("R2  = 0x80256032"), std::string::npos);
    EXPECT_NE(regs.find("R13 = "), std::string::npos);
    EXPECT_NE(run("peers").find("peer 0x06 echo"), std::string::npos);
    EXPECT_NE(fw->help().find("rx ADDR RSSI BYTES"), std::string::npos);
}

TEST(FirmwareLifetime, TimerFiringAfterTheFirmwareIsGoneDoesNothing)
{
    FakeTimers timers;
    FakeHost host;
    Trx5590Options o;
    o.clock = timers.clock();
    {
        auto fw = make_trx5590_firmware(o);
        fw->attach(&host, &timers);
        fw->handle_request(Bytes{2, 0x05, 0x01, 0x01, 0x00});
    }
    // Makes sure that a timer really outlived the firmware; without one, the quiet host below
    // would prove nothing.
    ASSERT_GT(timers.pending(), 0u);
    timers.advance(5s);
    EXPECT_TRUE(host.events.empty());
}

namespace {

// A capture as trxcapture writes it: one received packet every gap, with a
// transmit result in between that a replay leaves out.
std::string capture_file(std::chrono::milliseconds gap, int packets)
{
    std::string file = trxcapture::pcapng_begin("test", {{"trx5590", "board"}});
    const uint64_t t0 = 1798837721000000000ull;
    for (int i = 0; i < packets; ++i) {
        trxcapture::Event rx;
        // The start time does not matter, since a replay goes by the gaps. Packet i comes i gaps
        // later, with peer 0x10 + i and RSSI -60 - i to tell them apart.
        rx.time_ns = t0 + uint64_t(std::chrono::nanoseconds(gap).count()) * uint64_t(i);
        rx.kind = trxcapture::kReceived;
        rx.peer = uint8_t(0x10 + i);
        rx.rssi_dbm = int8_t(-60 - i);
        rx.payload = {uint8_t(i), 0xAA};
        trxcapture::Event tx = rx;
        tx.kind = trxcapture::kTransmitSucceeded;
        // 1 microsecond after the received packet, so it lies before the next one.
        tx.time_ns += 1000;
        file += trxcapture::pcapng_event(rx) + trxcapture::pcapng_event(tx);
    }
    return file + trxcapture::pcapng_end({}, 1);
}

}  // namespace

TEST_F(FirmwareTest, ReplayPlaysReceivedPacketsWithTheirGaps)
{
    platform::testing::TempDir dir;
    const std::string path = dir.path("field session.pcapng");  // a blank in the name
    platform::testing::write_file(path, capture_file(250ms, 3));

    // Three packets have two gaps, 2 x 250 ms = 0.5 s. The path may hold a blank and, further
    // down, still be followed by fast.
    EXPECT_EQ(run("replay " + path), "replaying 3 received packets of " + path + " over 0.500 s\n");
    ASSERT_EQ(host.events.size(), 1u);  // the first at once
    // The next packet is due at exactly 250 ms: none at 249, one at 250.
    timers.advance(249ms);
    EXPECT_EQ(host.events.size(), 1u);
    timers.advance(1ms);
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[1].kind, PL_WIRE_EVENT_RECEIVED);
    EXPECT_EQ(host.events[1].peer, 0x11);
    EXPECT_EQ(host.events[1].rssi_dbm, -61);
    EXPECT_EQ(host.events[1].payload, (Bytes{1, 0xAA}));
    EXPECT_EQ(run("replay"), "replay of " + path + ": 2 of 3 packets played\n");
    timers.advance(250ms);
    EXPECT_EQ(host.events.size(), 3u);
    EXPECT_EQ(run("replay"), "replay of " + path + ": 3 of 3 packets played, done\n");
    EXPECT_EQ(timers.pending(), 0u);

    // Fast: each after the air time of the one before, well within a second.
    host.events.clear();
    EXPECT_NE(run("replay " + path + " fast").find("(fast)"), std::string::npos);
    timers.advance(1s);
    EXPECT_EQ(host.events.size(), 3u);

    // A stop ends it; while the MAC is closed packets are dropped.
    host.events.clear();
    run("replay " + path);
    // The first packet was played at once, so the stop comes with two still due; their time then
    // passes without events.
    EXPECT_EQ(run("replay stop"), "stopped replay of " + path + ": 1 of 3 packets played\n");
    timers.advance(1s);
    EXPECT_EQ(host.events.size(), 1u);
    EXPECT_EQ(run("replay stop"), "no replay running\n");
    call({5});  // mac_close
    run("replay " + path + " fast");
    // Dropped packets still count as played, so the replay runs to its end while the host's count
    // stays at the 1 from before.
    timers.advance(1s);
    EXPECT_EQ(host.events.size(), 1u);
    EXPECT_EQ(run("replay"), "replay of " + path +
                                 ": 3 of 3 packets played, 3 of them dropped (MAC closed), done\n");
}

TEST_F(FirmwareTest, ReplayRefusesWhatIsNoCapture)
{
    platform::testing::TempDir dir;
    platform::testing::write_file(dir.path("text"), "not a capture\n");
    platform::testing::write_file(dir.path("empty.pcapng"), capture_file(1ms, 0));
    // The first 100 bytes of a whole capture: it starts like a pcapng file and breaks off inside a
    // block.
    platform::testing::write_file(dir.path("cut.pcapng"), capture_file(1ms, 2).substr(0, 100));
    const struct {
        std::string line, reply;
    } rows[] = {
        {"replay " + dir.path("missing"), "cannot read"},
        {"replay " + dir.path("text"), "not a pcapng file"},
        {"replay " + dir.path("cut.pcapng"), "block cut short"},
        {"replay " + dir.path("empty.pcapng"), "holds no received packets"},
        {"replay " + dir.str(), "replay: "},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_NE(run(r.line).find(r.reply), std::string::npos) << run(r.line);
    }
    // A refused file leaves no replay behind, so there is no status to show and no timer waiting.
    EXPECT_EQ(run("replay"), "no replay running\n");
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(timers.pending(), 0u);
}
