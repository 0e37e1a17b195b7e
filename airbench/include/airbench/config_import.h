#pragma once

// Import of the receive registers and the data rate from a register settings
// file saved by Synthdesk (its sections UI and Registers). Blocks on file I/O
// only; touches nothing but the record passed in; any thread.

#include <airbench/protocol_config.h>

#include <string>

namespace airbench {

// The file the import dialog suggests first.
inline constexpr const char *kDefaultImportPath = "TRX5590Settings.ini";

enum class ImportResult {
    Done,
    BadValue,    // a present value did not parse; nothing changed
    Unreadable,  // the file exists but cannot be read; nothing changed
};

// All or nothing. Reads UI dataRateBps ("%lf"), then Registers R00 to R0d
// ("0x%x", the prefix required) in order, stopping at the first value that
// does not parse; R07, R08, R0a, R0c and R0d are checked and discarded. A
// missing file, section or key keeps the current value and is no failure.
// On Done the nine receive words are replaced and baud_rate takes the rate
// truncated toward zero to 32 bits and cut to its low 16 bits; nothing else
// of the record changes.
ImportResult import_rx_registers(const std::string &path, PROTOCOL_CONFIG_T &config);

}  // namespace airbench
