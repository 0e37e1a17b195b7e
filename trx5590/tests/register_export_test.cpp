/*
 * Checks the three export formats (C header, JSON and CSV) against one register image and the two
 * typed values in UiValues, then reads the JSON back. The texts are compared with known settings
 * of the start-up image, with settings that have no value, and with damaged input. JSON is parsed
 * before it is compared, so its layout is free, while header and CSV lines must match to the
 * character.
 */
#include <trx5590/register_export.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace trx5590;
using nlohmann::json;

namespace {

// Desired deviation in Hz, then data rate in bit/s. Both differ from what the registers reach,
// 49950 Hz and 19200 bit/s, so an export that mixed up typed and real values would fail.
const UiValues kStartUi{50000.0, 19000.0};

// The words of a JSON text, in order.
std::vector<std::string> jsonWords(const std::string &text)
{
    std::vector<std::string> words;
    // Malformed text or a missing "registers" key throws, which gtest reports as a failure of the
    // calling test.
    const json doc = json::parse(text);
    for (const auto &w : doc.at("registers"))
        words.push_back(w.get<std::string>());
    return words;
}

TEST(RegisterExport, EveryFormatCarriesTheWordsInRegisterOrder)
{
    RegisterImage img;
    // The low four bits of a word are the register's own number, whatever is passed in: register 2
    // turns ...678 into ...672, and register 13 turns the last f into d.
    img.setRegister(2, 0x12345678);
    img.setRegister(13, 0xFFFFFFFF);

    const std::vector<std::string> words = jsonWords(registerJson(img, kStartUi));
    ASSERT_EQ(words.size(), 14u);
    const std::string header = registerHeader(img, kStartUi, "test 1.0");
    const std::string csv = registerCsv(img, kStartUi);
    // Cuts the CSV at its column line. If that line were missing, find would give npos and substr
    // would throw.
    const std::string table = csv.substr(csv.find("register,word\n"));
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(words[size_t(n)], img.formatRegister(n));
        EXPECT_NE(header.find("#define TRX5590_R" + std::to_string(n) + " " +
                              img.formatRegister(n) + "u\n"),
                  std::string::npos);
        // The line break in front keeps "3," from matching inside "13,"; in the header text the
        // space after the number does the same for R1 and R10.
        EXPECT_NE(table.find("\n" + std::to_string(n) + "," + img.formatRegister(n) + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(words[2], "0x12345672");
    EXPECT_EQ(words[13], "0xfffffffd");
    // "#" lines first, then 1 header line and 14 register lines.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 15);
    // What is left in front of the table is the notes, and each of those lines must start with "#
    // " so that a CSV reader can skip it.
    std::istringstream notes(csv.substr(0, csv.size() - table.size()));
    for (std::string line; std::getline(notes, line);)
        EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
    EXPECT_NE(header.find("written by test 1.0."), std::string::npos);
    EXPECT_NE(header.find("static const uint32_t trx5590_registers[14] = {\n    TRX5590_R0,\n"),
              std::string::npos);
}

TEST(RegisterExport, SettingsOfTheStartUpImage)
{
    const RegisterImage img;
    const json s = json::parse(registerJson(img, kStartUi)).at("settings");
    EXPECT_EQ(s.at("crystal_hz"), 11059200);
    // 868299950 is 78 whole PFDs of 11059200 Hz, plus 16244 fraction steps of 337.5 Hz, plus the
    // 200 kHz receive offset. A change to channelHz shows up here.
    EXPECT_EQ(s.at("channel_hz"), 868299950);
    EXPECT_EQ(s.at("mode"), "rx");
    EXPECT_EQ(s.at("pfd_hz"), 11059200);
    EXPECT_EQ(s.at("modulation"), "FSK");
    // The real deviation, 74 steps of 675 Hz; the typed 50000 is exported under its own key
    // further down.
    EXPECT_EQ(s.at("deviation_hz"), 49950);
    EXPECT_EQ(s.at("data_rate_bps"), 19000);
    EXPECT_EQ(s.at("rx_clock_hz"), 19200);
    EXPECT_DOUBLE_EQ(s.at("demod_bandwidth_hz").get<double>(), 15469.86);
    EXPECT_EQ(s.at("if_bandwidth_hz"), 150000);
    EXPECT_DOUBLE_EQ(s.at("pa_level_dbm").get<double>(), 5.6);
    // FSK has no low level, so the key is present but null.
    EXPECT_TRUE(s.at("pa_level_low_dbm").is_null());
    // Every input that shaped the words, also those of the dialogs.
    EXPECT_EQ(s.at("rset_ohms"), 3600);
    EXPECT_DOUBLE_EQ(s.at("charge_pump_ma").get<double>(), 1.444);
    EXPECT_EQ(s.at("vco_adjust"), "880-950");
    EXPECT_DOUBLE_EQ(s.at("vco_bias_ma").get<double>(), 3.5);
    EXPECT_EQ(s.at("lna_bias"), "800µA");
    EXPECT_EQ(s.at("mixer_linearity"), "Default");
    EXPECT_EQ(s.at("pa_bias"), "9µA");
    EXPECT_EQ(s.at("demod_type"), "Correlator/demodulator");
    EXPECT_EQ(s.at("desired_deviation_hz"), 50000);
    EXPECT_TRUE(s.at("settings_file").is_null());
    EXPECT_EQ(s.at("muxout"), "Digital lock detect");
    EXPECT_EQ(s.at("clock_out"), "OFF");
    EXPECT_EQ(s.at("pll"), true);
    EXPECT_EQ(s.at("tx_data_invert"), false);
    EXPECT_EQ(s.at("discriminator_bw"), 55);
    EXPECT_EQ(s.at("demod_lock_mode"), "Serial port control - free running");
    EXPECT_EQ(s.at("afc"), false);
    // The settings file is null when kStartUi is passed alone; ExportInputs adds the path to the
    // same values.
    EXPECT_EQ(json::parse(registerJson(img, ExportInputs(kStartUi, "/tmp/a.ini")))
                  .at("settings")
                  .at("settings_file"),
              "/tmp/a.ini");

    // The lines are matched with their padding, so renaming a label or changing the column width
    // breaks this list as well.
    const std::string header = registerHeader(img, kStartUi, "");
    for (const char *line :
         {" *   Crystal frequency      11.05920 MHz\n",
          " *   RF channel frequency   868.29995 MHz\n",
          " *   Mode                   Rx\n",
          " *   PFD frequency          11.05920 MHz\n",
          " *   Deviation              49.950 kHz\n",
          " *   Data rate              19 kbps\n",
          " *   Demod bandwidth        15.470 kHz\n",
          " *   IF bandwidth           150 kHz\n",
          " *   PA level               5.60 dBm\n",
          " *   Rset                   3600 ohms\n",
          " *   Charge pump current    1.444 mA\n",
          " *   VCO adjust             880-950 MHz\n",
          " *   VCO bias               3.5 mA\n",
          " *   LNA bias               800µA\n",
          " *   Mixer linearity        Default\n",
          " *   PA bias                9µA\n",
          " *   Desired deviation      50 kHz\n",
          " *   Demod type             Correlator/demodulator\n",
          " *   Settings file          none\n",
          " *   MUXOUT                 Digital lock detect\n",
          " *   Mute PA until lock     On\n",
          " *   Discriminator BW       55\n",
          " *   Demod lock             Serial port control - free running, 0 bits delay\n",
          " *   AFC                    Off\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(header.find(line), std::string::npos);
    }
    // The CSV carries the same lines.
    const std::string csv = registerCsv(img, ExportInputs(kStartUi, "/tmp/a.ini"));
    for (const char *line : {"# Rset: 3600 ohms\n", "# Desired deviation: 50 kHz\n",
                             "# Demod type: Correlator/demodulator\n",
                             "# Settings file: /tmp/a.ini\n", "# Data rate: 19 kbps\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(csv.find(line), std::string::npos) << csv;
    }
    // A file name cannot end the header's comment or break a line.
    const std::string odd = registerHeader(img, ExportInputs(kStartUi, "/tmp/a*/b\nc.ini"), "");
    EXPECT_NE(odd.find(" *   Settings file          /tmp/a* /b c.ini\n"), std::string::npos) << odd;
    EXPECT_EQ(header.rfind("/* TRX5590 register words.\n", 0), 0u);
}

// What the window shows as "n/a" is null in JSON; a zero divider (an "inf"
// text in the window) is null too, so the JSON stays valid.
TEST(RegisterExport, ValuesTheWindowCannotShowAreNull)
{
    // OOK reverses the power levels of the start-up image: the normal level is null and the low
    // one is a number, as in settingsView.
    RegisterImage ook;
    ook.setModScheme(kOok);
    const json s = json::parse(registerJson(ook, kStartUi)).at("settings");
    EXPECT_EQ(s.at("modulation"), "OOK");
    EXPECT_TRUE(s.at("deviation_hz").is_null());
    EXPECT_TRUE(s.at("pa_level_dbm").is_null());
    EXPECT_TRUE(s.at("pa_level_low_dbm").is_number());
    EXPECT_TRUE(s.at("afc").is_null());  // FSK and GFSK only
    const std::string header = registerHeader(ook, kStartUi, "");
    EXPECT_NE(header.find(" *   Deviation              n/a\n"), std::string::npos);
    EXPECT_NE(header.find(" *   PA level               n/a\n"), std::string::npos);
    EXPECT_NE(header.find(" *   PA low level "), std::string::npos);

    RegisterImage broken;
    // JSON has no way to write infinity. The channel is computed from the PFD, so it becomes null
    // along with it.
    broken.setRDivider(0);        // PFD infinite
    broken.setIfBandwidth(3);     // not used
    // The whole register is replaced, which also clears the bit that enables the PA; that is why
    // the level is null although the scheme is not OOK. A scheme without a name is written as its
    // number and not left out.
    broken.setRegister(2, 0x80);  // modulation code 2 has no name; PA off
    const json b = json::parse(registerJson(broken, kStartUi)).at("settings");
    EXPECT_TRUE(b.at("pfd_hz").is_null());
    EXPECT_TRUE(b.at("channel_hz").is_null());
    EXPECT_TRUE(b.at("if_bandwidth_hz").is_null());
    EXPECT_TRUE(b.at("pa_level_dbm").is_null());
    EXPECT_EQ(b.at("modulation"), "code 2");
    EXPECT_NE(registerHeader(broken, kStartUi, "").find("Modulation scheme      code 2\n"),
              std::string::npos);
}

// The extension of a format decides; any other name takes the filter chosen.
TEST(RegisterExport, FormatFromTheFileNameOrTheChosenFilter)
{
    // Filters 0, 1 and 2 mean header, JSON and CSV, and 3, past the end, falls back to header.
    // Extensions match in any letter case, and the one in "/tmp/dir.json/regs" belongs to a folder
    // and must not count.
    const struct {
        const char *path;
        size_t filter;
        ExportFormat format;
    } rows[] = {
        {"/tmp/regs.h", 1, ExportFormat::Header},
        {"/tmp/regs.JSON", 0, ExportFormat::Json},
        {"regs.json", 2, ExportFormat::Json},
        {"/tmp/regs.Csv", 0, ExportFormat::Csv},
        {"/tmp/regs", 0, ExportFormat::Header},
        {"/tmp/regs", 2, ExportFormat::Csv},
        {"/tmp/regs.txt", 1, ExportFormat::Json},
        {"/tmp/regs.txt", 3, ExportFormat::Header},
        {"/tmp/dir.json/regs", 0, ExportFormat::Header},
        {"/tmp/regs.txt", 2, ExportFormat::Csv},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.path << " " << row.filter);
        EXPECT_EQ(exportFormatForPath(row.path, exportFormatForFilter(row.filter)), row.format);
    }
}

// The JSON export reads back into the words, the crystal, the resistor and
// the two typed fields; a bad one is refused naming it and applies nothing.
TEST(RegisterExport, JsonReadsBack)
{
    // Crystal, resistor, two registers and both typed values are moved away from their start-up
    // settings, so a field that the reader skipped would show.
    RegisterImage img;
    img.xtalHz = 12000000.0;
    img.RsetOhms = 4700.0;
    img.setRegister(3, 0x00A1B2C3);
    img.setRegister(12, 0xDEADBEEF);
    const UiValues ui{38500.0, 4800.0};
    RegisterImage back;
    UiValues backUi;
    ASSERT_TRUE(loadRegisterJson(registerJson(img, ui), back, backUi));
    EXPECT_EQ(back.current, img.current);
    // Loading changes the current words but leaves the written ones at start-up, so the loaded
    // words still differ from those recorded as written.
    EXPECT_EQ(back.written, kStartupWords);
    EXPECT_EQ(back.xtalHz, 12000000.0);
    EXPECT_EQ(back.RsetOhms, 4700.0);
    EXPECT_EQ(backUi.desiredDeviationHz, 38500.0);
    EXPECT_EQ(backUi.dataRateBps, 4800.0);

    json good = json::parse(registerJson(img, ui));
    // Each row damages one spot in a good export and gives the key and message that must come
    // back. A null function marks the row whose text is not JSON at all; there is no key to name
    // there, so it is empty.
    const struct {
        const char *name;
        std::function<void(json &)> spoil;
        std::string key, reason;
    } rows[] = {
        {"not JSON", nullptr, "", "The file is not JSON as trxregs and Synthdesk export it."},
        {"13 words", [](json &d) { d["registers"].erase(13); }, "registers",
         "registers is not a list of 14 register words."},
        {"a bad word", [](json &d) { d["registers"][4] = "0X00000004"; }, "registers[4]",
         "registers[4]=\"0X00000004\" is not \"0x\" followed by a 32-bit hexadecimal number."},
        {"a number word", [](json &d) { d["registers"][0] = 7; }, "registers[0]",
         "registers[0]=7 is not \"0x\" followed by a 32-bit hexadecimal number."},
        {"crystal 0", [](json &d) { d["settings"]["crystal_hz"] = 0; }, "crystal_hz",
         "crystal_hz=0 is not a crystal frequency: it must be above 0 and at most 40 MHz."},
        {"resistor text", [](json &d) { d["settings"]["rset_ohms"] = "3600"; }, "rset_ohms",
         "rset_ohms=\"3600\" is not a number."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = "{ not json";
        if (r.spoil) {
            // A fresh copy for each row, otherwise the damage of earlier rows would add up and the
            // wrong key could be reported.
            json doc = good;
            r.spoil(doc);
            text = doc.dump();
        }
        // These start from values that differ from the good export, 11059200 against 12000000 Hz
        // and 19000 against 4800 bit/s. A reader that applied fields before it had checked them
        // all would therefore be caught, above all in the resistor rows, where the words and the
        // crystal are still good.
        RegisterImage kept;
        UiValues keptUi{50000.0, 19000.0};
        SettingsLoadFailure failure;
        EXPECT_FALSE(loadRegisterJson(text, kept, keptUi, &failure));
        EXPECT_EQ(failure.key, r.key);
        EXPECT_EQ(failure.reason, r.reason);
        EXPECT_EQ(kept.current, kStartupWords);
        EXPECT_EQ(kept.xtalHz, 11059200.0);
        EXPECT_EQ(keptUi.dataRateBps, 19000.0);
    }
}

}  // namespace
