/*
 * Drives the board's text console and checks what comes out at the other end. Command lines go
 * through run_command into a Board; a USB host attached to the same board then reads a one-byte
 * notice from endpoint 0x81 and, where the command carries data, a message. Refused lines must
 * print the usage and send nothing. The last test calls the number parsers directly, where an
 * empty optional means refusal.
 */
#include <boardsim/basic_firmware.h>
#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>

#include "console.h"
#include "console_numbers.h"
#include "usb_host.h"

#include <gtest/gtest.h>

#include <sstream>

using boardsim::CommandResult;
using Bytes = std::vector<uint8_t>;
namespace usbdrv = platform::usbdrv;

TEST(BoardsimConsole, CommandsReachTheBoard)
{
    // The host uses the attachment's path and the attachment uses the board, so they are declared
    // in this order and torn down in reverse.
    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
    boardsim::testing::UsbHost host(attached.path());
    std::ostringstream out;

    // Kind, peer and payload are hex with or without 0x, the RSSI is signed decimal. The message
    // starts with the number of bytes after it, here 7; -75 travels as 256 - 75 = 181 = 0xB5, and
    // the 2 counts the payload.
    EXPECT_EQ(boardsim::run_command(board, "event 0x03 12 -75 aa 0xbb", out), CommandResult::kDone);
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{2});
    EXPECT_EQ(host.read_message(), (Bytes{7, 0, 3, 0x12, 0xB5, 2, 0xaa, 0xbb}));
    EXPECT_EQ(boardsim::run_command(board, "int 01 02", out), CommandResult::kDone);
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{3});
    EXPECT_EQ(host.read_message(), (Bytes{2, 1, 2}));
    EXPECT_EQ(boardsim::run_command(board, "notice 5", out), CommandResult::kDone);
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{5});
    // TYPE is hex, as the help says: 10 is the I2C error report's 16.
    EXPECT_EQ(boardsim::run_command(board, "notice 10", out), CommandResult::kDone);
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{0x10});
    EXPECT_NE(
        boardsim::command_help(board).find("notice TYPE                  a bare notice of any "
                                           "type, TYPE in hex"),
        std::string::npos);
    EXPECT_EQ(boardsim::run_command(board, "silent on", out), CommandResult::kDone);
    EXPECT_TRUE(board.silent());
    EXPECT_EQ(boardsim::run_command(board, "silent off", out), CommandResult::kDone);
    EXPECT_FALSE(board.silent());
    EXPECT_EQ(boardsim::run_command(board, "release 31", out), CommandResult::kDone);
    // Type 1 is the 18-byte USB device descriptor, which holds the release number little-endian at
    // offset 12; the argument 31 was read as hex.
    EXPECT_EQ(usbdrv::get_le16(&host.descriptor(1, 0, 0, 18)[12]), 0x0031);
    EXPECT_EQ(boardsim::run_command(board, "  ", out), CommandResult::kDone);
    EXPECT_EQ(boardsim::run_command(board, "quit", out), CommandResult::kQuit);
    // The firmware's own commands come after the board's.
    EXPECT_EQ(boardsim::run_command(board, "peers", out), CommandResult::kDone);
    EXPECT_EQ(boardsim::run_command(board, "frobnicate", out), CommandResult::kUnknown);
}

TEST(BoardsimConsole, BadArgumentsChangeNothing)
{
    boardsim::Board board(std::make_unique<boardsim::BasicFirmware>());
    boardsim::AttachedBoard attached(board);
    boardsim::testing::UsbHost host(attached.path());
    // Limits are tried one step outside: 128 and -129 do not fit a signed byte, 100 is hex for
    // 256, and 10000 needs more than 16 bits. Some lines lack an argument.
    for (const char *line :
         {"event 3 12", "event 3 12 -129", "event 3 12 128", "event 100 12 0", "event 3 12 0 1ff",
          "int zz", "i2c", "i2c 2 3", "i2c 0x", "silent maybe", "notice", "fail 1 2", "fail 05",
          "fail 01", "release 10000", "release -1"}) {
        SCOPED_TRACE(line);
        std::ostringstream out;
        EXPECT_EQ(boardsim::run_command(board, line, out), CommandResult::kBadArguments);
        EXPECT_NE(out.str().find("usage:"), std::string::npos);
    }
    // One read after the loop covers the whole list, since a notice from an earlier line would
    // still be waiting for the host.
    EXPECT_EQ(host.read(0x81, 64, 100).status, -1);  // nothing was sent
}

// The board's commands and the firmware's read their numbers this one way:
// no blanks, no sign on hex, no second "0x".
TEST(BoardsimConsole, NumbersAreReadOneWay)
{
    namespace console = boardsim::console;
    using std::nullopt;
    struct Hex {
        const char *text;
        unsigned long max;
        std::optional<unsigned long> value;
    };
    // The limit itself is allowed. Length is bounded too: ffffffff has eight digits and passes,
    // while 0000000ff has nine and is refused although its value, 0xFF, is below the limit.
    for (const Hex &c : std::initializer_list<Hex>{{"ff", 0xFF, 0xFF},
                                                   {"0xFF", 0xFF, 0xFF},
                                                   {"0X1f", 0xFF, 0x1F},
                                                   {"ffffffff", 0xFFFFFFFF, 0xFFFFFFFF},
                                                   {"100", 0xFF, nullopt},
                                                   {"0000000ff", 0xFFFF, nullopt},
                                                   {"+ff", 0xFF, nullopt},
                                                   {"-0", 0xFF, nullopt},
                                                   {" 1", 0xFF, nullopt},
                                                   {"0x", 0xFF, nullopt},
                                                   {"0x0x1", 0xFF, nullopt},
                                                   {"1g", 0xFF, nullopt},
                                                   {"", 0xFF, nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(console::parse_hex(c.text, c.max), c.value);
    }
    EXPECT_EQ(console::parse_dec("-128", -128, 127), -128);
    EXPECT_EQ(console::parse_dec("+5", -128, 127), 5);
    for (const char *bad : {"128", "5x", "0x5", ""})
        EXPECT_EQ(console::parse_dec(bad, -128, 127), nullopt) << bad;
    // NaN compares false with both bounds, so a check for "too low or too high" alone would let it
    // through.
    EXPECT_EQ(console::parse_real("-0.5", -1, 1), -0.5);
    for (const char *bad : {"nan", "inf", "2", "0.5x", ""})
        EXPECT_EQ(console::parse_real(bad, -1, 1), nullopt) << bad;

    struct Bytes_ {
        const char *text;
        std::optional<Bytes> bytes;
    };
    // A word may hold several bytes, two digits each, so 414 is refused for its odd digit. Empty
    // input is a valid empty list, distinct from a refusal.
    for (const Bytes_ &c : std::initializer_list<Bytes_>{{"41 42", Bytes{0x41, 0x42}},
                                                         {"0x4142 0A", Bytes{0x41, 0x42, 0x0A}},
                                                         {"", Bytes{}},
                                                         {"414", nullopt},
                                                         {"+f", nullopt},
                                                         {"0x", nullopt}}) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        EXPECT_EQ(console::parse_hex_bytes(in), c.bytes);
    }
    // The 1 skips the command word. Here each word is one byte, so a single digit is fine but
    // 4142, which parse_hex_bytes would split in two, is refused.
    EXPECT_EQ(console::parse_byte_words({"int", "1", "0xff"}, 1), (Bytes{0x01, 0xFF}));
    EXPECT_EQ(console::parse_byte_words({"int", "4142"}, 1), nullopt);
}
