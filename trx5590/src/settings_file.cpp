#include <trx5590/settings_file.h>

#include <trx5590/field_text.h>

#include <platform/profile.h>

namespace trx5590 {

namespace {

using platform::format_value;

// A missing key keeps *value; a present one must read as a finite number.
bool readNumber(const platform::ProfileFile &file, std::string_view section, std::string_view key,
                double *value)
{
    const auto text = file.find(section, key);
    if (!text)
        return true;
    const std::optional<double> v = scanFiniteNumber(*text);
    if (!v)
        return false;
    *value = *v;
    return true;
}

}  // namespace

std::string registerKey(int n) { return format_value("R%02x", static_cast<unsigned>(n)); }

std::string savedStatus(const std::string &path) { return "Saved settings file to " + path; }

std::string loadedStatus(const std::string &path) { return "Loaded settings from " + path; }

namespace {

bool setSettings(platform::ProfileFile &file, const RegisterImage &img, const UiValues &ui)
{
    bool ok =
        file.set(kConfigSection, "xtalHz", format_value("%f", img.xtalHz)) &&
        file.set(kConfigSection, "RsetOhms", format_value("%f", img.RsetOhms)) &&
        file.set(kUiSection, "desiredDeviationHz", format_value("%f", ui.desiredDeviationHz)) &&
        file.set(kUiSection, kDataRateKey, format_value("%f", ui.dataRateBps));
    for (int n = 0; ok && n < kRegisterCount; ++n)
        ok = file.set(kRegistersSection, registerKey(n),
                      format_value("0x%08x", static_cast<unsigned>(img.getRegister(n))));
    return ok;
}

}  // namespace

bool saveSettings(const std::string &path, const RegisterImage &img, const UiValues &ui)
{
    platform::ProfileFile file;
    if (!file.load(path))
        return false;
    return setSettings(file, img, ui) && file.save(path);
}

std::string settingsText(const RegisterImage &img, const UiValues &ui)
{
    platform::ProfileFile file;
    setSettings(file, img, ui);
    return file.text();
}

bool loadSettings(const std::string &path, RegisterImage &img, UiValues &ui)
{
    platform::ProfileFile file;
    if (!file.load(path))
        return false;
    if (!readNumber(file, kConfigSection, "xtalHz", &img.xtalHz) ||
        !readNumber(file, kConfigSection, "RsetOhms", &img.RsetOhms) ||
        !readNumber(file, kUiSection, "desiredDeviationHz", &ui.desiredDeviationHz) ||
        !readNumber(file, kUiSection, kDataRateKey, &ui.dataRateBps))
        return false;
    for (int n = 0; n < kRegisterCount; ++n) {
        const auto text = file.find(kRegistersSection, registerKey(n));
        uint32_t word = 0;
        if (!text || !platform::scan_hex_prefixed(*text, &word))
            return false;
        img.setRegister(n, word);
    }
    return true;
}

std::string uiFieldText(double value) { return format_value("%g", value * 0.001); }

}  // namespace trx5590
