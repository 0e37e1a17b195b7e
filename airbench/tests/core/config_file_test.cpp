#include "config_support.h"

#include <airbench/config_file.h>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

using namespace airbench;
using airbench::testing::read_file;
using airbench::testing::sample_config;
using airbench::testing::TempDir;
using airbench::testing::write_file;

// The exact text for sample_config() saved as "Bench unit 6". Sections, key order, digit counts
// and letter case are all part of the comparison, so a change to the sample record or to a key's
// format has to be made here too.
const char kSampleFile[] = "[Config]\n"
                           "ConfigName=Bench unit 6\n"
                           "[RxRegs]\n"
                           "R00=0xa0b0c000\n"
                           "R01=0xa0b0c111\n"
                           "R02=0xa0b0c222\n"
                           "R03=0xa0b0c333\n"
                           "R04=0xa0b0c444\n"
                           "R05=0xa0b0c555\n"
                           "R06=0xa0b0c666\n"
                           "R09=0xa0b0c777\n"
                           "R0b=0xa0b0c888\n"
                           "[TxRegs]\n"
                           "R00=0x7a73f740\n"
                           "R02=0x80256032\n"
                           "[Phy]\n"
                           "trx5590_xtal=110592\n"
                           "trx5590_rdiv=3\n"
                           "baud_rate=38400\n"
                           "use_5590_tx_clk=1\n"
                           "preamble_byte=0xaa\n"
                           "preamble_length=8\n"
                           "sync_word=0x12ab34\n"
                           "trx_turnaround=25\n"
                           "cca_num_meas=4\n"
                           "cca_meas_spacing=7\n"
                           "rssi_threshold=-80\n"
                           "[Mac]\n"
                           "unit_short_address=6\n"
                           "associated_bs_short_address=1\n"
                           "is_basestation=1\n"
                           "max_address_value=200\n"
                           "max_payload=240\n"
                           "num_bs_tx_buffers=16\n"
                           "max_retries=3\n"
                           "cca_after_max_retries=1\n"
                           "use_csma=5\n"
                           "max_cca_attempts=5\n"
                           "backoff_period_min=-50\n"
                           "backoff_period_range=20\n"
                           "enab_hopping=1\n"
                           "debug_hopping=1\n"
                           "rfcn0_freq=8683000\n"
                           "rfcn_spacing=2500\n"
                           "hopping_code=0x7f\n"
                           "beacon_spacing=10\n"
                           "ep_resync_period=1000\n"
                           "beacon_length_correction=-12\n";

TEST(ConfigFile, WrittenFromScratchInSectionAndKeyOrderWithTheirFormats)
{
    TempDir dir;
    const std::string path = dir.path("Airbench.ini");
    ASSERT_TRUE(save_config_file(path, sample_config(), "Bench unit 6"));
    EXPECT_EQ(read_file(path), kSampleFile);
}

// The loaded record starts as all zeros and is saved again under the same untrimmed name, so the
// two files can only match if each key made the round trip. The single checks below it cover
// negative values and use_csma, whose 5 must not be reduced to 1.
TEST(ConfigFile, SavedFileLoadsBackToTheSameRecordAndName)
{
    TempDir dir;
    const std::string first = dir.path("first.ini");
    const std::string second = dir.path("second.ini");
    // Must stop the test on failure: loading an absent file also returns 0, so the next check
    // could not tell that nothing was saved.
    ASSERT_TRUE(save_config_file(first, sample_config(), "  Bench  unit 6 "));

    PROTOCOL_CONFIG_T loaded{};
    std::string name;
    EXPECT_EQ(load_config_file(first, loaded, name), 0);
    EXPECT_EQ(name, "Bench  unit 6");  // only the outer blanks are lost
    // A field the load missed would still be zero and show in the second file.
    ASSERT_TRUE(save_config_file(second, loaded, "  Bench  unit 6 "));
    EXPECT_EQ(read_file(second), read_file(first));
    EXPECT_EQ(loaded.rssi_threshold, -80);
    EXPECT_EQ(loaded.backoff_period_min, -50);
    EXPECT_EQ(loaded.beacon_length_correction, -12);
    EXPECT_EQ(loaded.use_csma, 5);
}

