/*
 * Checks how stored configuration words become protocol settings and back. Words come from an
 * Eeprom or a raw block, pass through an ImageWords array, and settings_from_image turns them into
 * ProtocolSettings; image_from_settings goes the other way. A word that is erased or unusable
 * falls back to its default on its own, without spoiling the rest. The position of a word in the
 * array is not its address divided by four, because the address table has gaps.
 */
#include <boardsim/firmware/config.h>
#include <boardsim/firmware/eeprom.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace boardsim::firmware;

TEST(Config, ImageAtItsAddressesLoadsIntoTheSettings)
{
    // Words placed by raw address, as the configuration program writes them.
    Eeprom ee;
    ee.write_word(0x04, 1);           // is_basestation
    ee.write_word(0x08, 0x2A);        // unit_short_address
    ee.write_word(0x0C, 0x03);        // associated_bs_short_address
    ee.write_word(0x20, 0x12345670);  // rx R0
    ee.write_word(0x40, 0x00002F8B);  // rx R11
    ee.write_word(0x54, 0x80256132);  // tx R2
    ee.write_word(0x60, 0);           // use_csma
    ee.write_word(0x88, 4800);        // baud_rate
    ee.write_word(0x90, 16);          // preamble_length
    // Negative levels are stored in 32-bit two's complement: the low byte 0xB0 is 176, and 176 -
    // 256 = -80.
    ee.write_word(0xA4, 0xFFFFFFB0);  // rssi_threshold -80
    ee.write_word(0xC4, 20);          // max_payload
    ee.write_word(0xCC, 5);           // max_retries
    ee.write_word(0xD4, 0x00000032);  // backoff_period_min 50
    ee.write_word(0xF4, 0x00000030);  // beacon_length_correction 48
    const ProtocolSettings s = settings_from_image(image_from_eeprom(ee));
    EXPECT_TRUE(s.is_basestation);
    EXPECT_EQ(s.unit_short_address, 0x2A);
    EXPECT_EQ(s.associated_bs_short_address, 0x03);
    EXPECT_EQ(s.rx_regs[0], 0x12345670u);
    // The index is a slot, not a register number: the word for R11 sits in slot 8, and the
    // transmit word for R2 in slot 1.
    EXPECT_EQ(s.rx_regs[8], 0x00002F8Bu);
    EXPECT_EQ(s.tx_regs[1], 0x80256132u);
    EXPECT_FALSE(s.use_csma);
    EXPECT_EQ(s.baud_rate, 4800);
    EXPECT_EQ(s.preamble_length, 16);
    EXPECT_EQ(s.rssi_threshold, -80);
    EXPECT_EQ(s.max_payload, 20);
    EXPECT_EQ(s.max_retries, 5);
    EXPECT_EQ(s.backoff_period_min, 50);
    EXPECT_EQ(s.beacon_length_correction, 48);
    // Everything not written is erased and keeps its default.
    const ProtocolSettings d = default_settings();
    EXPECT_EQ(s.max_address_value, d.max_address_value);
    EXPECT_EQ(s.rx_regs[1], d.rx_regs[1]);
    EXPECT_EQ(s.rfcn0_freq, d.rfcn0_freq);
}

TEST(Config, ErasedImageGivesTheDefaults)
{
    Eeprom ee;
    // An erased word reads 0xFFFFFFFF, and each setting must treat that as absent rather than as a
    // value.
    EXPECT_EQ(settings_from_image(image_from_eeprom(ee)), default_settings());
}

TEST(Config, UnusableWordsKeepTheirDefault)
{
    // Starting from an image of the defaults means the final comparison also catches a bad word
    // that disturbs its neighbours.
    ImageWords words = image_from_settings(default_settings());
    // The explicit reference return type lets the assignments below change the array; plain
    // deduction would hand back a copy. An unknown address throws, so a mistyped one cannot pass
    // silently.
    const auto at = [&](uint16_t address) -> uint32_t & {
        for (std::size_t i = 0; i < kImageWords; ++i)
            if (kImageAddresses[i] == address)
                return words[i];
        throw std::logic_error("no such image word");
    };
    at(0x04) = 2;           // a flag beyond 0/1
    at(0x08) = 0xFF;        // broadcast as own address
    at(0x24) = 0x00469012;  // R1's slot holding an R2 word
    at(0x88) = 0;           // no data rate
    at(0xA4) = 0x00000010;  // rssi threshold +16
    at(0xC4) = 0;           // all-zero image field
    at(0xC4 + 8) = 33;      // max_retries beyond 32
    EXPECT_EQ(settings_from_image(words), default_settings());
}

TEST(Config, SettingsSurviveImageRoundTrip)
{
    ProtocolSettings s = default_settings();
    s.unit_short_address = 9;
    s.rssi_threshold = -120;
    s.baud_rate = 55000;
    s.sync_word = 0xABCDEF;
    s.max_payload = 2;
    s.use_csma = false;
    s.debug_hopping = true;
    // The low nibble stays 0, in line with register words carrying their register number there.
    s.tx_regs[0] = 0x72000000;
    const ImageWords w = image_from_settings(s);
    EXPECT_EQ(settings_from_image(w), s);
}

TEST(Config, ImageAddressesAreThe42WordsOfTheFirst256Bytes)
{
    std::set<uint16_t> seen(kImageAddresses.begin(), kImageAddresses.end());
    // A set drops duplicates, so equal sizes prove that no address is listed twice.
    EXPECT_EQ(seen.size(), kImageWords);
    for (std::size_t i = 0; i < kImageWords; ++i) {
        EXPECT_EQ(kImageAddresses[i] % 4, 0);
        EXPECT_LT(kImageAddresses[i], 0x100);
        // The first entry has no predecessor, and i - 1 would wrap around for an unsigned 0.
        if (i) {
            EXPECT_LT(kImageAddresses[i - 1], kImageAddresses[i]);
        }
    }
    for (uint16_t gap :
         {0x00, 0x10, 0x1C, 0x44, 0x4C, 0x58, 0x5C, 0x74, 0x7C, 0xA8, 0xBC, 0xDC, 0xF8, 0xFC})
        EXPECT_EQ(seen.count(gap), 0u) << gap;
}

TEST(Config, BlockIsTheImageWordsBigEndian)
{
    // The 0xFF fill stands for erased words, leaving one real value. Word 1 starts at byte 1 * 4 =
    // 4 of the block, although its EEPROM address is 8.
    std::vector<uint8_t> block(kConfigBlockBytes, 0xFF);
    // Word 1 is the unit address (0x08).
    block[4] = 0x00, block[5] = 0x00, block[6] = 0x00, block[7] = 0x11;
    const auto words = image_from_block(block);
    // Must stop the test on failure, because dereferencing an empty optional below is undefined.
    ASSERT_TRUE(words);
    EXPECT_EQ((*words)[1], 0x11u);
    EXPECT_EQ(settings_from_image(*words).unit_short_address, 0x11);

    // Only the exact length is accepted: one byte short, one byte over and an empty block all give
    // nullopt, with no padding or truncation.
    for (std::size_t n :
         {std::size_t{0}, kConfigBlockBytes - 1, kConfigBlockBytes + 1, std::size_t{2}}) {
        std::vector<uint8_t> wrong(n, 0);
        EXPECT_EQ(image_from_block(wrong), std::nullopt) << n;
    }
}
