/*
 * Exercises a register chip that takes 32-bit words and answers readback requests. A word's low
 * four bits pick the register it lands in, and the whole word is stored, those bits included.
 * Selection gates both directions: unselected, a write returns false and a readback returns 0. An
 * accepted readback request is itself stored as a write to register 7.
 */
#include <boardsim/firmware/chip.h>

#include <gtest/gtest.h>

#include <array>
#include <set>

using boardsim::firmware::Chip;

TEST(Chip, WritesLandOnlyWhileSelected)
{
    Chip chip;
    // The bytes go most significant first and form 0x80256032, whose low nibble 2 sends it to
    // register 2.
    const std::array<uint8_t, 4> r2{0x80, 0x25, 0x60, 0x32};
    EXPECT_FALSE(chip.write(r2));
    // A register nobody has written reads as its own number, so 2 here means the write was
    // dropped.
    EXPECT_EQ(chip.reg(2), 0x2u);

    chip.select(true);
    EXPECT_TRUE(chip.write(r2));
    EXPECT_EQ(chip.reg(2), 0x80256032u);

    chip.select(false);
    EXPECT_FALSE(chip.write_word(0x12345672));
    EXPECT_EQ(chip.reg(2), 0x80256032u);
}

TEST(Chip, LowNibbleNamesTheRegister)
{
    Chip chip;
    chip.select(true);
    EXPECT_TRUE(chip.write_word(0x0000000D));
    EXPECT_TRUE(chip.write_word(0x7A73F740));
    EXPECT_EQ(chip.reg(0), 0x7A73F740u);
    EXPECT_EQ(chip.reg(13), 0x0000000Du);
    // 14 and 15 name no register.
    const auto before = chip.registers();
    // The whole register set is compared, so a word that strayed into some other register would
    // show too.
    EXPECT_FALSE(chip.write_word(0xFFFFFFFE));
    EXPECT_FALSE(chip.write_word(0xFFFFFFFF));
    EXPECT_EQ(chip.registers(), before);
}

TEST(Chip, ReadbackNeedsSelectAndEnable)
{
    Chip chip;
    EXPECT_EQ(chip.readback(0x1C), 0u);
    EXPECT_EQ(chip.reg(7), 7u);
    chip.select(true);
    EXPECT_EQ(chip.readback(0x0C), 0u);  // enable bit clear
    // Bit 0x10 of the request is the enable: 0x0C lacks it, 0x1C has it. Register 7 then holds
    // 0x1C shifted left by 4 with 7 in the low nibble, 0x1C7.
    EXPECT_EQ(chip.readback(0x1C), 0x2105u);
    EXPECT_EQ(chip.reg(7), 0x1C7u);  // the request went into R7
}

// Each row decodes the way the register program does and must land in a
// plausible window; the varying ones must not be constant.
TEST(Chip, ReadbackWordsPerMode)
{
    struct Row {
        const char *what;
        uint8_t request;
        double (*decode)(uint32_t);
        double lo, hi;
        bool varies;
    };
    // Equal limits pin an exact value. Elsewhere they bound the raw count: a battery reading
    // between 3.0 and 3.6 V at 21.1 counts per volt means 64 to 75.
    const Row rows[] = {
        {"AFC word", 0x10, [](uint32_t v) { return double(v & 0xFFFF); }, 2000, 2800, true},
        {"RSSI level", 0x14, [](uint32_t v) { return double(v & 0x7F); }, 5, 40, true},
        {"RSSI filter gain", 0x14, [](uint32_t v) { return double((v >> 7) & 3); }, 0, 3, false},
        {"RSSI LNA gain", 0x14, [](uint32_t v) { return double((v >> 9) & 3); }, 0, 3, false},
        {"battery V", 0x15, [](uint32_t v) { return (v & 0xFF) / 21.1; }, 3.0, 3.6, true},
        {"temperature V", 0x16, [](uint32_t v) { return (v & 0xFF) / 42.1; }, 1.6, 2.1, true},
        {"external pin V", 0x17, [](uint32_t v) { return (v & 0xFF) / 42.1; }, 0.1, 3.0, true},
        {"filter cal", 0x18, [](uint32_t v) { return double(v & 0xFFFF); }, 101, 101, false},
        {"product code", 0x1C, [](uint32_t v) { return double((v >> 8) & 0xFF); }, 0x21, 0x21,
         false},
        {"revision code", 0x1C, [](uint32_t v) { return double(v & 0xFF); }, 0x05, 0x05, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Chip chip(42);
        chip.select(true);
        std::set<uint32_t> seen;
        for (int i = 0; i < 50; ++i) {
            const uint32_t v = chip.readback(r.request);
            EXPECT_LE(v, 0xFFFFu);
            const double x = r.decode(v);
            EXPECT_GE(x, r.lo);
            EXPECT_LE(x, r.hi);
            // The set keeps the raw word, not the decoded field. Rows sharing a request, such as
            // the three for 0x14, therefore count changes anywhere in that word.
            seen.insert(v);
        }
        // A false flag only skips this check; it does not demand a constant word.
        if (r.varies) {
            EXPECT_GT(seen.size(), 1u);
        }
        EXPECT_EQ(chip.reg(7), uint32_t{r.request} << 4 | 7);
    }
}
