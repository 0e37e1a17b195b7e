#pragma once

// The register words as text for firmware and scripts: a C header, JSON and
// CSV, each with the physical settings the words stand for. Synthdesk's
// "Export Registers..." and trxregs write the same texts. Pure; any thread
// (each call reads only the image it is given).

#include <trx5590/register_image.h>
#include <trx5590/settings_file.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trx5590 {

enum class ExportFormat { Header, Json, Csv };

// What shaped the words besides the image: the typed "Desired deviation" and
// "Data rate", and the register settings file the image was loaded from or
// last saved to (empty: none).
struct ExportInputs {
    ExportInputs(UiValues values = {}, std::string file = {})
        : ui(values), settingsFile(std::move(file))
    {
    }
    UiValues ui;
    std::string settingsFile;
};

// What the words stand for, as the main window and its dialogs show it:
// values from the image, except the typed fields, which the image does not
// hold. A value the window shows as "n/a" is empty.
struct PhysicalSettings {
    double crystalHz = 0.0;
    double channelHz = 0.0;  // with the 200 kHz receive offset in Rx
    bool rxMode = false;
    double pfdHz = 0.0;
    double rsetOhms = 0.0;
    double chargePumpMa = 0.0;
    std::string muxout;    // the MUXOUT list text
    std::string clockOut;  // "OFF", "2" ... "30"
    bool crystalOscillator = false, pll = false, paOutputStage = false, mutePaUntilLock = false,
         txDataInvert = false;
    std::string vcoAdjust;  // "880-950"...
    double vcoBiasMa = 0.0;
    std::string lnaBias;                // "800µA"...; "code 3" for the code without a name
    std::string mixerLinearity;         // "Default" or "High"
    std::string paBias;                 // "5µA"...
    std::string modulation;             // "FSK", "OOK"...; "code 2" for a code without a name
    double desiredDeviationHz = 0.0;    // typed
    std::optional<double> deviationHz;  // actual deviation; empty for ASK and OOK
    double dataRateBps = 0.0;           // typed
    double rxClockHz = 0.0;             // the recovered clock the dividers give
    std::string demodType;              // "Correlator/demodulator"...; "code 3"
    double demodBandwidthHz = 0.0;
    uint32_t discriminatorBw = 0;  // the correlator's code
    std::string lockMode;          // the lock-mode text; "code 5" for the one without
    uint32_t lockDelayBits = 0;
    std::optional<bool> afc;              // empty unless FSK or GFSK
    std::optional<double> ifBandwidthHz;  // empty for code 3 (not used)
    std::optional<double> paLevelDbm;     // empty while the PA is off, and for OOK
    std::optional<double> paLevelLowDbm;  // ASK and OOK only, while the PA is on
    std::string settingsFile;             // empty: none
};

PhysicalSettings physicalSettings(const RegisterImage &img, const ExportInputs &inputs);

// A C header for C99 and C++ (clean under -Wall -Wextra): a comment block
// with the settings and generator (for example "Synthdesk 0.1.0"), then
// "#define TRX5590_R<n> 0x%08xu" for n = 0..13 and
// "static const uint32_t trx5590_registers[14]" in register order, inside an
// include guard.
std::string registerHeader(const RegisterImage &img, const ExportInputs &inputs,
                           std::string_view generator);

// {"registers": ["0x%08x" x 14], "settings": {...}}: the settings as numbers
// (frequencies in Hz rounded to mHz, levels in dBm rounded to 0.01 dB), the
// mode as "tx" or "rx", the modulation as its list text, null for a value
// the window shows as "n/a" and for one that is not finite (a zero divider).
std::string registerJson(const RegisterImage &img, const ExportInputs &inputs);

// The header's settings as "# label: value" lines, then "register,word" and
// one "n,0x%08x" line per register.
std::string registerCsv(const RegisterImage &img, const ExportInputs &inputs);

std::string exportText(ExportFormat format, const RegisterImage &img, const ExportInputs &inputs,
                       std::string_view generator);

// The format a file name asks for by its extension (any case): ".h" the C
// header, ".json" JSON, ".csv" CSV; any other name (another extension or
// none) the format of the filter the user chose.
ExportFormat exportFormatForPath(std::string_view path, ExportFormat chosen = ExportFormat::Header);
// The format of a filter of kExportFilter, by position ("All Files": the header).
ExportFormat exportFormatForFilter(size_t filter);

// Reads a JSON text as registerJson writes it back into img and ui: the 14
// words ("0x" and hexadecimal digits), and from "settings" crystal_hz,
// rset_ohms, desired_deviation_hz and data_rate_bps (each kept when missing
// or null; refused as loadSettings refuses xtalHz and RsetOhms). Applies
// nothing on failure, which *failure names as loadSettings does.
bool loadRegisterJson(std::string_view text, RegisterImage &img, UiValues &ui,
                      SettingsLoadFailure *failure = nullptr);

// File dialog of "Export Registers...".
inline constexpr std::string_view kExportFilter =
    "C Header Files (*.h)|*.h|JSON Files (*.json)|*.json|CSV Files (*.csv)|*.csv|All Files "
    "(*.*)|*.*||";
inline constexpr std::string_view kExportDefaultExtension = "h";
inline constexpr std::string_view kExportDefaultName = "trx5590_registers";

}  // namespace trx5590
