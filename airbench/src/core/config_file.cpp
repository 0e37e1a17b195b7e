/*
 * Saves a PROTOCOL_CONFIG_T to a file of sections and keys, loads it back, and checks it against
 * the ranges the configuration dialog accepts. The table kKeys drives all three: each entry ties a
 * key to its format, its field's accessors and the field's limits. The register arrays stand
 * outside the table and have loops of their own. Loading accepts whatever a field can hold; the
 * dialog's ranges are a separate, later check on the loaded record.
 */
#include <airbench/config_file.h>

#include <airbench/text_codec.h>

#include <platform/profile.h>
#include <platform/value_text.h>

#include <airbench/config_calc.h>

#include <platform/hex_digit.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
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
    // Passing through int32_t is what extends the sign: an int16_t of -90 becomes 0xFFFFFFA6,
    // which "%d" prints as -90 again and put_word cuts back to the same field value.
    if constexpr (std::is_signed_v<T>)
        return static_cast<uint32_t>(static_cast<int32_t>(c.*Member));
    else
        return static_cast<uint32_t>(c.*Member);
}

template <auto Member>
void put_word(PROTOCOL_CONFIG_T &c, uint32_t word)
{
    using T = std::remove_cvref_t<decltype(c.*Member)>;
    c.*Member = static_cast<T>(word);  // modulo 2^width
}

// The values a field holds: its type's, and no more than its format can
// write (the sync word's six digits).
template <auto Member>
constexpr int64_t field_min()
{
    using T = std::remove_cvref_t<decltype(PROTOCOL_CONFIG_T{}.*Member)>;
    return std::numeric_limits<T>::min();
}

template <auto Member>
constexpr int64_t field_max(Format format)
{
    using T = std::remove_cvref_t<decltype(PROTOCOL_CONFIG_T{}.*Member)>;
    const int64_t type_max = std::numeric_limits<T>::max();
    // Only Hex6 needs a cap, because sync_word is a 32-bit field. The Hex2 fields are uint8_t, so
    // their type already stops them at 0xff.
    return format == Format::Hex6 ? std::min<int64_t>(type_max, 0xFFFFFF) : type_max;
}

// The accessors are plain function pointers to template instances, so that one table can hold
// fields of different widths. min and max are the limits of storage and format, not those of the
// dialog.
struct Key {
    const char *section;
    const char *name;
    Format format;
    uint32_t (*get)(const PROTOCOL_CONFIG_T &);
    void (*put)(PROTOCOL_CONFIG_T &, uint32_t);
    int64_t min, max;
};

// The member's name is also the key's spelling in the file. Renaming a member therefore changes
// the file format: a file saved earlier would have that key reported as missing, and the entry in
// kDialogRanges, matched by the same text, would no longer be found.
#define TRX_KEY(section, field, format)                                                            \
    Key                                                                                            \
    {                                                                                              \
        section, #field, Format::format, &get_word<&PROTOCOL_CONFIG_T::field>,                     \
            &put_word<&PROTOCOL_CONFIG_T::field>, field_min<&PROTOCOL_CONFIG_T::field>(),          \
            field_max<&PROTOCOL_CONFIG_T::field>(Format::format)                                   \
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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The whole text as one number of the format: "0x" and hexadecimal digits
// for the hex formats, an optional sign and decimal digits otherwise, with
// nothing but blanks around it. Magnitudes past any field saturate, so that
// they read as out of range rather than wrap.
std::optional<int64_t> read_number(bool hex, std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (hex) {
        // At least one digit must follow the prefix, and neither a sign nor an upper-case "0X" is
        // accepted here.
        if (text.size() < 3 || text[0] != '0' || text[1] != 'x')
            return std::nullopt;
        text.remove_prefix(2);
    } else if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Catches text that was blank or only a sign, which would otherwise pass the loop below and
    // read as 0.
    if (text.empty())
        return std::nullopt;
    // 2^40 lies beyond every 32-bit field, and sixteen times it plus a digit is still far below
    // 2^63, so the product cannot overflow before min cuts it. With "99999999999999" v stops at
    // 2^40, the remaining characters are still checked as digits, and the caller's range test
    // refuses the result.
    constexpr int64_t kSaturated = int64_t(1) << 40;
    int64_t v = 0;
    for (char c : text) {
        // The same helper serves both bases: in a decimal number a letter such as "a" has the
        // value 10 and is refused by the test against the base.
        const int d = platform::hex_digit_value(c);
        if (d < 0 || d >= (hex ? 16 : 10))
            return std::nullopt;
        v = std::min(kSaturated, v * (hex ? 16 : 10) + d);
    }
    return negative ? -v : v;
}

std::string range_of(bool hex, int64_t lo, int64_t hi)
{
    if (hex)
        return format_value("0x%llx to 0x%llx", (unsigned long long)lo, (unsigned long long)hi);
    return format_value("%lld to %lld", (long long)lo, (long long)hi);
}

// Reads a present value into word. False when it is no number of its format
// or its value does not fit the field, with *problem saying the latter.
bool read_value(bool hex, std::string_view text, int64_t min, int64_t max, uint32_t *word,
                std::string *problem)
{
    const std::optional<int64_t> v = read_number(hex, text);
    if (!v)
        return false;
    // For preamble_byte the text "0x1ff" reads as 511, above 255, and the problem becomes "0x1ff
    // does not fit the field (0x0 to 0xff)". The problem stays empty for text that is no number,
    // which lets the caller tell the two cases apart.
    if (*v < min || *v > max) {
        *problem = std::string(text) + " does not fit the field (" + range_of(hex, min, max) + ")";
        return false;
    }
    *word = static_cast<uint32_t>(*v);
    return true;
}

}  // namespace

