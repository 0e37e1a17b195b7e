/*
 * Checks the arithmetic that turns radio settings into register words: the synthesizer words from
 * channel, crystal and divider, the power level field, and the receive sync word. The tests walk
 * tables in which a row fills a record, one calculation changes it in place, and the result is
 * compared with fixed words. Bits and fields that must survive are filled beforehand with telling
 * values, so that damage to them shows. Channel and crystal frequencies are in units of 100 Hz, so
 * 4339200 is 433.92 MHz.
 */
#include "config_support.h"

#include <airbench/config_calc.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace airbench;

constexpr uint32_t kSynthField = 0x07FFFFF0;  // bits 4-26: intN and fracN

// Sets the register words explicitly, so the expected results of the synthesizer tests do not
// depend on what the sample record holds in them.
PROTOCOL_CONFIG_T synth_config(uint32_t f, uint32_t x, uint32_t r)
{
    PROTOCOL_CONFIG_T c = airbench::testing::sample_config();
    c.rfcn0_freq = f;
    c.trx5590_xtal = x;
    c.trx5590_rdiv = r;
    c.tx_regs[0] = 0xFFFFFFFF;  // every kept bit set, so that losing one shows
    c.rx_regs[0] = 0x7A73F740;
    c.rx_regs[1] = 0x00469011;
    return c;
}

// Compares the whole record, so a stray write to a field that no row mentions is caught as well.
bool same(const PROTOCOL_CONFIG_T &a, const PROTOCOL_CONFIG_T &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;  // both start from the same bytes
}