TEST(ConfigFile, LoadRefusesValuesThatDoNotFitKeepsSignsAndCountsMalformedValues)
{
    struct Row {
        const char *name;
        const char *file;
        int failed;
        const char *first;  // section and name of the first key that failed
        std::function<void(const PROTOCOL_CONFIG_T &)> check;
    };
    const PROTOCOL_CONFIG_T base = sample_config();
    const Row rows[] = {
        // A value that does not fit its field is malformed: cutting it would
        // load another number than the file says.
        {"a value too wide for its field fails, not cut",
         "[Phy]\npreamble_length=300\nbaud_rate=70000\n", 2, "Phy baud_rate",
         [&](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.preamble_length, base.preamble_length);
             EXPECT_EQ(c.baud_rate, base.baud_rate);
         }},
        {"signed fields keep their sign",
         "[Phy]\nrssi_threshold=-120\n[Mac]\nbackoff_period_min=-32768\nbeacon_length_correction=-"
         "1\n",
         0, "",
         [](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.rssi_threshold, -120);
             EXPECT_EQ(c.backoff_period_min, -32768);
             EXPECT_EQ(c.beacon_length_correction, -1);
         }},
        {"a signed field past its width fails", "[Phy]\nrssi_threshold=-99999\n", 1,
         "Phy rssi_threshold",
         [&](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.rssi_threshold, base.rssi_threshold); }},
        {"a negative number for an unsigned key fails",
         "[Mac]\nunit_short_address=-1\nrfcn0_freq=-2\n", 2, "Mac unit_short_address",
         [&](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.unit_short_address, base.unit_short_address);
             EXPECT_EQ(c.rfcn0_freq, base.rfcn0_freq);
         }},
        {"a 32-bit field past 32 bits fails", "[Phy]\ntrx5590_xtal=4294967296\n", 1,
         "Phy trx5590_xtal",
         [&](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.trx5590_xtal, base.trx5590_xtal); }},
        {"short hex keys take values that fit, with any number of digits",
         "[Phy]\nsync_word=0x0123456\npreamble_byte=0x0ab\n[Mac]\nhopping_code=0x7\n", 0, "",
         [](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.sync_word, 0x123456u);
             EXPECT_EQ(c.preamble_byte, 0xAB);
             EXPECT_EQ(c.hopping_code, 7);
         }},
        {"short hex keys past their width fail",
         "[Phy]\npreamble_byte=0x1ff\nsync_word=0x1234567\n", 2, "Phy preamble_byte",
         [&](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.preamble_byte, base.preamble_byte);
             EXPECT_EQ(c.sync_word, base.sync_word);
         }},
        {"register 11 lives under R0b, not R11", "[RxRegs]\nR11=0x0000002b\n", 0, "",
         [&](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.rx_regs[8], base.rx_regs[8]); }},
        {"register words take upper-case digits and leading zeros",
         "[RxRegs]\nR0b=0xABC\n[TxRegs]\nR02=0x0000000023456789\n", 0, "",
         [](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.rx_regs[8], 0xABCu);
             EXPECT_EQ(c.tx_regs[1], 0x23456789u);
         }},
        {"a register word wider than 32 bits fails, not cut",
         "[RxRegs]\nR04=0x1ffffffff4\n[TxRegs]\nR02=0x123456789\n", 2, "RxRegs R04",
         [&](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.rx_regs[4], base.rx_regs[4]);
             EXPECT_EQ(c.tx_regs[1], base.tx_regs[1]);
         }},
        {"a sign or a blank after the prefix is no hex word",
         "[RxRegs]\nR00=0x-1\nR01=0x+1f\nR02=0x 1f\n[Phy]\npreamble_byte=0x-5\n"
         "sync_word=0x-5\n[Mac]\nhopping_code=0x+7\n",
         6, "RxRegs R00",
         [&](const PROTOCOL_CONFIG_T &c) {
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(c.rx_regs[i], base.rx_regs[i]);
             EXPECT_EQ(c.preamble_byte, base.preamble_byte);
             EXPECT_EQ(c.sync_word, base.sync_word);
             EXPECT_EQ(c.hopping_code, base.hopping_code);
         }},
        {"a second prefix is no number", "[RxRegs]\nR03=0x0x1f\n", 1, "RxRegs R03",
         [&](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.rx_regs[3], base.rx_regs[3]); }},
        {"a register without its prefix fails and later keys still apply",
         "[RxRegs]\nR01=12345678\nR02=0x5\n[Mac]\nmax_payload=99\n", 1, "RxRegs R01",
         [&](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.rx_regs[1], base.rx_regs[1]);
             EXPECT_EQ(c.rx_regs[2], 5u);
             EXPECT_EQ(c.max_payload, 99);
         }},
        {"an upper-case X, a prefix without digits, a word for a number",
         "[TxRegs]\nR00=0X10\n[Phy]\nsync_word=0x\n[Mac]\nmax_retries=three\n", 3, "TxRegs R00",
         [&](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.tx_regs[0], base.tx_regs[0]);
             EXPECT_EQ(c.sync_word, base.sync_word);
             EXPECT_EQ(c.max_retries, base.max_retries);
         }},
        {"names match in any case, blanks around a value are no text",
         "[phy]\nBAUD_RATE= 9600 \n[MAC]\nEnab_Hopping=0\n", 0, "",
         [](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.baud_rate, 9600);
             EXPECT_EQ(c.enab_hopping, 0);
         }},
        {"text after a number fails the key",
         "[Phy]\ntrx5590_xtal=12x\nbaud_rate=9600 baud\n[Mac]\nenab_hopping=0 (off)\n", 3,
         "Phy trx5590_xtal",
         [&](const PROTOCOL_CONFIG_T &c) {
             EXPECT_EQ(c.trx5590_xtal, base.trx5590_xtal);
             EXPECT_EQ(c.baud_rate, base.baud_rate);
             EXPECT_EQ(c.enab_hopping, base.enab_hopping);
         }},
        {"an empty value is present and malformed", "[Phy]\ntrx5590_rdiv=\n", 1, "Phy trx5590_rdiv",
         [&](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.trx5590_rdiv, base.trx5590_rdiv); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const std::string path = dir.path("c.ini");
        write_file(path, r.file);
        PROTOCOL_CONFIG_T c = base;
        std::string name = "before";
        ConfigKey first{"none", "none", {}};
        EXPECT_EQ(load_config_file(path, c, name, &first), r.failed);
        EXPECT_EQ(r.failed ? first.section + " " + first.name : std::string(), r.first);
        EXPECT_EQ(name, kMissingConfigName);
        r.check(c);
    }
}

