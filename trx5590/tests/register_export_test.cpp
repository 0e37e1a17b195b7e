#include <trx5590/register_export.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace trx5590;
using nlohmann::json;

namespace {

const UiValues kStartUi{50000.0, 19000.0};

// The words of a JSON text, in order.
std::vector<std::string> jsonWords(const std::string &text)
{
    std::vector<std::string> words;
    const json doc = json::parse(text);
    for (const auto &w : doc.at("registers"))
        words.push_back(w.get<std::string>());
    return words;
}

TEST(RegisterExport, EveryFormatCarriesTheWordsInRegisterOrder)
{
    RegisterImage img;
    img.setRegister(2, 0x12345678);
    img.setRegister(13, 0xFFFFFFFF);

    const std::vector<std::string> words = jsonWords(registerJson(img, kStartUi));
    ASSERT_EQ(words.size(), 14u);
    const std::string header = registerHeader(img, kStartUi, "test 1.0");
    const std::string csv = registerCsv(img);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "register,word");
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(words[size_t(n)], img.formatRegister(n));
        EXPECT_NE(header.find("#define TRX5590_R" + std::to_string(n) + " " +
                              img.formatRegister(n) + "u\n"),
                  std::string::npos);
        EXPECT_NE(csv.find("\n" + std::to_string(n) + "," + img.formatRegister(n) + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(words[2], "0x12345672");
    EXPECT_EQ(words[13], "0xfffffffd");
    // 1 header line and 14 register lines, nothing else.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 15);
    EXPECT_NE(header.find("written by test 1.0."), std::string::npos);
    EXPECT_NE(header.find("static const uint32_t trx5590_registers[14] = {\n    TRX5590_R0,\n"),
              std::string::npos);
}

TEST(RegisterExport, SettingsOfTheStartUpImage)
{
    const RegisterImage img;
    const json s = json::parse(registerJson(img, kStartUi)).at("settings");
    EXPECT_EQ(s.at("crystal_hz"), 11059200);
    EXPECT_EQ(s.at("channel_hz"), 868299950);
    EXPECT_EQ(s.at("mode"), "rx");
    EXPECT_EQ(s.at("pfd_hz"), 11059200);
    EXPECT_EQ(s.at("modulation"), "FSK");
    EXPECT_EQ(s.at("deviation_hz"), 49950);
    EXPECT_EQ(s.at("data_rate_bps"), 19000);
    EXPECT_EQ(s.at("rx_clock_hz"), 19200);
    EXPECT_DOUBLE_EQ(s.at("demod_bandwidth_hz").get<double>(), 15469.86);
    EXPECT_EQ(s.at("if_bandwidth_hz"), 150000);
    EXPECT_DOUBLE_EQ(s.at("pa_level_dbm").get<double>(), 5.6);
    EXPECT_TRUE(s.at("pa_level_low_dbm").is_null());

    const std::string header = registerHeader(img, kStartUi, "");
    for (const char *line :
         {" *   Crystal frequency      11.05920 MHz\n",
          " *   RF channel frequency   868.29995 MHz\n", " *   Mode                   Rx\n",
          " *   PFD frequency          11.05920 MHz\n", " *   Deviation              49.950 kHz\n",
          " *   Data rate              19 kbps\n", " *   Demod bandwidth        15.470 kHz\n",
          " *   IF bandwidth           150 kHz\n", " *   PA level               5.60 dBm\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(header.find(line), std::string::npos);
    }
    EXPECT_EQ(header.rfind("/* TRX5590 register words.\n", 0), 0u);
}

// What the window shows as "n/a" is null in JSON; a zero divider (an "inf"
// text in the window) is null too, so the JSON stays valid.
TEST(RegisterExport, ValuesTheWindowCannotShowAreNull)
{
    RegisterImage ook;
    ook.setModScheme(kOok);
    const json s = json::parse(registerJson(ook, kStartUi)).at("settings");
    EXPECT_EQ(s.at("modulation"), "OOK");
    EXPECT_TRUE(s.at("deviation_hz").is_null());
    EXPECT_TRUE(s.at("pa_level_dbm").is_null());
    EXPECT_TRUE(s.at("pa_level_low_dbm").is_number());
    const std::string header = registerHeader(ook, kStartUi, "");
    EXPECT_NE(header.find(" *   Deviation              n/a\n"), std::string::npos);
    EXPECT_NE(header.find(" *   PA level               n/a\n"), std::string::npos);
    EXPECT_NE(header.find(" *   PA low level "), std::string::npos);

    RegisterImage broken;
    broken.setRDivider(0);        // PFD infinite
    broken.setIfBandwidth(3);     // not used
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

TEST(RegisterExport, FormatFromTheFileName)
{
    const struct {
        const char *path;
        ExportFormat format;
    } rows[] = {
        {"/tmp/regs.h", ExportFormat::Header},
        {"/tmp/regs.JSON", ExportFormat::Json},
        {"regs.json", ExportFormat::Json},
        {"/tmp/regs.Csv", ExportFormat::Csv},
        {"/tmp/regs", ExportFormat::Header},
        {"/tmp/regs.txt", ExportFormat::Header},
        {"/tmp/dir.json/regs", ExportFormat::Header},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(exportFormatForPath(row.path), row.format);
    }
}

}  // namespace
