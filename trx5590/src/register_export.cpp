/*
 * Writes the register image as a C header, JSON or CSV, with the format picked from the file name.
 * The header and JSON add the physical settings behind the words, while CSV holds the words alone.
 * settingsView decides which settings apply to the current scheme and PA state, so an export
 * agrees with the window. One that does not apply is shown as "n/a" or left out in the header and
 * becomes null in JSON.
 */
#include <trx5590/register_export.h>

#include <trx5590/modulation.h>
#include <trx5590/settings_view.h>

#include <platform/profile.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace trx5590 {

namespace {

using platform::format_value;

// Indexed by the IF bandwidth code. Code 3 has no entry, so physicalSettings must compare with the
// size before it indexes.
constexpr std::array<double, 3> kIfBandwidthHz = {100000.0, 150000.0, 200000.0};

// Codes 2, 5 and 6 have no list text; a word typed into R2 can still hold one.
std::string schemeName(uint32_t code)
{
    const std::string_view text = kModSchemeTexts[code];
    return text.empty() ? format_value("code %u", static_cast<unsigned>(code)) : std::string(text);
}

std::string word(const RegisterImage &img, int n)
{
    return format_value("0x%08x", static_cast<unsigned>(img.getRegister(n)));
}

// Rounded to the given decimals, so that JSON shows 12.35 and not the
// binary neighbour of 0.45 x 63 - 16; null when not finite.
nlohmann::ordered_json number(double value, int decimals)
{
    // JSON has no notation for infinity or NaN, which a zero divider in the image can produce.
    if (!std::isfinite(value))
        return nullptr;
    // With 3 decimals, 9600.0004 is scaled to 9600000.4, rounded to 9600000 and divided back to
    // 9600.
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    // Whole numbers as integers: 11059200 rather than 11059200.0.
    if (std::fabs(rounded) < 9.0e15 && rounded == std::trunc(rounded))
        return static_cast<int64_t>(rounded);
    // Reached by fractions and by whole numbers of 9.0e15 or more. Below that limit, which lies
    // under 2^53, the conversion to int64_t is exact.
    return rounded;
}

// An unset setting becomes null rather than vanishing, so the JSON document has the same keys for
// every image.
nlohmann::ordered_json number(const std::optional<double> &value, int decimals)
{
    if (!value)
        return nullptr;
    return number(*value, decimals);
}

}  // namespace

PhysicalSettings physicalSettings(const RegisterImage &img, const UiValues &ui)
{
    const SettingsView view = settingsView(img);
    const uint32_t scheme = img.getModScheme();
    PhysicalSettings s;
    s.crystalHz = img.xtalHz;
    s.channelHz = channelHz(img);
    s.rxMode = img.getRxMode() != 0;
    s.pfdHz = img.pfdHz();
    s.modulation = schemeName(scheme);
    // Code 44 at a PFD of 3.6864 MHz gives 44 x 225 = 9900 Hz. For ASK and OOK the deviation stays
    // unset.
    if (view.desiredDeviationEnabled)
        s.deviationHz = img.getTxDeviation() * (s.pfdHz / 16384.0);
    s.dataRateBps = ui.dataRateBps;
    // The inverse of the divider choice in setDataRate: 11059200 / (36 x 32) = 9600. A zero
    // divider goes through quotient and ends as null in JSON.
    s.rxClockHz = quotient(img.demodClockHz(), img.getCdrClkDivide() * 32.0);
    s.demodBandwidthHz = postDemodBandwidthHz(img);
    if (const uint32_t ifBw = img.getIfBandwidth(); ifBw < kIfBandwidthHz.size())
        s.ifBandwidthHz = kIfBandwidthHz[ifBw];
    // The levels are copied only while the view enables them, so a code left in the register while
    // the PA is off is not reported as output power.
    if (view.highLevel.enabled)
        s.paLevelDbm = paLevelDbm(img.getPaLevel());
    if (view.lowLevel.enabled)
        s.paLevelLowDbm = paLevelDbm(img.getPaLevelLow());
    return s;
}

