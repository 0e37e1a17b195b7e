/*
 * Checks how the register image, the crystal, the set resistor and two UI values are saved to an
 * ini-style text file and loaded again. saveSettings() writes the current words and merges them
 * into a file that already exists. loadSettings() fills the caller's image and UiValues, or on
 * failure leaves both alone and can report the first bad key with a reason. A load does not touch
 * the written words, so a loaded register that differs from them counts as modified.
 */
#include <trx5590/settings_file.h>

#include <platform/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace trx5590;

namespace {

// The exact text of a saved start-up image. Register keys use two lower-case hex digits, so
// register 10 is R0a. Plain numbers have six decimals, and words are "0x" with eight lower-case
// digits. Because the first test compares bytes, a change to the order of sections or keys, or to
// a number format, shows up here.
const char kStartupFile[] = "[Config]\n"
                            "xtalHz=11059200.000000\n"
                            "RsetOhms=3600.000000\n"
                            "[UI]\n"
                            "desiredDeviationHz=50000.000000\n"
                            "dataRateBps=19000.000000\n"
                            "[Registers]\n"
                            "R00=0x7a73f740\n"
                            "R01=0x00469011\n"
                            "R02=0x80256032\n"
                            "R03=0x006f1253\n"
                            "R04=0x00000254\n"
                            "R05=0x0002aa05\n"
                            "R06=0x0dd00376\n"
                            "R07=0x00000007\n"
                            "R08=0x00000008\n"
                            "R09=0x00000009\n"
                            "R0a=0x0000000a\n"
                            "R0b=0x00002f7b\n"
                            "R0c=0x0000000c\n"
                            "R0d=0x0000000d\n";

// gtest builds a new fixture object for each test, so a test that loads path_ must first write or
// save that file itself.
class SettingsFile : public ::testing::Test {
protected:
    void write(const std::string &text) { platform::testing::write_file(path_, text); }
    std::string read() const { return platform::testing::read_file(path_); }
    // The start-up file with one line replaced.
    static std::string startupWith(const std::string &from, const std::string &to)
    {
        std::string s = kStartupFile;
        const size_t at = s.find(from);
        // A line that is not in the text is reported here, and replace() then throws
        // std::out_of_range because npos lies past the end. A stale search text therefore cannot
        // pass unnoticed.
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    }