// The receive frequency f' lies 200 kHz (2000 units) below the channel, and each of the two is
// doubled on its own when it is below 500 MHz. First row, transmit: 4339200 / 110592 is 39,
// remainder 26112; the fraction 26112 * 32768 / 110592 is cut to 7736. Only then is it doubled, to
// 78 and 15472, which placed at bits 19 and 4 give 0x0273C700.
TEST(ConfigCalc, SynthRegistersByFrequency)
{
    struct Row {
        const char *name;
        uint32_t f, x, r;
        uint32_t tx_field, rx_field;
        // Whether rx R1 is replaced. This follows the channel and not f': at exactly 500 MHz the
        // receive word is doubled, yet R1 keeps its value.
        bool low_band_r1;
    };
    // In the carry row the receive fraction 47056 is 32768 + 14288. Shifted by 4, its top bit
    // lands on bit 19, which 78 leaves clear, so the OR gives the same word as 79 with 14288.
    const Row rows[] = {
        {"433.92 MHz, 11.0592 MHz crystal", 4339200, 110592, 1, 0x0273C700, 0x02737D00, true},
        {"just below 500 MHz: both doubled", 4999999, 110592, 1, 0x02D36120, 0x02D31700, true},
        {"at 500 MHz only the receive word is doubled", 5000000, 110592, 1, 0x0169B090, 0x02D31700,
         false},
        {"at 500.2 MHz nothing is doubled", 5002000, 110592, 1, 0x0169D5A0, 0x0169B090, false},
        // 2 x 39.736: the doubled fraction 48240 reaches bit 15 and carries.
        {"a doubled fraction carries into the integer part", 4394496, 110592, 1,
         (79u << 19) | (15472u << 4), (78u << 19) | (47056u << 4), true},
        // A 40 MHz crystal: the shifted remainder needs more than 32 bits.
        {"crystals above 13.1072 MHz get the right fraction", 8683000, 400000, 1,
         (21u << 19) | (23183u << 4), (21u << 19) | (23019u << 4), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PROTOCOL_CONFIG_T c = synth_config(row.f, row.x, row.r);
        PROTOCOL_CONFIG_T expected = c;
        // Bits 0-3 and 27-31 must keep their old values: all ones in the transmit word, and
        // 0x78000000 of 0x7A73F740 in the receive word.
        expected.tx_regs[0] = 0xF800000F | row.tx_field;
        expected.rx_regs[0] = 0x78000000 | row.rx_field;
        if (row.low_band_r1)
            expected.rx_regs[1] = 0x000AB011;
        ASSERT_EQ(calc_synth_regs(c), SynthCalcResult::Done);
        EXPECT_EQ(c.tx_regs[0], expected.tx_regs[0]) << std::hex << c.tx_regs[0];
        EXPECT_EQ(c.rx_regs[0], expected.rx_regs[0]) << std::hex << c.rx_regs[0];
        EXPECT_EQ(c.rx_regs[1], expected.rx_regs[1]) << std::hex << c.rx_regs[1];
        EXPECT_TRUE(same(c, expected)) << "a word other than tx R0, rx R0, rx R1 changed";
        EXPECT_EQ(c.tx_regs[0] & kSynthField, row.tx_field);
    }
}

// A ratio must fit in eight bits, after doubling where that applies. The error names the setting
// to blame: R 4 at 868 MHz gives 313, but R 1 would give 78, so the divider is too high. With a 3
// MHz crystal even R 1 gives 289, so the crystal is reported although R is 3. A bad channel
// frequency is reported ahead of either.
TEST(ConfigCalc, SynthRefusesZeroDivisorsAndRatiosBeyondEightBits)
{
    struct Row {
        const char *name;
        uint32_t f, x, r;
        SynthCalcResult result;
    };
    const Row rows[] = {
        {"fresh configuration: all zero", 0, 0, 0, SynthCalcResult::ZeroDivisor},
        {"no crystal", 8680000, 0, 1, SynthCalcResult::ZeroDivisor},
        {"no divider", 8680000, 110592, 0, SynthCalcResult::ZeroDivisor},
        {"R 4 at 868 MHz: N 313", 8680000, 110592, 4, SynthCalcResult::RDividerTooHigh},
        {"R 2 at 433.92 MHz: doubled N 156 fits", 4339200, 110592, 2, SynthCalcResult::Done},
        {"R 4 at 433.92 MHz: doubled N 312", 4339200, 110592, 4, SynthCalcResult::RDividerTooHigh},
        // Only the receive ratio (f' = 499.8 MHz, doubled) is too large, and
        // R is already 1: the crystal is too slow for the channel.
        {"receive side alone too large", 5000000, 38000, 1, SynthCalcResult::XtalTooLow},
        {"crystal typed in kHz", 8680000, 11059, 1, SynthCalcResult::XtalTooLow},
        {"crystal too slow even for R 1", 8680000, 30000, 3, SynthCalcResult::XtalTooLow},
        // Base RF Freq 0: the receive frequency wraps below zero.
        {"no channel frequency", 0, 110592, 1, SynthCalcResult::FrequencyOutOfRange},
        {"channel typed in Hz", 868000000, 110592, 1, SynthCalcResult::FrequencyOutOfRange},
        {"channel in Hz with R 4", 868000000, 110592, 4, SynthCalcResult::FrequencyOutOfRange},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PROTOCOL_CONFIG_T c = synth_config(row.f, row.x, row.r);
        const PROTOCOL_CONFIG_T before = c;
        EXPECT_EQ(calc_synth_regs(c), row.result);
        // A refusal must leave the record untouched, with no half-calculated words in it.
        if (row.result != SynthCalcResult::Done)
            EXPECT_TRUE(same(c, before));
        else
            EXPECT_EQ(c.tx_regs[0] & 0xF800000F, 0xF800000Fu);
    }
}

// The return value is the level as stored, not as asked for: 64 has no bits within the low six and
// becomes 0, while -1 has them all set and becomes 63. The other bits of the word and its
// neighbour tx_regs[0] must stay.
TEST(ConfigCalc, PaLevelGoesIntoBits9To14OfTxR2)
{
    struct Row {
        int32_t level;
        uint32_t old_word, word;
        int32_t kept_level;
    };
    const Row rows[] = {
        {63, 0x00000000, 0x00007E00, 63}, {63, 0xFFFFFFFF, 0xFFFFFFFF, 63},
        {0, 0xFFFFFFFF, 0xFFFF81FF, 0},   {48, 0x80256032, 0x80256032, 48},
        {64, 0x00007E02, 0x00000002, 0},  // cut to six bits
        {-1, 0x00000002, 0x00007E02, 63},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        PROTOCOL_CONFIG_T c{};
        c.tx_regs[0] = 0x12345670;
        c.tx_regs[1] = row.old_word;
        EXPECT_EQ(calc_pa_reg(c, row.level), row.kept_level);
        EXPECT_EQ(c.tx_regs[1], row.word) << std::hex << c.tx_regs[1];
        EXPECT_EQ(c.tx_regs[0], 0x12345670u);
        EXPECT_EQ(pa_level_of(c), row.kept_level);
    }
}

// Bit 31 is bit 0 of the preamble, bits 8-30 are the sync word shifted right by one, and the low
// byte is fixed at 0x35. First row: 0x12AB34 >> 1 is 0x09559A, and preamble 0x55 sets bit 31,
// giving 0x89559A35.
TEST(ConfigCalc, RxSyncWordFromSyncWordAndPreamble)
{
    struct Row {
        uint8_t preamble;
        uint32_t sync, word;
    };
    const Row rows[] = {
        {0x55, 0x12AB34, 0x89559A35},
        {0xFE, 0x12AB35, 0x09559A35},    // sync bit 0 and preamble bits 1-7 unused
        {0x00, 0xFFFFFFFF, 0x7FFFFF35},  // bits above 23 of the held word unused
        {0x01, 0x000000, 0x80000035},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.word);
        PROTOCOL_CONFIG_T c{};
        c.preamble_byte = row.preamble;
        c.sync_word = row.sync;
        c.rx_regs[5] = 0xFFFFFFFF;  // nothing of the old word is kept
        calc_rx_sync_word_reg(c);
        EXPECT_EQ(c.rx_regs[5], row.word) << std::hex << c.rx_regs[5];
    }
}

}  // namespace
