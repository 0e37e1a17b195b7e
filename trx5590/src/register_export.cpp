/*
 * Turns a register image into a C header, a JSON document or a CSV table, and reads the JSON form
 * back. The exporters share physicalSettings, which decodes the register words into plain units;
 * the header and the CSV go on through settingLines, which pairs labels with display texts.
 * exportText picks the writer, and the two format choosers derive its format argument from a path
 * or a filter index. Loading takes the register words and four numbers that the words don't carry,
 * and changes the caller's objects only once the whole document has been accepted.
 */
#include <trx5590/register_export.h>

#include <trx5590/modulation.h>
#include <trx5590/settings_view.h>

#include <platform/value_text.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace trx5590 {

namespace {

using platform::format_value;

// A value on one line: a line break in a file name would start a new one.
std::string oneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// Indexed by the IF bandwidth code. Code 3 has no entry, so a reader must compare the code with
// size() first.
constexpr std::array<double, 3> kIfBandwidthHz = {100000.0, 150000.0, 200000.0};

// The item text of a code; "code n" for one without a text (modulation
// codes 2, 5 and 6, demodulator and LNA code 3), which a typed word can hold.
template <size_t N>
std::string itemName(const std::array<std::string_view, N> &texts, uint32_t code)
{
    // The bounds test comes before the lookup, so a code past the table's end and an empty entry
    // both take the "code n" path.
    const std::string_view text = code < N ? texts[code] : std::string_view();
    return text.empty() ? format_value("code %u", static_cast<unsigned>(code)) : std::string(text);
}

std::string onOff(bool on) { return on ? "On" : "Off"; }

// A value for a comment: "*/" would end it.
std::string commentSafe(std::string text)
{
    for (size_t at; (at = text.find("*/")) != std::string::npos;)
        text.replace(at, 2, "* /");
    return oneLine(std::move(text));
}

// Eight hex digits with leading zeros; the JSON loader accepts this form, so the two must change
// together.
std::string word(const RegisterImage &img, int n)
{
    return format_value("0x%08x", static_cast<unsigned>(img.getRegister(n)));
}

// Rounded to the given decimals, so that JSON shows 12.35 and not the
// binary neighbour of 0.45 x 63 - 16; null when not finite.
nlohmann::ordered_json number(double value, int decimals)
{
    // JSON has no notation for infinity or NaN. quotient can return both, for instance with a zero
    // divider.
    if (!std::isfinite(value))
        return nullptr;
    // With 2 decimals the scale is 100: a value next to 12.35 becomes 1235 and is divided back to
    // 12.35. Rounding precedes the whole-number test, so a tiny binary error doesn't keep 11059200
    // from being written as an integer. The 9.0e15 limit stays below 2^53, where a double still
    // holds whole numbers exactly and the cast fits.
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    // Whole numbers as integers: 11059200 rather than 11059200.0.
    if (std::fabs(rounded) < 9.0e15 && rounded == std::trunc(rounded))
        return static_cast<int64_t>(rounded);
    return rounded;
}

// An empty optional becomes null, so a setting that doesn't apply keeps its key in the JSON.
nlohmann::ordered_json number(const std::optional<double> &value, int decimals)
{
    if (!value)
        return nullptr;
    return number(*value, decimals);
}

}  // namespace