TEST(ConfigFile, AFailedKeySaysWhyWhenItsValueDoesNotFit)
{
    TempDir dir;
    const std::string path = dir.path("c.ini");
    const struct {
        const char *file;
        const char *problem;
    } rows[] = {
        {"[Phy]\npreamble_byte=0x1ff\n", "0x1ff does not fit the field (0x0 to 0xff)"},
        {"[Mac]\nunit_short_address=300\n", "300 does not fit the field (0 to 255)"},
        {"[Phy]\nrssi_threshold=-99999\n", "-99999 does not fit the field (-32768 to 32767)"},
        {"[Phy]\ntrx5590_xtal=12x\n", ""},  // no number at all: nothing to compare
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        write_file(path, r.file);
        PROTOCOL_CONFIG_T c{};
        std::string name;
        ConfigKey first;
        EXPECT_EQ(load_config_file(path, c, name, &first), 1);
        EXPECT_EQ(first.problem, r.problem);
    }
}

TEST(ConfigFile, LoadListsTheMissingKeysInReadingOrder)
{
    TempDir dir;
    const std::string path = dir.path("c.ini");
    std::string text = kSampleFile;
    for (const char *gone : {"R09=0xa0b0c777\n", "baud_rate=38400\n", "hopping_code=0x7f\n"})
        text.erase(text.find(gone), std::string(gone).size());
    write_file(path, text);
    PROTOCOL_CONFIG_T c{};
    std::string name;
    std::vector<ConfigKey> missing;
    EXPECT_EQ(load_config_file(path, c, name, nullptr, &missing), 0);
    std::vector<std::string> names;
    for (const ConfigKey &k : missing)
        names.push_back(k.section + " " + k.name);
    EXPECT_EQ(names, (std::vector<std::string>{"RxRegs R09", "Phy baud_rate", "Mac hopping_code"}));
    EXPECT_EQ(c.baud_rate, 0);  // kept
}