std::string registerHeader(const RegisterImage &img, const UiValues &ui, std::string_view generator)
{
    const SettingsView view = settingsView(img);
    // Pads the name to 22 characters so that the values line up in a column.
    const auto line = [](std::string_view name, const std::string &value) {
        return format_value(" *   %-22s %s\n", std::string(name).c_str(), value.c_str());
    };
    std::string out = "/* TRX5590 register words";
    if (!generator.empty())
        out += ", written by " + std::string(generator);
    out += ".\n *\n";
    out += line("Crystal frequency", view.crystal + " MHz");
    out += line("RF channel frequency", view.channel + " MHz");
    out += line("Mode", view.rxMode ? "Rx" : "Tx");
    out += line("PFD frequency", view.pfd + " MHz");
    out += line("Modulation scheme", schemeName(img.getModScheme()));
    out += line("Deviation",
                view.desiredDeviationEnabled ? view.actualDeviation + " kHz" : std::string("n/a"));
    out += line("Data rate", uiFieldText(ui.dataRateBps) + " kbps");
    out += line("Rx clock", view.rxClk + " kHz");
    out += line("Demod bandwidth", view.demodBw + " kHz");
    out += line("IF bandwidth", std::string(kIfBandwidthTexts[img.getIfBandwidth()]));
    out += line("PA level", view.highLevel.text);
    // Unlike the main level, which prints "n/a" when it does not apply, this line is dropped
    // altogether.
    if (view.lowLevel.enabled)
        out += line("PA low level", view.lowLevel.text);
    out += " */\n"
           "#ifndef TRX5590_REGISTERS_H\n"
           "#define TRX5590_REGISTERS_H\n"
           "\n"
           "#include <stdint.h>\n"
           "\n";
    // The "u" suffix makes the constant unsigned, matching the uint32_t array that refers to it.
    for (int n = 0; n < kRegisterCount; ++n)
        out += format_value("#define TRX5590_R%d %su\n", n, word(img, n).c_str());
    out += "\nstatic const uint32_t trx5590_registers[14] = {\n";
    // Entries run in register order, so an array index is the register number; the last entry
    // takes no comma.
    for (int n = 0; n < kRegisterCount; ++n)
        out += format_value("    TRX5590_R%d%s\n", n, n + 1 < kRegisterCount ? "," : "");
    out += "};\n"
           "\n"
           "#endif\n";
    return out;
}

std::string registerJson(const RegisterImage &img, const UiValues &ui)
{
    const PhysicalSettings s = physicalSettings(img, ui);
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (int n = 0; n < kRegisterCount; ++n)
        words.push_back(word(img, n));
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    nlohmann::ordered_json settings;
    settings["crystal_hz"] = number(s.crystalHz, 3);
    settings["channel_hz"] = number(s.channelHz, 3);
    settings["mode"] = s.rxMode ? "rx" : "tx";
    settings["pfd_hz"] = number(s.pfdHz, 3);
    settings["modulation"] = s.modulation;
    settings["deviation_hz"] = number(s.deviationHz, 3);
    settings["data_rate_bps"] = number(s.dataRateBps, 3);
    settings["rx_clock_hz"] = number(s.rxClockHz, 3);
    settings["demod_bandwidth_hz"] = number(s.demodBandwidthHz, 3);
    settings["if_bandwidth_hz"] = number(s.ifBandwidthHz, 3);
    settings["pa_level_dbm"] = number(s.paLevelDbm, 2);
    settings["pa_level_low_dbm"] = number(s.paLevelLowDbm, 2);
    nlohmann::ordered_json doc;
    doc["registers"] = std::move(words);
    doc["settings"] = std::move(settings);
    return doc.dump(2) + "\n";
}

std::string registerCsv(const RegisterImage &img)
{
    std::string out = "register,word\n";
    for (int n = 0; n < kRegisterCount; ++n)
        out += format_value("%d,%s\n", n, word(img, n).c_str());
    return out;
}

std::string exportText(ExportFormat format, const RegisterImage &img, const UiValues &ui,
                       std::string_view generator)
{
    switch (format) {
    case ExportFormat::Json: return registerJson(img, ui);
    case ExportFormat::Csv: return registerCsv(img);
    // Leaves the switch for the header return below, which also serves a value outside the
    // enumeration.
    case ExportFormat::Header: break;
    }
    return registerHeader(img, ui, generator);
}

ExportFormat exportFormatForPath(std::string_view path)
{
    // The directory part is removed first, so that a dot in it is not taken for an extension:
    // "out.json/regs" is a header.
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return ExportFormat::Header;
    std::string ext(name.substr(dot + 1));
    // Only A to Z are lowered, independent of the locale; "regs.JSON" and "regs.json" both select
    // JSON.
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (ext == "json")
        return ExportFormat::Json;
    if (ext == "csv")
        return ExportFormat::Csv;
    return ExportFormat::Header;
}

}  // namespace trx5590