// Decodes the image into numbers, flags and item texts. What the registers can't tell, such as the
// desired deviation, the data rate and the file name, comes from inputs. Settings that don't apply
// in the current state are left unassigned here.
PhysicalSettings physicalSettings(const RegisterImage &img, const ExportInputs &inputs)
{
    const SettingsView view = settingsView(img);
    const uint32_t scheme = img.getModScheme();
    PhysicalSettings s;
    s.crystalHz = img.xtalHz;
    s.channelHz = channelHz(img);
    s.rxMode = img.getRxMode() != 0;
    s.pfdHz = img.pfdHz();
    s.rsetOhms = img.RsetOhms;
    s.chargePumpMa = chargePumpMilliamps(img);
    // The tables indexed directly here need a text for each code their getter can return. Tables
    // with gaps go through itemName instead.
    s.muxout = std::string(kMuxoutTexts[img.getMuxout()]);
    s.clockOut = std::string(kClkOutDivideTexts[img.getClkOutDivide()]);
    s.crystalOscillator = img.getXtalOscEnable() != 0;
    s.pll = img.getPllEnable() != 0;
    s.paOutputStage = img.getPaEnable() != 0;
    s.mutePaUntilLock = img.getMutePaUntilLock() != 0;
    s.txDataInvert = img.getTxDataInvert() != 0;
    s.vcoAdjust = std::string(kVcoAdjustTexts[img.getVcoAdjust()]);
    // Code 0 is 0.5 mA and each step adds 0.5 mA, so code 7 gives 4.0 mA.
    s.vcoBiasMa = 0.5 * img.getVcoBias() + 0.5;
    s.lnaBias = itemName(kLnaBiasTexts, img.getLnaBias());
    s.mixerLinearity = std::string(kMixerLinearityTexts[img.getMixerLinearity()]);
    s.paBias = std::string(kPaBiasTexts[img.getPaBias()]);
    s.modulation = itemName(kModSchemeTexts, scheme);
    s.desiredDeviationHz = inputs.ui.desiredDeviationHz;
    // One deviation step is the PFD frequency divided by 16384: at 11059200 Hz that is 675 Hz, so
    // code 40 gives 27000 Hz. This needs s.pfdHz, which is assigned above.
    if (view.desiredDeviationEnabled)
        s.deviationHz = img.getTxDeviation() * (s.pfdHz / 16384.0);
    s.dataRateBps = inputs.ui.dataRateBps;
    // A crystal of 11059200 Hz with demodulator divider 4 gives 2764800 Hz; a CDR divider of 9
    // then gives 2764800 / 288 = 9600 Hz. A CDR divider of 0 makes quotient return infinity, which
    // the JSON shows as null.
    s.rxClockHz = quotient(img.demodClockHz(), img.getCdrClkDivide() * 32.0);
    s.demodType = itemName(kDemodTypeTexts, img.getDemodType());
    s.demodBandwidthHz = postDemodBandwidthHz(img);
    s.discriminatorBw = img.getDiscriminatorBw();
    s.lockMode = itemName(kDemodLockModeTexts, img.getDemodLockMode());
    s.lockDelayBits = img.getDemodLockDelay();
    // Other schemes leave afc empty, which the text exports show as "n/a" and the JSON as null;
    // false would read as switched off.
    if (scheme == kFsk || scheme == kGfsk)
        s.afc = img.getAfcEnable() != 0;
    if (const uint32_t ifBw = img.getIfBandwidth(); ifBw < kIfBandwidthHz.size())
        s.ifBandwidthHz = kIfBandwidthHz[ifBw];
    // The view decides which power levels apply, so the export follows the same rule as the
    // display texts built from it.
    if (view.highLevel.enabled)
        s.paLevelDbm = paLevelDbm(img.getPaLevel());
    if (view.lowLevel.enabled)
        s.paLevelLowDbm = paLevelDbm(img.getPaLevelLow());
    s.settingsFile = inputs.settingsFile;
    return s;
}

