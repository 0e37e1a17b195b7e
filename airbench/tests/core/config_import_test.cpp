/*
 * Checks that import_rx_registers takes nine receive words and a baud rate from a settings file
 * and leaves the rest of the record alone. Each test writes or omits a file in a temporary folder,
 * imports it into a copy of the sample record and compares the whole record with an expected one
 * built by with_rx. The files come either from the trx5590 library's own saveSettings or from
 * literal text that covers odd and malformed values. A result other than Done must leave the
 * record exactly as it was.
 */
#include "config_support.h"

#include <airbench/config_import.h>

#include <trx5590/register_image.h>
#include <trx5590/settings_file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

using namespace airbench;
using airbench::testing::sample_config;
using airbench::testing::TempDir;
using airbench::testing::write_file;

// The record with the nine receive words and the baud rate replaced: what an
// import may change, and all it may change.
PROTOCOL_CONFIG_T with_rx(PROTOCOL_CONFIG_T c, const std::array<uint32_t, 9> &rx, uint16_t baud)
{
    // c is a by-value copy, so the caller's base record stays usable for other expectations.
    std::copy(rx.begin(), rx.end(), c.rx_regs);
    c.baud_rate = baud;
    return c;
}

void expect_same(const PROTOCOL_CONFIG_T &a, const PROTOCOL_CONFIG_T &b)
{
    // The separate comparisons come first to name the entry that differs; the memcmp at the end
    // covers every other byte of the record, any padding included.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(a.rx_regs[i], b.rx_regs[i]) << "rx entry " << i;
    EXPECT_EQ(a.baud_rate, b.baud_rate);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "another field changed";
}

// A file as Synthdesk writes it, through its own core.
std::string synthdesk_file(const TempDir &dir, double rate_bps)
{
    // Only registers 5, 9 and 11 are set; the other words in the file are those a new
    // RegisterImage starts with.
    trx5590::RegisterImage img;
    img.setRegister(5, 0x89559A35);
    img.setRegister(9, 0x12345679);
    img.setRegister(11, 0x0000ABCB);
    const std::string path = dir.path("TRX5590Settings.ini");
    // An expectation, because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(trx5590::saveSettings(path, img, {50000.0, rate_bps}));
    return path;
}

// In the order of the record's entries: registers 0 to 6, then 9 and 11. The last hexadecimal
// digit of each word shows its register, B for 11.
const std::array<uint32_t, 9> kSynthdeskRx = {0x7A73F740, 0x00469011, 0x80256032,
                                              0x006F1253, 0x00000254, 0x89559A35,
                                              0x0DD00376, 0x12345679, 0x0000ABCB};

TEST(ConfigImport, FileSavedBySynthdeskGivesItsReceiveWordsAndDataRate)
{
    // The rate loses its fraction and then keeps its low 16 bits: 4799.9 gives 4799, and 70000.5
    // gives 70000 - 65536 = 4464. The first element is spelled out as a pair so that the type of
    // the list can be deduced.
    for (const auto &[rate, baud] : {std::pair{9600.0, 9600}, {4799.9, 4799}, {70000.5, 4464}}) {
        SCOPED_TRACE(rate);
        TempDir dir;
        const std::string path = synthdesk_file(dir, rate);
        PROTOCOL_CONFIG_T c = sample_config();
        EXPECT_EQ(import_rx_registers(path, c), ImportResult::Done);
        expect_same(c, with_rx(sample_config(), kSynthdeskRx, uint16_t(baud)));
    }
}