// The number is written in hexadecimal, so register 11 has the key "R0b", not "R11".
std::string config_register_key(int number) { return format_value("R%02x", unsigned(number)); }

// Sets the keys on top of the contents loaded from path and calls save only once all of them were
// accepted; the first refusal skips the rest.
bool save_config_file(const std::string &path, const PROTOCOL_CONFIG_T &config,
                      const std::string &name)
{
    platform::ProfileFile file;
    if (!file.load(path))
        return false;
    bool ok = file.set(kConfigSection, kConfigNameKey, name);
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
        // Gives this failure an error code of its own; otherwise errno would hold whatever an
        // earlier call left there.
        errno = EINVAL;
        return false;
    }
    return file.save(path);
}

// Returns kConfigFileUnreadable with the outputs untouched, or else the number of keys whose value
// was refused. Absent keys are not counted, only appended to missing, which is not cleared first.
// Good values are stored as they are met, so a nonzero count leaves config partly updated and name
// already replaced; a caller that wants all or nothing must pass a copy. Fields with an absent or
// refused key keep the value they came in with.
int load_config_file(const std::string &path, PROTOCOL_CONFIG_T &config, std::string &name,
                     ConfigKey *first_failed, std::vector<ConfigKey> *missing)
{
    platform::ProfileFile file;
    if (!file.load(path))
        return kConfigFileUnreadable;

    std::string text = file.get(kConfigSection, kConfigNameKey, kMissingConfigName);
    cut_utf8(text, kConfigNameMax);
    name = std::move(text);

    int failed = 0;
    const auto read = [&](const char *section, const std::string &key, bool hex, int64_t min,
                          int64_t max, const std::function<void(uint32_t)> &store) {
        const std::optional<std::string> value = file.find(section, key);
        if (!value) {
            if (missing)
                missing->push_back({section, key, {}});
            return;
        }
        uint32_t word = 0;
        std::string problem;
        if (read_value(hex, *value, min, max, &word, &problem)) {
            store(word);
            return;
        }
        // The increment stands first so that failures are counted even when first_failed is null.
        // Only the first one in reading order is recorded: receive registers, transmit registers,
        // then kKeys.
        if (failed++ == 0 && first_failed)
            *first_failed = {section, key, problem};
    };
    constexpr int64_t kWordMax = std::numeric_limits<uint32_t>::max();
    for (size_t i = 0; i < 9; ++i)
        read(kRxRegsSection, config_register_key(kRxRegisterNumbers[i]), true, 0, kWordMax,
             [&](uint32_t w) { config.rx_regs[i] = w; });
    for (size_t i = 0; i < 2; ++i)
        read(kTxRegsSection, config_register_key(kTxRegisterNumbers[i]), true, 0, kWordMax,
             [&](uint32_t w) { config.tx_regs[i] = w; });
    for (const Key &key : kKeys)
        read(key.section, key.name, key.format == Format::Hex2 || key.format == Format::Hex6,
             key.min, key.max, [&](uint32_t w) { key.put(config, w); });
    return failed;
}

