/*
 * Saves and loads a configuration as a profile text file: its name, the receive and transmit
 * register words, then the Phy and Mac fields. One table, kKeys, drives both directions; each row
 * joins a section and key to a text format and to two accessors that pass the field as a 32-bit
 * word. Saving changes a loaded copy of the file and writes it back only when every key was
 * accepted. Loading goes on past bad values, counts them and reports the first.
 */
#include <airbench/config_file.h>

#include <airbench/text_codec.h>

#include <platform/profile.h>

#include <cerrno>
#include <type_traits>

namespace airbench {

namespace {

using platform::format_value;

// How a key's value is written and read.
enum class Format {
    Hex2,      // "0x%02x", read with at most two digits
    Hex6,      // "0x%06x", read with at most six digits
    Unsigned,  // "%u"
    Signed,    // "%d"
};

// A field seen as a 32-bit word: narrow unsigned fields zero-extended, signed
// ones sign-extended; a word is stored back cut to the field's width.
template <auto Member>
uint32_t get_word(const PROTOCOL_CONFIG_T &c)
{
    using T = std::remove_cvref_t<decltype(c.*Member)>;
    // The sign must survive the widening: -70 in a 16-bit field becomes 0xFFFFFFBA and is written
    // as -70, where zero extension would give 65466.
    if constexpr (std::is_signed_v<T>)
        return static_cast<uint32_t>(static_cast<int32_t>(c.*Member));
    else
        return static_cast<uint32_t>(c.*Member);
}

// There is no range check here: once scan_word has accepted 70000, a 16-bit field stores 4464 and
// the key does not count as failed.
template <auto Member>
void put_word(PROTOCOL_CONFIG_T &c, uint32_t word)
{
    using T = std::remove_cvref_t<decltype(c.*Member)>;
    c.*Member = static_cast<T>(word);  // modulo 2^width
}

// Plain function pointers to get_word and put_word instances let fields of different widths and
// signedness share one table type.
struct Key {
    const char *section;
    const char *name;
    Format format;
    uint32_t (*get)(const PROTOCOL_CONFIG_T &);
    void (*put)(PROTOCOL_CONFIG_T &, uint32_t);
};

// The member's name is also the key's text in the file, so renaming a member of PROTOCOL_CONFIG_T
// changes the file format and old files then lack the key.
#define TRX_KEY(section, field, format)                                                            \
    Key                                                                                            \
    {                                                                                              \
        section, #field, Format::format, &get_word<&PROTOCOL_CONFIG_T::field>,                     \
            &put_word<&PROTOCOL_CONFIG_T::field>                                                   \
    }

// The Phy and Mac keys in the order they are written and read.
const Key kKeys[] = {
    TRX_KEY(kPhySection, trx5590_xtal, Unsigned),
    TRX_KEY(kPhySection, trx5590_rdiv, Unsigned),
    TRX_KEY(kPhySection, baud_rate, Unsigned),
    TRX_KEY(kPhySection, use_5590_tx_clk, Signed),
    TRX_KEY(kPhySection, preamble_byte, Hex2),
    TRX_KEY(kPhySection, preamble_length, Unsigned),
    TRX_KEY(kPhySection, sync_word, Hex6),
    TRX_KEY(kPhySection, trx_turnaround, Unsigned),
    TRX_KEY(kPhySection, cca_num_meas, Unsigned),
    TRX_KEY(kPhySection, cca_meas_spacing, Unsigned),
    TRX_KEY(kPhySection, rssi_threshold, Signed),
    TRX_KEY(kMacSection, unit_short_address, Unsigned),
    TRX_KEY(kMacSection, associated_bs_short_address, Unsigned),
    TRX_KEY(kMacSection, is_basestation, Signed),
    TRX_KEY(kMacSection, max_address_value, Unsigned),
    TRX_KEY(kMacSection, max_payload, Unsigned),
    TRX_KEY(kMacSection, num_bs_tx_buffers, Unsigned),
    TRX_KEY(kMacSection, max_retries, Unsigned),
    TRX_KEY(kMacSection, cca_after_max_retries, Signed),
    TRX_KEY(kMacSection, use_csma, Signed),
    TRX_KEY(kMacSection, max_cca_attempts, Unsigned),
    TRX_KEY(kMacSection, backoff_period_min, Signed),
    TRX_KEY(kMacSection, backoff_period_range, Unsigned),
    TRX_KEY(kMacSection, enab_hopping, Signed),
    TRX_KEY(kMacSection, debug_hopping, Signed),
    TRX_KEY(kMacSection, rfcn0_freq, Unsigned),
    TRX_KEY(kMacSection, rfcn_spacing, Unsigned),
    TRX_KEY(kMacSection, hopping_code, Hex2),
    TRX_KEY(kMacSection, beacon_spacing, Unsigned),
    TRX_KEY(kMacSection, ep_resync_period, Unsigned),
    TRX_KEY(kMacSection, beacon_length_correction, Signed),
};

#undef TRX_KEY

// The hexadecimal widths are minimums for printing: 5 gives "0x05" as Hex2, and a word with more
// digits is printed in full.
std::string format_word(Format format, uint32_t word)
{
    switch (format) {
    case Format::Hex2: return format_value("0x%02x", unsigned(word));
    case Format::Hex6: return format_value("0x%06x", unsigned(word));
    case Format::Unsigned: return format_value("%u", unsigned(word));
    case Format::Signed: return format_value("%d", int(static_cast<int32_t>(word)));
    }
    return {};
}

bool scan_word(Format format, const std::string &text, uint32_t *word)
{
    switch (format) {
    case Format::Hex2: return platform::scan_hex_prefixed_2(text, word);
    case Format::Hex6: return platform::scan_hex_prefixed_6(text, word);
    case Format::Unsigned: return platform::scan_unsigned(text, word);
    case Format::Signed: {
        // Scanned into a signed local, then carried as two's complement: "-5" gives 0xFFFFFFFB,
        // which put_word turns back into -5 at the field's width. A failed scan leaves the word
        // untouched.
        int32_t v = 0;
        if (!platform::scan_int(text, &v))
            return false;
        *word = static_cast<uint32_t>(v);
        return true;
    }
    }
    return false;
}

// A present key that does not parse counts as failed; a missing one keeps
// the word, as reading it with its current value as the default would.
bool read_register(const platform::ProfileFile &file, const char *section, int number,
                   uint32_t *word)
{
    const std::optional<std::string> text = file.find(section, config_register_key(number));
    return !text || platform::scan_hex_prefixed(*text, word);
}

}  // namespace

// The number is in hexadecimal with at least two digits: register 10 has the key "R0a".
std::string config_register_key(int number) { return format_value("R%02x", unsigned(number)); }

bool save_config_file(const std::string &path, const PROTOCOL_CONFIG_T &config,
                      const std::string &name)
{
    platform::ProfileFile file;
    // The present content is loaded first, so keys that are not set below stay in the file.
    if (!file.load(path))
        return false;
    bool ok = file.set(kConfigSection, kConfigNameKey, name);
    // Once a set has failed, ok stops this loop and the ones after it, and the save is never
    // reached, so the file on disk keeps its old content.
    for (int i = 0; ok && i < 9; ++i)
        ok = file.set(kRxRegsSection, config_register_key(kRxRegisterNumbers[i]),
                      format_value("0x%08x", unsigned(config.rx_regs[i])));
    for (int i = 0; ok && i < 2; ++i)
        ok = file.set(kTxRegsSection, config_register_key(kTxRegisterNumbers[i]),
                      format_value("0x%08x", unsigned(config.tx_regs[i])));
    for (const Key &key : kKeys) {
        if (!ok)
            break;
        ok = file.set(key.section, key.name, format_word(key.format, key.get(config)));
    }
    if (!ok) {
        // A refused key or value is no system call failure, so errno is given a value here for
        // callers that report it.
        errno = EINVAL;
        return false;
    }
    return file.save(path);
}

int load_config_file(const std::string &path, PROTOCOL_CONFIG_T &config, std::string &name,
                     ConfigKey *first_failed)
{
    platform::ProfileFile file;
    // Returned before config or name is touched; the other outcomes have replaced name and
    // possibly some fields.
    if (!file.load(path))
        return kConfigFileUnreadable;

    std::string text = file.get(kConfigSection, kConfigNameKey, kMissingConfigName);
    cut_utf8(text, kConfigNameMax);
    name = std::move(text);

    int failed = 0;
    // Counts failures and keeps the section and key of the first one only, in reading order
    // (receive registers, transmit registers, kKeys) and not in the file's order. first_failed may
    // be null.
    const auto count = [&](bool ok, const char *section, const std::string &key) {
        if (ok)
            return;
        if (failed++ == 0 && first_failed)
            *first_failed = {section, key};
    };
    // i is the slot in rx_regs, not the register number; kRxRegisterNumbers maps one to the other,
    // here and in save_config_file, so both must use the same order.
    for (int i = 0; i < 9; ++i)
        count(read_register(file, kRxRegsSection, kRxRegisterNumbers[i], &config.rx_regs[i]),
              kRxRegsSection, config_register_key(kRxRegisterNumbers[i]));
    for (int i = 0; i < 2; ++i)
        count(read_register(file, kTxRegsSection, kTxRegisterNumbers[i], &config.tx_regs[i]),
              kTxRegsSection, config_register_key(kTxRegisterNumbers[i]));
    for (const Key &key : kKeys) {
        const std::optional<std::string> value = file.find(key.section, key.name);
        if (!value)
            continue;
        // Parsed into a local so that a bad value leaves the field as the caller set it.
        uint32_t word = 0;
        const bool ok = scan_word(key.format, *value, &word);
        if (ok)
            key.put(config, word);
        count(ok, key.section, key.name);
    }
    // Zero means that no present key failed to parse; missing keys do not count. With a positive
    // count the good values are already in config, so a caller that wants all or nothing has to
    // pass a copy.
    return failed;
}

}  // namespace airbench