TEST(ConfigImport, AllOrNothing)
{
    // Holds a distinct value for each of R00 to R0c, so a word taken from the wrong register
    // shows. R07, R08, R0a and R0c have no entry in the record and must not turn up in it.
    const std::string regs = "[Registers]\nR00=0x00000010\nR01=0x11\nR02=0x22\nR03=0x33\nR04=0x44\n"
                             "R05=0x55\nR06=0x66\nR07=0x77\nR08=0x88\nR09=0x99\nR0a=0xaa\n"
                             "R0b=0xBB\nR0c=0xcc\n";
    const std::array<uint32_t, 9> imported = {0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x99, 0xBB};
    const PROTOCOL_CONFIG_T base = sample_config();
    std::array<uint32_t, 9> kept;
    std::copy(std::begin(base.rx_regs), std::end(base.rx_regs), kept.begin());
    // Entry 5 is register 5, the only word that a file with just R05 may replace.
    std::array<uint32_t, 9> only_r5 = kept;
    only_r5[5] = 0x5;
    struct Row {
        const char *name;
        std::string file;
        ImportResult result;
        PROTOCOL_CONFIG_T after;
    };
    // A BadValue row expects base untouched even where valid registers or a valid rate come before
    // the bad value, so nothing may be stored until the whole file has been checked. Registers
    // without an entry in the record are checked too. The rate is read as a decimal number: 9.6e3
    // with a unit after it gives 9600, 0x2580 is refused although it equals 9600, and -1.5 becomes
    // -1, whose low 16 bits are 0xFFFF.
    const Row rows[] = {
        {"no UI section keeps the baud rate", regs + "R0d=0xdd\n", ImportResult::Done,
         with_rx(base, imported, base.baud_rate)},
        {"missing registers keep their words", "[UI]\ndataRateBps=1200\n[Registers]\nR05=0x5\n",
         ImportResult::Done, with_rx(base, only_r5, 1200)},
        {"R0d without its prefix, though unused", "[UI]\ndataRateBps=1200\n" + regs + "R0d=dd\n",
         ImportResult::BadValue, base},
        {"an unused register with an upper-case X", regs + "R0d=0Xdd\n", ImportResult::BadValue,
         base},
        {"a data rate that is not a number", "[UI]\ndataRateBps=fast\n" + regs,
         ImportResult::BadValue, base},
        {"a hexadecimal data rate is not a decimal number", "[UI]\ndataRateBps=0x2580\n" + regs,
         ImportResult::BadValue, base},
        {"a data rate with an exponent and a unit", "[UI]\ndataRateBps= 9.6e3 bps\n",
         ImportResult::Done, with_rx(base, kept, 9600)},
        {"an unused register with a sign after the prefix", regs + "R0d=0x-1\n",
         ImportResult::BadValue, base},
        {"an unused register wider than 32 bits", regs + "R0d=0x1ffffffff4\n",
         ImportResult::BadValue, base},
        {"quoted words, as hand-edited files have them",
         "[Registers]\nR05=\"0x5\"\n[UI]\ndataRateBps='1200'\n", ImportResult::Done,
         with_rx(base, only_r5, 1200)},
        {"a negative rate keeps its low 16 bits", "[UI]\ndataRateBps=-1.5\n", ImportResult::Done,
         with_rx(base, kept, 0xFFFF)},
        // Its low 32 bits are zero; converting it as it stands would be undefined.
        {"a rate too large for 32 bits", "[UI]\ndataRateBps=1e300\n", ImportResult::Done,
         with_rx(base, kept, 0)},
        {"an infinite rate", "[UI]\ndataRateBps=inf\n", ImportResult::Done, with_rx(base, kept, 0)},
        {"an empty file changes nothing", "", ImportResult::Done, base},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string path = dir.path("s.ini");
        write_file(path, row.file);
        // Each row starts from a fresh copy, so a change made by one import cannot hide in the
        // next.
        PROTOCOL_CONFIG_T c = base;
        EXPECT_EQ(import_rx_registers(path, c), row.result);
        expect_same(c, row.after);
    }
}

TEST(ConfigImport, MissingFileSucceedsUnreadableFileFails)
{
    TempDir dir;
    PROTOCOL_CONFIG_T c = sample_config();
    // An absent file counts the same as an empty one: success with nothing changed.
    EXPECT_EQ(import_rx_registers(dir.path("absent.ini"), c), ImportResult::Done);
    expect_same(c, sample_config());
    // A directory under the file's name exists but cannot be read as a file, whichever user runs
    // the test.
    const std::string folder = dir.path("folder.ini");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(import_rx_registers(folder, c), ImportResult::Unreadable);
    expect_same(c, sample_config());
}

}  // namespace