namespace {

// The settings as the header's comment and the CSV's "#" lines name them,
// in the texts the window shows.
std::vector<std::pair<std::string, std::string>> settingLines(const RegisterImage &img,
                                                              const ExportInputs &inputs)
{
    // The view supplies formatted texts and physicalSettings the decoded values. Both are taken
    // from the same image, so the lines agree with each other.
    const SettingsView view = settingsView(img);
    const PhysicalSettings s = physicalSettings(img, inputs);
    std::vector<std::pair<std::string, std::string>> lines = {
        {"Crystal frequency", view.crystal + " MHz"},
        {"RF channel frequency", view.channel + " MHz"},
        {"Mode", view.rxMode ? "Rx" : "Tx"},
        {"PFD frequency", view.pfd + " MHz"},
        {"Rset", rsetText(img) + " ohms"},
        {"Charge pump current", view.chargePump},
        {"Crystal oscillator", onOff(s.crystalOscillator)},
        {"MUXOUT", s.muxout},
        {"Clock out", s.clockOut},
        {"Tx data invert", onOff(s.txDataInvert)},
        {"PLL", onOff(s.pll)},
        {"PA output stage", onOff(s.paOutputStage)},
        {"Mute PA until lock", onOff(s.mutePaUntilLock)},
        {"VCO adjust", s.vcoAdjust + " MHz"},
        {"VCO bias", vcoBiasText(img.getVcoBias())},
        {"LNA bias", s.lnaBias},
        {"Mixer linearity", s.mixerLinearity},
        {"PA bias", s.paBias},
        {"Modulation scheme", s.modulation},
        {"Desired deviation", uiFieldText(inputs.ui.desiredDeviationHz) + " kHz"},
        {"Deviation",
         view.desiredDeviationEnabled ? view.actualDeviation + " kHz" : std::string("n/a")},
        {"Data rate", uiFieldText(inputs.ui.dataRateBps) + " kbps"},
        {"Rx clock", view.rxClk + " kHz"},
        {"Demod type", s.demodType},
        {"Demod bandwidth", view.demodBw + " kHz"},
        {"Discriminator BW", std::to_string(s.discriminatorBw)},
        {"Demod lock", s.lockMode + ", " + std::to_string(s.lockDelayBits) + " bits delay"},
        {"AFC", s.afc ? onOff(*s.afc) : std::string("n/a")},
        {"IF bandwidth", std::string(kIfBandwidthTexts[img.getIfBandwidth()])},
        {"PA level", view.highLevel.text},
    };
    // This line is present only while the low level applies, so the number of lines varies and
    // callers must not index them by position.
    if (view.lowLevel.enabled)
        lines.emplace_back("PA low level", view.lowLevel.text);
    lines.emplace_back("Settings file",
                       inputs.settingsFile.empty() ? std::string("none") : inputs.settingsFile);
    return lines;
}

}  // namespace

// The settings go into the opening comment, followed by one macro for each register and an array
// built from those macros, so a word is spelled out just once.
std::string registerHeader(const RegisterImage &img, const ExportInputs &inputs,
                           std::string_view generator)
{
    std::string out = "/* TRX5590 register words";
    if (!generator.empty())
        out += ", written by " + std::string(generator);
    out += ".\n *\n";
    for (const auto &[label, value] : settingLines(img, inputs))
        // A file name holding "*/" must not end the comment early.
        out += format_value(" *   %-22s %s\n", label.c_str(), commentSafe(value).c_str());
    // The comment has to be closed before the guard, or the preprocessor would skip everything
    // after it. The stdint.h include provides uint32_t for the array below.
    out += " */\n"
           "#ifndef TRX5590_REGISTERS_H\n"
           "#define TRX5590_REGISTERS_H\n"
           "\n"
           "#include <stdint.h>\n"
           "\n";
    // The u after %s makes the literal unsigned: a word of 0x00000013 is written as 0x00000013u.
    for (int n = 0; n < kRegisterCount; ++n)
        out += format_value("#define TRX5590_R%d %su\n", n, word(img, n).c_str());
    // The array size is spelled out as 14 while the loops run to kRegisterCount, so a change to
    // that count must be made here as well.
    out += "\nstatic const uint32_t trx5590_registers[14] = {\n";
    for (int n = 0; n < kRegisterCount; ++n)
        out += format_value("    TRX5590_R%d%s\n", n, n + 1 < kRegisterCount ? "," : "");
    out += "};\n"
           "\n"
           "#endif\n";
    return out;
}