TEST(ConfigFile, TheDialogsRangesAreCheckedForTheKeysTheFileBrought)
{
    PROTOCOL_CONFIG_T c = sample_config();
    c.backoff_period_min = 50;
    c.beacon_length_correction = 12;
    EXPECT_FALSE(first_refused_by_dialog(c, {}));

    struct Row {
        const char *name;
        std::function<void(PROTOCOL_CONFIG_T &)> change;
        const char *key;  // empty: accepted
        const char *problem;
    };
    const Row rows[] = {
        {"below the range", [](PROTOCOL_CONFIG_T &x) { x.trx_turnaround = 5; }, "trx_turnaround",
         "5 is outside what OK accepts (an integer between 10 and 255)"},
        {"a signed field", [](PROTOCOL_CONFIG_T &x) { x.rssi_threshold = 5; }, "rssi_threshold",
         "5 is outside what OK accepts (an integer between -120 and 0)"},
        {"an address above Max Address",
         [](PROTOCOL_CONFIG_T &x) {
             x.max_address_value = 8;
             x.unit_short_address = 10;
         },
         "unit_short_address", "10 is outside what OK accepts (an integer between 0 and 8)"},
        {"the first in reading order",
         [](PROTOCOL_CONFIG_T &x) {
             x.hopping_code = 200;
             x.trx5590_rdiv = 0;
         },
         "trx5590_rdiv", "0 is outside what OK accepts (an integer between 1 and 7)"},
        {"a crystal OK would read as negative",
         [](PROTOCOL_CONFIG_T &x) { x.trx5590_xtal = 3000000000u; }, "trx5590_xtal",
         "3000000000 is outside what OK accepts (an integer between 0 and 2147483647)"},
        {"flags hold any value", [](PROTOCOL_CONFIG_T &x) { x.use_csma = 5; }, "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        PROTOCOL_CONFIG_T x = c;
        r.change(x);
        const std::optional<ConfigKey> refused = first_refused_by_dialog(x, {});
        if (!*r.key) {
            EXPECT_FALSE(refused);
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->name, r.key);
        EXPECT_EQ(refused->problem, r.problem);
        // A key the file did not bring keeps what the record held: not the
        // load's to refuse.
        EXPECT_NE(first_refused_by_dialog(x, {{refused->section, refused->name, {}}})
                      .value_or(ConfigKey{})
                      .name,
                  r.key);
    }
}

// Saving the record again and comparing it with the sample text checks every saved key at once: a
// missing file may change the name but no field.
TEST(ConfigFile, MissingFileSucceedsAndOnlyRenames)
{
    TempDir dir;
    PROTOCOL_CONFIG_T c = sample_config();
    std::string name = "kept?";
    EXPECT_EQ(load_config_file(dir.path("absent.ini"), c, name), 0);
    EXPECT_EQ(name, "No Config Loaded");
    ASSERT_TRUE(save_config_file(dir.path("again.ini"), c, "Bench unit 6"));
    EXPECT_EQ(read_file(dir.path("again.ini")), kSampleFile);
}

TEST(ConfigFile, LongNameLoadsAsItsFirst1023Characters)
{
    TempDir dir;
    const std::string path = dir.path("c.ini");
    // The cut at 1023 falls among the b's, leaving 1000 a's and 23 b's, so a limit that is off by
    // one changes the result.
    const std::string long_name = std::string(1000, 'a') + std::string(100, 'b');
    ASSERT_TRUE(save_config_file(path, PROTOCOL_CONFIG_T{}, long_name));
    PROTOCOL_CONFIG_T c{};
    std::string name;
    EXPECT_EQ(load_config_file(path, c, name), 0);
    EXPECT_EQ(name, long_name.substr(0, 1023));
}

// A key already in the file is replaced in its place, and an unknown key such as owner stays where
// it was, as do comments and unknown sections. The remaining keys are added, which loading into a
// zeroed record confirms.
TEST(ConfigFile, SavingOverAFileKeepsItsOtherLines)
{
    TempDir dir;
    const std::string path = dir.path("c.ini");
    write_file(path, "; bench notes\n[Mac]\nmax_payload=1\nowner=lab 2\n[Extra]\nx=1\n");
    ASSERT_TRUE(save_config_file(path, sample_config(), "n"));
    const std::string text = read_file(path);
    // rfind with position 0 can only match at the very start, so this is a test for the beginning
    // of the text.
    EXPECT_EQ(text.rfind("; bench notes\n[Mac]\nmax_payload=240\nowner=lab 2\n", 0), 0u) << text;
    EXPECT_NE(text.find("[Extra]\nx=1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("max_payload=1\n"), std::string::npos);
    PROTOCOL_CONFIG_T c{};
    std::string name;
    EXPECT_EQ(load_config_file(path, c, name), 0);
    EXPECT_EQ(c.max_payload, 240);
    EXPECT_EQ(c.beacon_length_correction, -12);
}

// Refused saves must leave an existing file byte for byte as it was, and a refused load must leave
// both the record and the name alone.
TEST(ConfigFile, FailuresToWriteOrReadAreReportedAndChangeNothing)
{
    TempDir dir;
    // No such folder: nothing can be written.
    EXPECT_FALSE(save_config_file(dir.path("no/such/dir.ini"), sample_config(), "n"));
    // A name with a line break would read back as another file.
    const std::string path = dir.path("c.ini");
    write_file(path, "[Config]\nConfigName=old\n");
    EXPECT_FALSE(save_config_file(path, sample_config(), "two\nlines"));
    EXPECT_EQ(read_file(path), "[Config]\nConfigName=old\n");

    // A file that exists but cannot be read is not a missing file.
    PROTOCOL_CONFIG_T c = sample_config();
    std::string name = "kept";
    // A folder stands in for the unreadable file, since it exists under that name but has no text
    // to read.
    const std::string folder = dir.path("folder.ini");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(load_config_file(folder, c, name), kConfigFileUnreadable);
    // Here the name stays, whereas a missing file replaces it; a caller can go on with the
    // configuration it had.
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(c.max_payload, sample_config().max_payload);
}

}  // namespace
