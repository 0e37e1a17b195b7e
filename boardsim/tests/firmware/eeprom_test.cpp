/*
 * Checks the EEPROM model first in memory and then with a backing file. The in-memory tests write
 * or erase and compare the result with the erased state, 0xFF, both inside and outside the range
 * touched. The file tests each get a directory of their own and look at what a change leaves on
 * disk, what a new Eeprom on the same file reads, and how an unusable file is reported.
 */
#include <boardsim/firmware/eeprom.h>
#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using boardsim::firmware::Eeprom;

namespace {

// The range is half open: the byte at to is not checked, and an empty range gives true.
bool all_erased(const Eeprom &ee, std::size_t from, std::size_t to)
{
    const auto b = ee.bytes();
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                       b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](uint8_t x) { return x == 0xFF; });
}

// A backing file in a folder of its own.
class EepromFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = tmp_.str();
        ASSERT_FALSE(dir.empty());
    }
    platform::testing::TempDir tmp_;
    std::filesystem::path dir;
};

}  // namespace

TEST(Eeprom, NewIsErased)
{
    Eeprom ee;
    EXPECT_TRUE(all_erased(ee, 0, Eeprom::kCapacity));
    EXPECT_EQ(ee.read_word(0x0100), 0xFFFFFFFFu);
}

TEST(Eeprom, WordRoundTripStoresMostSignificantByteFirst)
{
    const struct {
        uint16_t address;
        uint32_t value;
    } rows[] = {
        {0x0000, 0x01020304},
        {0x0021, 0xDEADBEEF},
        {0x7FFC, 0x00000102},
        {0x003E, 0xA5000000},
    };
    // The addresses include an unaligned one, 0x0021, a word across the page boundary at 0x0040
    // (0x003E), and the last word, 0x7FFC, after which the range still to be erased is empty.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.address);
        Eeprom ee;
        ASSERT_TRUE(ee.write_word(r.address, r.value));
        EXPECT_EQ(ee.read_word(r.address), r.value);
        // The shifts run 24, 16, 8, 0, so 0xDEADBEEF at 0x0021 puts 0xDE there and 0xEF at 0x0024.
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(ee.read_byte(static_cast<uint16_t>(r.address + i)),
                      uint8_t(r.value >> (24 - 8 * i)));
        EXPECT_TRUE(all_erased(ee, r.address + 4u, Eeprom::kCapacity));
        EXPECT_TRUE(all_erased(ee, 0, r.address));
    }
}

TEST(Eeprom, AccessBeyondCapacityFailsAndChangesNothing)
{
    Eeprom ee;
    EXPECT_EQ(ee.read_byte(0x8000), std::nullopt);
    EXPECT_EQ(ee.read_byte(0xFFFF), std::nullopt);
    EXPECT_EQ(ee.read_word(0x7FFD), std::nullopt);  // word end past the last byte
    // 0xFFFE + 3 wraps to 0x0001 in 16 bits; the read must fail rather than take bytes from the
    // start.
    EXPECT_EQ(ee.read_word(0xFFFE), std::nullopt);
    EXPECT_FALSE(ee.write_byte(0x8000, 0));
    EXPECT_FALSE(ee.write_word(0x7FFD, 0));
    EXPECT_FALSE(ee.erase_page(0x8000));
    EXPECT_TRUE(all_erased(ee, 0, Eeprom::kCapacity));
    EXPECT_EQ(ee.read_byte(0x7FFF), 0xFF);
    EXPECT_TRUE(ee.write_byte(0x7FFF, 0x12));
}

TEST(Eeprom, PageEraseClearsExactlyThePageHoldingTheAddress)
{
    const struct {
        uint16_t address;
        std::size_t page_start;
    } rows[] = {
        {0x0040, 0x0040}, {0x0045, 0x0040}, {0x007F, 0x0040}, {0x0000, 0x0000}, {0x7FFF, 0x7FC0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.address);
        Eeprom ee;
        // Zeros everywhere first, so that an 0xFF afterwards can only come from the page erase.
        for (std::size_t a = 0; a < Eeprom::kCapacity; a += 4)
            ee.write_word(static_cast<uint16_t>(a), 0);
        ASSERT_TRUE(ee.erase_page(r.address));
        EXPECT_TRUE(all_erased(ee, r.page_start, r.page_start + Eeprom::kPageSize));
        // The first page has no byte before it and the last none after it, so the neighbour checks
        // are conditional.
        if (r.page_start > 0) {
            EXPECT_EQ(ee.read_byte(static_cast<uint16_t>(r.page_start - 1)), 0);
        }
        if (r.page_start + Eeprom::kPageSize < Eeprom::kCapacity) {
            EXPECT_EQ(ee.read_byte(static_cast<uint16_t>(r.page_start + Eeprom::kPageSize)), 0);
        }
    }
}

TEST(Eeprom, EraseAllRestoresFF)
{
    Eeprom ee;
    ee.write_word(0x0000, 0);
    ee.write_word(0x4000, 0x12345678);
    ee.write_byte(0x7FFF, 0);
    ee.erase_all();
    EXPECT_TRUE(all_erased(ee, 0, Eeprom::kCapacity));
}

TEST_F(EepromFile, BackingFileSurvivesARestart)
{
    const auto file = dir / "board.ee";
    {
        Eeprom ee(file);
        EXPECT_FALSE(std::filesystem::exists(file));  // created on the first change
        ee.write_word(0x0008, 0x0000002A);
        EXPECT_TRUE(ee.save_error().empty());
    }
    // One word was written, yet the file has the full capacity: the whole image is saved.
    EXPECT_EQ(std::filesystem::file_size(file), Eeprom::kCapacity);
    Eeprom again(file);
    EXPECT_EQ(again.read_word(0x0008), 0x2Au);
    EXPECT_EQ(again.read_word(0x000C), 0xFFFFFFFFu);
    // Only the file itself: no temporary left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(EepromFile, FileOfAnotherSizeIsRefusedAndLeftAlone)
{
    const auto file = dir / "notes.txt";
    {
        // The temporary stream closes at the end of the statement, so the 13 characters are on
        // disk before the Eeprom opens the file.
        std::ofstream(file) << "not an EEPROM";
    }
    EXPECT_THROW(Eeprom{file}, std::runtime_error);
    EXPECT_EQ(std::filesystem::file_size(file), 13u);
}

TEST_F(EepromFile, FailedSaveKeepsTheChangeAndSaysWhy)
{
    // The parent directory does not exist, so saving must fail. Construction still succeeds, and
    // write_word returns true because the change is in memory; the disk failure shows in
    // save_error().
    const auto file = dir / "missing-dir" / "board.ee";
    Eeprom ee(file);
    EXPECT_TRUE(ee.write_word(0x0010, 7));
    EXPECT_EQ(ee.read_word(0x0010), 7u);
    EXPECT_FALSE(ee.save_error().empty());
}