// An ordered_json keeps keys in insertion order, so the order of these statements is the order in
// the file. loadRegisterJson looks up "registers", "crystal_hz", "rset_ohms",
// "desired_deviation_hz" and "data_rate_bps" by name. Renaming one of the four numbers on this
// side alone would make the loader silently keep the old value.
std::string registerJson(const RegisterImage &img, const ExportInputs &inputs)
{
    const PhysicalSettings s = physicalSettings(img, inputs);
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (int n = 0; n < kRegisterCount; ++n)
        words.push_back(word(img, n));
    nlohmann::ordered_json settings;
    settings["crystal_hz"] = number(s.crystalHz, 3);
    settings["channel_hz"] = number(s.channelHz, 3);
    settings["mode"] = s.rxMode ? "rx" : "tx";
    settings["pfd_hz"] = number(s.pfdHz, 3);
    settings["rset_ohms"] = number(s.rsetOhms, 3);
    settings["charge_pump_ma"] = number(s.chargePumpMa, 3);
    settings["crystal_oscillator"] = s.crystalOscillator;
    settings["muxout"] = s.muxout;
    settings["clock_out"] = s.clockOut;
    settings["tx_data_invert"] = s.txDataInvert;
    settings["pll"] = s.pll;
    settings["pa_output_stage"] = s.paOutputStage;
    settings["mute_pa_until_lock"] = s.mutePaUntilLock;
    settings["vco_adjust"] = s.vcoAdjust;
    settings["vco_bias_ma"] = number(s.vcoBiasMa, 1);
    settings["lna_bias"] = s.lnaBias;
    settings["mixer_linearity"] = s.mixerLinearity;
    settings["pa_bias"] = s.paBias;
    settings["modulation"] = s.modulation;
    settings["desired_deviation_hz"] = number(s.desiredDeviationHz, 3);
    settings["deviation_hz"] = number(s.deviationHz, 3);
    settings["data_rate_bps"] = number(s.dataRateBps, 3);
    settings["rx_clock_hz"] = number(s.rxClockHz, 3);
    settings["demod_type"] = s.demodType;
    settings["demod_bandwidth_hz"] = number(s.demodBandwidthHz, 3);
    settings["discriminator_bw"] = s.discriminatorBw;
    settings["demod_lock_mode"] = s.lockMode;
    settings["demod_lock_delay_bits"] = s.lockDelayBits;
    // The key is written even when AFC doesn't apply, so a reader finds the same keys in each
    // export.
    if (s.afc)
        settings["afc"] = *s.afc;
    else
        settings["afc"] = nullptr;
    settings["if_bandwidth_hz"] = number(s.ifBandwidthHz, 3);
    settings["pa_level_dbm"] = number(s.paLevelDbm, 2);
    settings["pa_level_low_dbm"] = number(s.paLevelLowDbm, 2);
    if (s.settingsFile.empty())
        settings["settings_file"] = nullptr;
    else
        settings["settings_file"] = s.settingsFile;
    // The dump below indents by two spaces, and its false argument leaves non-ASCII characters as
    // UTF-8 instead of escaping them.
    nlohmann::ordered_json doc;
    doc["registers"] = std::move(words);
    doc["settings"] = std::move(settings);
    // A file name that is not UTF-8 is written with replacement characters
    // rather than refused.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string registerCsv(const RegisterImage &img, const ExportInputs &inputs)
{
    std::string out;
    for (const auto &[label, value] : settingLines(img, inputs))
        out += "# " + label + ": " + oneLine(value) + "\n";
    // The column names follow the "#" lines. The words hold no commas or quotes, so the fields
    // need no quoting.
    out += "register,word\n";
    for (int n = 0; n < kRegisterCount; ++n)
        out += format_value("%d,%s\n", n, word(img, n).c_str());
    return out;
}

// Only the header names the generator; the other two formats ignore it.
std::string exportText(ExportFormat format, const RegisterImage &img, const ExportInputs &inputs,
                       std::string_view generator)
{
    switch (format) {
    case ExportFormat::Json: return registerJson(img, inputs);
    case ExportFormat::Csv: return registerCsv(img, inputs);
    case ExportFormat::Header: break;
    }
    return registerHeader(img, inputs, generator);
}

// Takes the format from the extension, ignoring ASCII case, and falls back to the chosen one:
// "regs.JSON" gives Json, while "regs", "regs." and "regs.txt" give chosen.
ExportFormat exportFormatForPath(std::string_view path, ExportFormat chosen)
{
    // The directory part is cut off first, so that the dot in "out.d/regs" isn't taken for the
    // start of an extension.
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return chosen;
    std::string ext(name.substr(dot + 1));
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (ext == "h")
        return ExportFormat::Header;
    if (ext == "json")
        return ExportFormat::Json;
    if (ext == "csv")
        return ExportFormat::Csv;
    return chosen;
}

// Index 0 and any index past 2 select the header.
ExportFormat exportFormatForFilter(size_t filter)
{
    switch (filter) {
    case 1: return ExportFormat::Json;
    case 2: return ExportFormat::Csv;
    default: return ExportFormat::Header;
    }
}

namespace {

// The false result lets a caller report and leave in one return statement. A null failure pointer
// means the caller doesn't want the details.
bool refuse(SettingsLoadFailure *failure, std::string key, std::string reason)
{
    if (failure)
        *failure = SettingsLoadFailure{std::move(key), std::move(reason)};
    return false;
}

// A number of "settings" that may be missing or null (kept then); problem
// names what a present one must be.
bool readJsonNumber(const nlohmann::json &settings, const char *key, double *value,
                    SettingsLoadFailure *failure,
                    std::optional<std::string> (*problem)(double) = nullptr)
{
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null())
        return true;
    if (!it->is_number())
        return refuse(failure, key, std::string(key) + "=" + it->dump() + " is not a number.");
    // *value is assigned only after the check below has passed, so a refused number leaves it as
    // it was.
    const double v = it->get<double>();
    if (problem != nullptr)
        if (const std::optional<std::string> wrong = problem(v))
            return refuse(failure, key, std::string(key) + "=" + it->dump() + " " + *wrong);
    *value = v;
    return true;
}

}  // namespace