    platform::testing::TempDir dir_;
    // Initialised from dir_, so dir_ has to stay declared above it: members are initialised in
    // declaration order.
    const std::string path_ = dir_.path("TRX5590Settings.ini");
};

TEST_F(SettingsFile, SavedAtStartupByteForByte)
{
    ASSERT_TRUE(saveSettings(path_, RegisterImage{}, UiValues{50000, 19000}));
    EXPECT_EQ(read(), kStartupFile);
    EXPECT_EQ(savedStatus(path_), "Saved settings file to " + path_);
}

TEST_F(SettingsFile, RoundTripAppliesEverythingButWritten)
{
    RegisterImage saved;
    saved.xtalHz = 22118400.5;
    saved.RsetOhms = 1800;
    // Multiples of 0x11111110 give each register a different word with a free low nibble. Register
    // 13 gets the largest, 0xEEEEEEE0, which still fits in 32 bits, and setRegister() then puts in
    // the d.
    for (int n = 0; n < kRegisterCount; ++n)
        saved.setRegister(n, 0x11111110u * static_cast<uint32_t>(n + 1));
    ASSERT_TRUE(saveSettings(path_, saved, UiValues{25000, 9600}));

    RegisterImage loaded;
    UiValues ui{1, 2};
    ASSERT_TRUE(loadSettings(path_, loaded, ui));
    EXPECT_EQ(loaded.current, saved.current);
    // Loading changes current alone. If it also changed written, isModified() would report words
    // as sent that were only read from a file.
    EXPECT_EQ(loaded.written, kStartupWords);
    EXPECT_DOUBLE_EQ(loaded.xtalHz, 22118400.5);
    EXPECT_DOUBLE_EQ(loaded.RsetOhms, 1800);
    EXPECT_DOUBLE_EQ(ui.desiredDeviationHz, 25000);
    EXPECT_DOUBLE_EQ(ui.dataRateBps, 9600);
    // The UI texts are in thousands without trailing zeros: 25000 shows as 25 and 9600 as 9.6.
    EXPECT_EQ(uiFieldText(ui.desiredDeviationHz), "25");
    EXPECT_EQ(uiFieldText(ui.dataRateBps), "9.6");
    EXPECT_EQ(loadedStatus(path_), "Loaded settings from " + path_);
}

TEST_F(SettingsFile, RegisterNumberForcedOnLoad)
{
    // The file's word ends in 8, but a loaded word goes through the same rule as setRegister(), so
    // the last digit becomes 2.
    write(startupWith("R02=0x80256032", "R02=0x12345678"));
    RegisterImage img;
    UiValues ui;
    ASSERT_TRUE(loadSettings(path_, img, ui));
    EXPECT_EQ(img.getRegister(2), 0x12345672u);
    EXPECT_TRUE(img.isModified(2));
}

// A complete settings file whose values all differ from the start-up image,
// with one key's value replaced (or the key left out when value is null).
std::string differingFile(const std::string &key, const char *value)
{
    // An empty key matches no line and so gives the complete file unchanged, which the next test
    // uses as its good case.
    std::string text;
    auto line = [&](const std::string &k, const std::string &v) {
        if (k != key)
            text += k + "=" + v + "\n";
        else if (value)
            text += k + "=" + value + "\n";
    };
    text += "[Config]\n";
    line("xtalHz", "22118400");
    line("RsetOhms", "1800");
    text += "[UI]\n";
    line("desiredDeviationHz", "25000");
    line("dataRateBps", "9600");
    text += "[Registers]\n";
    for (int n = 0; n < kRegisterCount; ++n) {
        char k[8], v[16];
        std::snprintf(k, sizeof k, "R%02x", n);
        // The OR sets bits 31 and 29 and leaves the register number alone. R02 already has bit 31
        // set, so there only bit 29 changes: 0x80256032 becomes 0xA0256032.
        std::snprintf(v, sizeof v, "0x%08x", 0xA0000000u | kStartupWords[n]);
        line(k, v);
    }
    return text;
}

// A load that fails names the first bad key and applies nothing, not even
// the keys before it: a window half loaded would show a crystal and
// registers from the file beside the rest from before.
TEST_F(SettingsFile, LoadFailsAtTheFirstBadKeyAndAppliesNothing)
{
    // A register value needs a lower-case "0x" and then hex digits up to its end, worth at most 32
    // bits; 0x1ffffffff4 needs 37. 40000001 is one above the highest crystal frequency accepted,
    // and 1e39 is beyond the range of a float, about 3.4e38. A null value leaves the key out.
    const struct {
        const char *key, *value;
    } rows[] = {
        {"R03", "garbage"},
        {"R0b", "0X00002F7B"},
        {"R0b", "00002f7b"},
        {"R0d", nullptr},
        {"R00", ""},
        {"R05", "0x"},
        // After the prefix only digits: no sign, blank or second prefix.
        {"R0b", "0x-1"},
        {"R0b", "0x+2f7b"},
        {"R0b", "0x 2f7b"},
        {"R0b", "0x0x1f"},
        {"R0b", "0x2f7b junk"},
        {"R04", "0x1ffffffff4"},
        {"xtalHz", "fast"},
        {"RsetOhms", "nan"},
        {"dataRateBps", "inf"},
        // Values the window's own fields refuse.
        {"xtalHz", "0"},
        {"xtalHz", "-5"},
        {"xtalHz", "40000001"},
        {"RsetOhms", "0"},
        {"RsetOhms", "-3600"},
        {"RsetOhms", "1e39"},
        // Decimal means decimal: C99 hexadecimal floats are not numbers here.
        {"xtalHz", "0x364"},
        {"desiredDeviationHz", "0x2.8p0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.key << "=" << (r.value ? r.value : "(missing)"));
        write(differingFile(r.key, r.value));
        // The start values here differ from those in the file, so a key applied before the bad one
        // was found would show in the checks below.
        RegisterImage img;
        UiValues ui{50000, 19000};
        SettingsLoadFailure failure;
        EXPECT_FALSE(loadSettings(path_, img, ui, &failure));
        EXPECT_EQ(failure.key, r.key);
        // rfind() with position 0 matches only at the start, so this is a "begins with" test for
        // "R03=" or "R0d is missing".
        EXPECT_EQ(failure.reason.rfind(std::string(r.key) + (r.value ? "=" : " is missing"), 0), 0u)
            << failure.reason;
        EXPECT_DOUBLE_EQ(img.xtalHz, 11059200.0);
        EXPECT_DOUBLE_EQ(img.RsetOhms, 3600.0);
        EXPECT_DOUBLE_EQ(ui.desiredDeviationHz, 50000.0);
        EXPECT_DOUBLE_EQ(ui.dataRateBps, 19000.0);
        EXPECT_EQ(img.current, kStartupWords);
        EXPECT_EQ(img.written, kStartupWords);
    }
    // The same file without a bad key must load; otherwise the failures above could come from the
    // helper's text and not from the replaced value.
    write(differingFile("", nullptr));
    RegisterImage img;
    UiValues ui;
    EXPECT_TRUE(loadSettings(path_, img, ui));
}

TEST_F(SettingsFile, ForgivingWhereTheFormatIs)
{
    // A decimal value may have a leading blank, an exponent, or text after it, while a register
    // word with text after it is refused above. Quotes around a value are dropped. Leading zeros
    // do not count towards the 32 bits, so thirteen digits worth 0xAB are accepted. Both result
    // columns are checked in each row, so the key that was not replaced must still load.
    const struct {
        const char *key, *value;
        double xtalHz;
        uint32_t r0b;
    } rows[] = {
        {"xtalHz", " 1.10592e7", 11059200, 0xA0002F7B},
        {"xtalHz", "22118400 Hz", 22118400, 0xA0002F7B},
        {"xtalHz", "40000000", 40000000, 0xA0002F7B},
        {"xtalHz", "\"22118400\"", 22118400, 0xA0002F7B},
        {"R0b", "0x00000000000AB", 22118400, 0xAB},
        {"R0b", "0xa0002F7B", 22118400, 0xA0002F7B},
        {"R0b", "'0x1234'", 22118400, 0x123B},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.key << "=" << r.value);
        write(differingFile(r.key, r.value));
        RegisterImage img;
        UiValues ui;
        ASSERT_TRUE(loadSettings(path_, img, ui));
        EXPECT_DOUBLE_EQ(img.xtalHz, r.xtalHz);
        // Register 11 forces the last digit to b, which is why '0x1234' is expected as 0x123B.
        EXPECT_EQ(img.getRegister(11), r.r0b);
    }
}

TEST_F(SettingsFile, TheFailureTextSaysReadingFailedAndNamesTheKey)
{
    // The reason quotes the bad value as it stands in the file, but a long one is shortened: of
    // the hundred sevens, 40 are shown, followed by three dots. This keeps a damaged file from
    // filling the message.
    const struct {
        std::string file;
        std::string reason;
    } rows[] = {
        {differingFile("xtalHz", "0"),
         "xtalHz=0 is not a crystal frequency: it must be above 0 and at most 40 MHz."},
        {differingFile("RsetOhms", "0"),
         "RsetOhms=0 is not a charge-pump set resistor: it must be above 0 ohms."},
        {differingFile("dataRateBps", "fast"), "dataRateBps=fast is not a decimal number."},
        {differingFile("R05", "0x-1"),
         "R05=0x-1 is not \"0x\" followed by a 32-bit hexadecimal number."},
        {differingFile("R0d", nullptr), "R0d is missing."},
        {differingFile("R03", std::string(100, '7').c_str()),
         "R03=" + std::string(40, '7') +
             "... is not \"0x\" followed by a 32-bit hexadecimal number."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.reason);
        write(r.file);
        RegisterImage img;
        UiValues ui;
        SettingsLoadFailure failure;
        ASSERT_FALSE(loadSettings(path_, img, ui, &failure));
        EXPECT_EQ(failure.reason, r.reason);
        EXPECT_EQ(loadFailedText(failure), "Failed to read settings file, some settings may not "
                                           "have been read correctly.\n" +
                                               r.reason);
    }
    // The file itself: not there, or not a file.
    RegisterImage img;
    UiValues ui;
    SettingsLoadFailure failure;
    ASSERT_FALSE(loadSettings(dir_.path("absent.ini"), img, ui, &failure));
    // The key is empty when the file itself is the problem, and the reason then starts with the
    // path. Callers can tell the two kinds of failure apart by it.
    EXPECT_EQ(failure.key, "");
    EXPECT_EQ(failure.reason, dir_.path("absent.ini") + ": No such file or directory.");
    // /dev/zero opens and reads without error but never ends, so it has to be refused by its file
    // type and not by its content.
    ASSERT_FALSE(loadSettings("/dev/zero", img, ui, &failure));
    EXPECT_EQ(failure.reason, "/dev/zero: Not a regular file.");
    EXPECT_EQ(img.current, kStartupWords);
}

TEST_F(SettingsFile, MissingConfigAndUiKeysKeepTheirValues)
{
    std::string text = kStartupFile;
    // Cuts away [Config] and [UI] and keeps the registers. Those two sections are optional and the
    // caller's values stay, whereas a missing register such as R0d fails the load.
    text.erase(0, text.find("[Registers]"));
    write("[Other]\nx=1\n" + text);
    RegisterImage img;
    img.xtalHz = 10000000;
    UiValues ui{19.0 * 1000, 38.4 * 1000};
    ASSERT_TRUE(loadSettings(path_, img, ui));
    EXPECT_DOUBLE_EQ(img.xtalHz, 10000000);
    EXPECT_EQ(uiFieldText(ui.desiredDeviationHz), "19");
    EXPECT_EQ(uiFieldText(ui.dataRateBps), "38.4");
}

TEST_F(SettingsFile, MissingFileFailsAndChangesNothing)
{
    RegisterImage img;
    UiValues ui{1, 2};
    // The failure argument can be left out when only the result matters.
    EXPECT_FALSE(loadSettings(dir_.path("absent.ini"), img, ui));
    EXPECT_EQ(img.current, kStartupWords);
    EXPECT_DOUBLE_EQ(ui.desiredDeviationHz, 1);
}

TEST_F(SettingsFile, SavingOverAFileKeepsItsOtherSections)
{
    // R00 is replaced where it stands, the unknown key after it stays, and the missing R01 follows
    // at the end of that section. The comment and the foreign section keep their place, so the
    // file can be shared with other settings.
    write("; notes\n[Phy]\nbaud_rate=9600\n[Registers]\nR00=0x1\nextra=kept\n");
    ASSERT_TRUE(saveSettings(path_, RegisterImage{}, UiValues{50000, 19000}));
    const std::string text = read();
    EXPECT_EQ(text.rfind("; notes\n[Phy]\nbaud_rate=9600\n[Registers]\nR00=0x7a73f740\nextra=kept\n"
                         "R01=0x00469011\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("[Config]\nxtalHz=11059200.000000\nRsetOhms=3600.000000\n"),
              std::string::npos);
}

TEST_F(SettingsFile, UnwritablePathFails)
{
    // Missing parent directories are not created. The second case puts a directory where the file
    // should go, and saving reports failure there as well.
    EXPECT_FALSE(saveSettings(dir_.path("missing/dir/x.ini"), RegisterImage{}, UiValues{}));
    fs::create_directory(path_);
    EXPECT_FALSE(saveSettings(path_, RegisterImage{}, UiValues{}));
}

}  // namespace
