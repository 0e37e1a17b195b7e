#pragma once

// The register words as text for firmware and scripts: a C header, JSON and
// CSV, each with the physical settings the words stand for. Synthdesk's
// "Export Registers..." and trxregs write the same texts. Pure; any thread
// (each call reads only the image it is given).

#include <trx5590/register_image.h>
#include <trx5590/settings_file.h>

#include <optional>
#include <string>
#include <string_view>

namespace trx5590 {

enum class ExportFormat { Header, Json, Csv };

// What the words stand for, as the main window shows it: values from the
// image, except the data rate, which the image does not hold (the typed
// "Data rate" of ui). A value the window shows as "n/a" is empty.
struct PhysicalSettings {
    double crystalHz = 0.0;
    double channelHz = 0.0;  // with the 200 kHz receive offset in Rx
    bool rxMode = false;
    double pfdHz = 0.0;
    std::string modulation;             // "FSK", "OOK"...; "code 2" for a code without a name
    std::optional<double> deviationHz;  // actual deviation; empty for ASK and OOK
    double dataRateBps = 0.0;
    double rxClockHz = 0.0;  // the recovered clock the dividers give
    double demodBandwidthHz = 0.0;
    std::optional<double> ifBandwidthHz;  // empty for code 3 (not used)
    std::optional<double> paLevelDbm;     // empty while the PA is off, and for OOK
    std::optional<double> paLevelLowDbm;  // ASK and OOK only, while the PA is on
};

PhysicalSettings physicalSettings(const RegisterImage &img, const UiValues &ui);

// A C header for C99 and C++ (clean under -Wall -Wextra): a comment block
// with the settings and generator (for example "Synthdesk 0.1.0"), then
// "#define TRX5590_R<n> 0x%08xu" for n = 0..13 and
// "static const uint32_t trx5590_registers[14]" in register order, inside an
// include guard.
std::string registerHeader(const RegisterImage &img, const UiValues &ui,
                           std::string_view generator);

// {"registers": ["0x%08x" x 14], "settings": {...}}: the settings as numbers
// (frequencies in Hz rounded to mHz, levels in dBm rounded to 0.01 dB), the
// mode as "tx" or "rx", the modulation as its list text, null for a value
// the window shows as "n/a" and for one that is not finite (a zero divider).
std::string registerJson(const RegisterImage &img, const UiValues &ui);

// "register,word" and one "n,0x%08x" line per register.
std::string registerCsv(const RegisterImage &img);

std::string exportText(ExportFormat format, const RegisterImage &img, const UiValues &ui,
                       std::string_view generator);

// The format a file name asks for by its extension (any case): ".json" JSON,
// ".csv" CSV, anything else the C header.
ExportFormat exportFormatForPath(std::string_view path);

// File dialog of "Export Registers...".
inline constexpr std::string_view kExportFilter =
    "C Header Files (*.h)|*.h|JSON Files (*.json)|*.json|CSV Files (*.csv)|*.csv|All Files "
    "(*.*)|*.*||";
inline constexpr std::string_view kExportDefaultExtension = "h";
inline constexpr std::string_view kExportDefaultName = "trx5590_registers";

}  // namespace trx5590