bool loadRegisterJson(std::string_view text, RegisterImage &img, UiValues &ui,
                      SettingsLoadFailure *failure)
{
    // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
    // Valid JSON whose top level is an array or a plain number is refused as well.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return refuse(failure, "", "The file is not JSON as trxregs and Synthdesk export it.");
    const auto words = doc.find("registers");
    if (words == doc.end() || !words->is_array() || words->size() != size_t(kRegisterCount))
        return refuse(failure, "registers", "registers is not a list of 14 register words.");
    // Work goes into copies, so a bad word in register 9 can't leave registers 0 to 8 changed.
    // Starting from img also keeps its record of written words, so isModified goes on comparing
    // with those.
    RegisterImage loaded = img;
    UiValues loadedUi = ui;
    for (int n = 0; n < kRegisterCount; ++n) {
        const nlohmann::json &w = (*words)[size_t(n)];
        uint32_t value = 0;
        size_t end = 0;
        const std::string key = format_value("registers[%d]", n);
        // The scan must end at the end of the string, otherwise "0x12zz" would load as 0x12. The
        // string test comes first because get would throw on another JSON type.
        if (!w.is_string() || !platform::scan_hex_prefixed(w.get<std::string>(), &value, &end) ||
            end != w.get<std::string>().size())
            return refuse(failure, key,
                          key + "=" + w.dump() +
                              " is not \"0x\" followed by a 32-bit hexadecimal number.");
        // setRegister replaces the low four bits by n: "0x00000015" in place 3 is stored as
        // 0x00000013.
        loaded.setRegister(n, value);
    }
    // The settings are optional. Without them the words still load, and the crystal, Rset and the
    // two UI values stay as they are.
    const auto settings = doc.find("settings");
    if (settings != doc.end() && !settings->is_null()) {
        if (!settings->is_object())
            return refuse(failure, "settings", "settings is not an object.");
        // Just these four are read, as the other settings are ignored in favour of the register
        // words. The chain stops at the first refusal, so failure describes that one.
        if (!readJsonNumber(*settings, "crystal_hz", &loaded.xtalHz, failure,
                            crystalValueProblem) ||
            !readJsonNumber(*settings, "rset_ohms", &loaded.RsetOhms, failure, rsetValueProblem) ||
            !readJsonNumber(*settings, "desired_deviation_hz", &loadedUi.desiredDeviationHz,
                            failure) ||
            !readJsonNumber(*settings, "data_rate_bps", &loadedUi.dataRateBps, failure))
            return false;
    }
    img = loaded;
    ui = loadedUi;
    return true;
}

}  // namespace trx5590
