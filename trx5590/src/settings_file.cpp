/*
 * Saves and loads the register words, the crystal, Rset and the UI values as a sectioned key file,
 * and words the messages for both. Saving merges into the file already at the path. Loading checks
 * each value, stops at the first bad one and describes it in a SettingsLoadFailure; the caller's
 * image and UI values change only after everything has passed. The crystal and Rset checks also
 * serve the JSON loader.
 */
#include <trx5590/settings_file.h>

#include <trx5590/field_text.h>
#include <trx5590/synthesizer.h>

#include <platform/file_replacement.h>
#include <platform/profile.h>
#include <platform/value_text.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <sys/stat.h>

namespace trx5590 {

namespace {

using platform::format_value;

// A value as a failure names it: long ones cut, so the box stays readable.
std::string shown(std::string_view key, const std::string &value)
{
    constexpr size_t kShown = 40;
    std::string text(key);
    text += '=';
    // A value of exactly 40 characters is shown whole; from 41 on, the first 40 and "..." appear.
    if (value.size() > kShown)
        text.append(value, 0, kShown).append("...");
    else
        text += value;
    return text;
}

bool fail(SettingsLoadFailure *failure, std::string_view key, std::string reason)
{
    if (failure)
        *failure = SettingsLoadFailure{std::string(key), std::move(reason)};
    return false;
}

// A number key: missing keeps *value; a present one must read as a finite
// decimal number and pass accept, which names what it requires.
template <typename Accept>
bool readNumber(const platform::ProfileFile &file, std::string_view section, std::string_view key,
                double *value, SettingsLoadFailure *failure, Accept accept)
{
    const auto text = file.find(section, key);
    if (!text)
        return true;
    // The range check runs only on a number that parsed, and *value is written only after both
    // steps, so a failure leaves it unchanged.
    const std::optional<double> v = scanFiniteNumber(*text);
    if (!v)
        return fail(failure, key, shown(key, *text) + " is not a decimal number.");
    if (const std::optional<std::string> wrong = accept(*v))
        return fail(failure, key, shown(key, *text) + " " + *wrong);
    *value = *v;
    return true;
}

std::optional<std::string> anyNumber(double) { return std::nullopt; }

// The whole value must be "0x" and the digits of a 32-bit word.
bool readRegister(const platform::ProfileFile &file, int n, uint32_t *word,
                  SettingsLoadFailure *failure)
{
    const std::string key = registerKey(n);
    const auto text = file.find(kRegistersSection, key);
    // Unlike the number keys, a register has no fallback: mixing words from the file with older
    // ones would give a state nobody saved.
    if (!text)
        return fail(failure, key, key + " is missing.");
    size_t end = 0;
    if (!platform::scan_hex_prefixed(*text, word, &end) || end != text->size())
        return fail(failure, key,
                    shown(key, *text) + " is not \"0x\" followed by a 32-bit hexadecimal number.");
    return true;
}

}  // namespace

std::optional<std::string> crystalValueProblem(double hz)
{
    // Written as a test for what is allowed, so NaN, which fails both comparisons, is refused.
    if (hz > 0.0 && hz <= kMaxCrystalHz)
        return std::nullopt;
    return "is not a crystal frequency: it must be above 0 and at most 40 MHz.";
}

std::optional<std::string> rsetValueProblem(double ohms)
{
    if (ohms > 0.0 && ohms <= static_cast<double>(std::numeric_limits<float>::max()))
        return std::nullopt;
    return "is not a charge-pump set resistor: it must be above 0 ohms.";
}

// The number is in hexadecimal, so register 10 has the key "R0a". Saving and loading both build
// their keys here and stay in step.
std::string registerKey(int n) { return format_value("R%02x", static_cast<unsigned>(n)); }

std::string savedStatus(const std::string &path) { return "Saved settings file to " + path; }

std::string loadedStatus(const std::string &path) { return "Loaded settings from " + path; }

namespace {

bool setSettings(platform::ProfileFile &file, const RegisterImage &img, const UiValues &ui)
{
    // The && chain and the ok test in the loop stop at the first value that can't be set. %f
    // writes six decimals, so 11059200 is stored as "11059200.000000".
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
    // The existing file is loaded first, so that entries other than the ones set here are carried
    // into the save. If that load fails, nothing is written.
    platform::ProfileFile file;
    if (!file.load(path))
        return false;
    return setSettings(file, img, ui) && file.save(path);
}

// Starts from an empty ProfileFile, so the text holds only these settings and not what a file on
// disk may add.
std::string settingsText(const RegisterImage &img, const UiValues &ui)
{
    platform::ProfileFile file;
    setSettings(file, img, ui);
    return file.text();
}

std::string saveFailedText(const std::string &path, int error)
{
    return std::string(kSaveFailed) + "\n" + path + ": " + platform::profile_error_text(error) +
           ".";
}

std::string loadFailedText(const SettingsLoadFailure &failure)
{
    return std::string(kLoadFailed) + "\n" + failure.reason;
}

namespace {

// Writes straight into img and ui as it goes, so after a failure they may be half changed.
// loadSettings therefore hands it copies.
bool loadInto(const std::string &path, RegisterImage &img, UiValues &ui,
              SettingsLoadFailure *failure)
{
    platform::ProfileFile file;
    // errno is read right after the failed call, before another call can replace it.
    if (!file.load(path))
        return fail(failure, "", path + ": " + platform::profile_error_text(errno) + ".");
    // A missing file reads as an empty one, which would stop at R00.
    if (struct stat st; file.text().empty() && ::stat(path.c_str(), &st) != 0)
        return fail(failure, "", path + ": " + platform::profile_error_text(errno) + ".");
    if (!readNumber(file, kConfigSection, "xtalHz", &img.xtalHz, failure, crystalValueProblem) ||
        !readNumber(file, kConfigSection, "RsetOhms", &img.RsetOhms, failure, rsetValueProblem) ||
        !readNumber(file, kUiSection, "desiredDeviationHz", &ui.desiredDeviationHz, failure,
                    anyNumber) ||
        !readNumber(file, kUiSection, kDataRateKey, &ui.dataRateBps, failure, anyNumber))
        return false;
    // Register words are required even when the number keys above are missing, so a file without
    // them is refused at R00.
    for (int n = 0; n < kRegisterCount; ++n) {
        uint32_t word = 0;
        if (!readRegister(file, n, &word, failure))
            return false;
        img.setRegister(n, word);
    }
    return true;
}

}  // namespace

bool loadSettings(const std::string &path, RegisterImage &img, UiValues &ui,
                  SettingsLoadFailure *failure)
{
    // Into a copy: a file that fails half way must not leave the crystal
    // and the first registers from the file beside the rest from before.
    RegisterImage loaded = img;
    // The UI values need the same treatment as the image, since they are read before the registers
    // and a later bad word would leave them changed.
    UiValues loadedUi = ui;
    if (!loadInto(path, loaded, loadedUi, failure))
        return false;
    img = loaded;
    ui = loadedUi;
    return true;
}

// Scales by a thousandth for display in kHz or kbps: 9600 gives "9.6". %g keeps six significant
// digits, so this text is not meant for storing the value.
std::string uiFieldText(double value) { return format_value("%g", value * 0.001); }

}  // namespace trx5590