namespace {

// What OK accepts, by key; the addresses are bounded by Max Address.
struct DialogRange {
    // Must match a name in kKeys exactly; a key without an entry here, such as sync_word, is not
    // checked.
    const char *key;
    int64_t lo, hi;
};

// A negative marker works because no real upper bound in the table is below 0.
constexpr int64_t kUpToMaxAddress = -1;

// Some limits are tighter than the field: trx5590_xtal is unsigned, so 3000000000 loads from a
// file but is refused here.
constexpr DialogRange kDialogRanges[] = {
    {"trx5590_xtal", 0, std::numeric_limits<int32_t>::max()},
    {"trx5590_rdiv", 1, 7},
    {"baud_rate", 1, 55000},
    {"preamble_byte", 0, 255},
    {"preamble_length", 2, 128},
    {"trx_turnaround", 10, 255},
    {"cca_num_meas", 1, 255},
    {"cca_meas_spacing", 1, 255},
    {"rssi_threshold", -120, 0},
    {"unit_short_address", 0, kUpToMaxAddress},
    {"associated_bs_short_address", 0, kUpToMaxAddress},
    {"max_address_value", 4, 254},
    {"max_payload", 2, 240},
    {"num_bs_tx_buffers", 1, 128},
    {"max_retries", 1, 32},
    {"max_cca_attempts", 1, 32},
    {"backoff_period_min", 50, 32767},
    {"backoff_period_range", 1, 255},
    {"rfcn0_freq", kRfFreqMin, kRfFreqMax},
    {"rfcn_spacing", 1, 5000},
    {"hopping_code", 0, 127},
    {"beacon_spacing", 1, 255},
    {"ep_resync_period", 1, 32767},
    {"beacon_length_correction", 0, 48},
};

}  // namespace

// The address limits follow the record passed in: with max_address_value at 20, unit_short_address
// may be 0 to 20. The same key can therefore get another range once that field changes.
std::optional<ConfigRange> config_dialog_range(std::string_view key,
                                               const PROTOCOL_CONFIG_T &config)
{
    for (const DialogRange &r : kDialogRanges)
        if (key == r.key)
            return ConfigRange{r.lo, r.hi == kUpToMaxAddress ? config.max_address_value : r.hi};
    return std::nullopt;
}

std::string integer_range_text(const ConfigRange &range)
{
    return format_value("an integer between %lld and %lld", (long long)range.lo,
                        (long long)range.hi);
}

// Keys listed in missing are passed over, since their fields do not hold values from the file. The
// result is the first refusal in kKeys order, or nothing when every checked field is in range; the
// registers are not looked at.
std::optional<ConfigKey> first_refused_by_dialog(const PROTOCOL_CONFIG_T &config,
                                                 const std::vector<ConfigKey> &missing)
{
    for (const Key &key : kKeys) {
        if (std::any_of(missing.begin(), missing.end(), [&](const ConfigKey &m) {
                return m.section == key.section && m.name == key.name;
            }))
            continue;
        const std::optional<ConfigRange> range = config_dialog_range(key.name, config);
        if (!range)
            continue;
        // Read back as the field holds it: signed fields with their sign.
        const uint32_t word = key.get(config);
        // key.min is the type's lowest value, so it is negative exactly for the signed fields.
        // Without the distinction an rssi_threshold of -90, held as 0xFFFFFFA6, would read as
        // 4294967206 and be refused although it lies within -120 to 0.
        const int64_t v = key.min < 0 ? int64_t(static_cast<int32_t>(word)) : int64_t(word);
        if (v < range->lo || v > range->hi)
            return ConfigKey{key.section, key.name,
                             format_value("%lld is outside what OK accepts (", (long long)v) +
                                 integer_range_text(*range) + ")"};
    }
    return std::nullopt;
}

}  // namespace airbench
