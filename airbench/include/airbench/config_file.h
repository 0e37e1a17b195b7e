#pragma once

// The protocol configuration file: an INI file with the sections Config
// (ConfigName), RxRegs (R00..R06, R09, R0b), TxRegs (R00, R02), Phy and Mac
// (one key per field, named as the field). Both functions block on file I/O
// only; the configuration dialog calls them on the interface thread, but they
// touch nothing beyond their arguments and may be called from any thread.

#include <airbench/protocol_config.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airbench {

inline constexpr const char *kConfigSection = "Config";
inline constexpr const char *kRxRegsSection = "RxRegs";
inline constexpr const char *kTxRegsSection = "TxRegs";
inline constexpr const char *kPhySection = "Phy";
inline constexpr const char *kMacSection = "Mac";
inline constexpr const char *kConfigNameKey = "ConfigName";

// The name load_config_file gives when the file holds none.
inline constexpr const char *kMissingConfigName = "No Config Loaded";

// A name is read back as at most this many characters.
inline constexpr size_t kConfigNameMax = 1023;

// Chip register number of each rx_regs and tx_regs entry.
inline constexpr int kRxRegisterNumbers[9] = {0, 1, 2, 3, 4, 5, 6, 9, 11};
inline constexpr int kTxRegisterNumbers[2] = {0, 2};

// "R%02x" of a register number: R00 ... R09, R0a ... R0d.
std::string config_register_key(int number);

// Writes every key, in the order the sections and fields are listed above,
// into the file at path: an existing key is replaced, a missing one added at
// the end of its section, a missing section at the end of the file; all other
// lines are kept. Narrow fields are widened before formatting (signed ones
// with their sign). The file is replaced atomically. Returns false (errno
// set, the file as it was) when it could not be written or the name holds a
// line break, which the file cannot carry.
bool save_config_file(const std::string &path, const PROTOCOL_CONFIG_T &config,
                      const std::string &name);

// Load result when the file exists but cannot be read; config and name are
// then untouched.
inline constexpr int kConfigFileUnreadable = -1;

// A key of the file: its section and its name; for a key that was refused,
// also what was wrong with its value (empty when it is no number of its
// format at all).
struct ConfigKey {
    std::string section;
    std::string name;
    std::string problem;
};

// Reads every key in the same order. The name becomes the file's ConfigName
// (cut to kConfigNameMax characters) or kMissingConfigName. A missing key
// leaves its field unchanged (and is listed in missing when given). A present
// one must be wholly a number of its format (blanks around it aside) whose
// value fits its field (the narrow unsigned fields from 0, the signed ones
// with their sign, the sync word in 24 bits); otherwise it counts as failed
// and its field is kept. Every key is read even after a failure. Returns 0
// when no key failed (a missing file included), the number of failed keys
// otherwise, or kConfigFileUnreadable. When keys failed and first_failed is
// given, it names the first of them in reading order.
int load_config_file(const std::string &path, PROTOCOL_CONFIG_T &config, std::string &name,
                     ConfigKey *first_failed = nullptr, std::vector<ConfigKey> *missing = nullptr);

// The range the configuration dialog's OK accepts for a field.
struct ConfigRange {
    int64_t lo = 0;
    int64_t hi = 0;
};

// The range OK accepts for the field of a Phy or Mac key, given the record
// (the two addresses go up to its max_address_value); none for the flags.
std::optional<ConfigRange> config_dialog_range(std::string_view key,
                                               const PROTOCOL_CONFIG_T &config);

// "an integer between LO and HI": how the dialog and the load name a range.
std::string integer_range_text(const ConfigRange &range);

// The first Phy or Mac key, in reading order and not in missing, whose field
// in config lies outside the range OK accepts, with the problem saying so;
// none when OK would accept every field the file brought.
std::optional<ConfigKey> first_refused_by_dialog(const PROTOCOL_CONFIG_T &config,
                                                 const std::vector<ConfigKey> &missing);

}  // namespace airbench
