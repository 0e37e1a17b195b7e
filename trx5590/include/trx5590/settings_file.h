#pragma once

// The register settings file: sections Config (xtalHz, RsetOhms), UI
// (desiredDeviationHz, dataRateBps) and Registers (R00 ... R0d), the exchange
// format with Airbench's import. Blocks on file I/O only; use from the thread
// that owns the image.

#include <trx5590/register_image.h>

#include <optional>
#include <string>
#include <string_view>

namespace trx5590 {

// The two typed values the file carries besides the image: "Desired
// deviation" x 1000 (Hz) and "Data rate" x 1000 (bit/s), as read with
// readFieldNumber at the moment of saving or loading.
struct UiValues {
    double desiredDeviationHz = 0.0;
    double dataRateBps = 0.0;
};

// Section names, and the key of register n (0-13): "R%02x", so R0a to R0d
// follow R09.
inline constexpr std::string_view kConfigSection = "Config";
inline constexpr std::string_view kUiSection = "UI";
inline constexpr std::string_view kRegistersSection = "Registers";
// The UI key that holds the data rate; Airbench imports it.
inline constexpr std::string_view kDataRateKey = "dataRateBps";
std::string registerKey(int n);

// File dialogs.
inline constexpr std::string_view kSettingsFilter =
    "Settings Files (*.ini)|*.ini|All Files (*.*)|*.*||";
inline constexpr std::string_view kSettingsDefaultExtension = "ini";
inline constexpr std::string_view kSettingsDefaultName = "TRX5590Settings";

// Status line and message box texts (message boxes have caption "Error").
inline constexpr std::string_view kSaveCancelled = "Save settings cancelled";
inline constexpr std::string_view kLoadCancelled = "Load settings cancelled";
inline constexpr std::string_view kSaveFailed = "Failed to write settings file";
inline constexpr std::string_view kLoadFailed =
    "Failed to read settings file, some settings may not have been read correctly.";
inline constexpr std::string_view kErrorCaption = "Error";
// The save-failure box: kSaveFailed, then the path and the reason (an errno
// value saveSettings left) on a line of their own.
std::string saveFailedText(const std::string &path, int error);
std::string savedStatus(const std::string &path);   // "Saved settings file to %s"
std::string loadedStatus(const std::string &path);  // "Loaded settings from %s"

// Writes, in this order, Config xtalHz and RsetOhms and UI desiredDeviationHz
// and dataRateBps ("%f"), then Registers R00 to R0d ("R%02x" keys,
// "0x%08x" values) from current. Other lines of an existing file are kept.
// The file is replaced atomically: on false (show kSaveFailed) it is as it
// was.
bool saveSettings(const std::string &path, const RegisterImage &img, const UiValues &ui);

// What saveSettings writes into a new file.
std::string settingsText(const RegisterImage &img, const UiValues &ui);

// Why a load stopped: the key that stopped it (empty when the file itself
// could not be read) and a sentence naming it and what was wrong.
struct SettingsLoadFailure {
    std::string key;
    std::string reason;
};

// Why a crystal frequency (Hz) or set resistor (ohms) read from a file is
// refused, as the window's own fields refuse it; nothing when it is good.
std::optional<std::string> crystalValueProblem(double hz);
std::optional<std::string> rsetValueProblem(double ohms);

// The load-failure box: kLoadFailed, then the reason on a line of its own.
std::string loadFailedText(const SettingsLoadFailure &failure);

// Reads the keys in the same order, stopping at the first bad one, and
// applies them only when every key was good: on failure img and ui are as
// they were.
//   Config/UI keys: missing keeps the current value; otherwise the value must
//   read as a finite decimal number ("%lf" without hexadecimal forms), else
//   failure. xtalHz must also be above 0 and at most kMaxCrystalHz, RsetOhms
//   above 0 and within a float, as the window's own fields require.
//   R00 to R0d: must be present and be "0x" (lower-case x) followed by
//   hexadecimal digits and nothing else, of a value that fits 32 bits, else
//   failure; stored with setRegister. written is never changed.
// True on success (show loadedStatus, rewrite the two fields with
// uiFieldText); false otherwise (show loadFailedText of *failure, when
// given, and leave the window as it is).
bool loadSettings(const std::string &path, RegisterImage &img, UiValues &ui,
                  SettingsLoadFailure *failure = nullptr);

// "%g" of value x 0.001: the text for "Desired deviation" / "Data rate" after
// a load (50000 gives "50", 19000 gives "19").
std::string uiFieldText(double value);

}  // namespace trx5590
