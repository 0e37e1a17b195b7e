/*
 * Converts protocol settings to and from an image of 32-bit words, one word per setting or radio
 * register. A single table, kFields, ties each word to its EEPROM address, its accepted values and
 * the member it feeds, and both directions walk it by index. Words come either from a packed block
 * or from the EEPROM, and settings_from_image() then checks them one at a time. A word that is
 * erased or fails its check leaves the default in place, so one bad entry does not spoil the
 * others.
 */
#include <boardsim/firmware/config.h>
#include <boardsim/firmware/eeprom.h>

#include <type_traits>

namespace boardsim::firmware {

namespace {

// Register number expected in the low four bits of each slot's word. Slots and numbers part ways
// at the end: slot 7 holds register 9 and slot 8 register 11.
constexpr std::array<uint8_t, 9> kRxRegNumbers = {0, 1, 2, 3, 4, 5, 6, 9, 11};
constexpr std::array<uint8_t, 2> kTxRegNumbers = {0, 2};

enum class Kind { Number, RxReg, TxReg };

// One image word: where it lives, which values it may hold, and the field
// it feeds.
struct Field {
    // Byte address in the EEPROM. The position in an image is the table index, not this address.
    uint16_t address;
    Kind kind;
    std::size_t index;  // register entry for RxReg / TxReg
    // Inclusive limits, used for Kind::Number only. They are 64 bits wide so that signed limits
    // and unsigned ones up to 0xFFFFFFFE fit one type.
    int64_t lo, hi;
    bool is_signed;
    // Null for register entries, which are reached through index instead.
    void (*set)(ProtocolSettings &, int64_t);
    int64_t (*get)(const ProtocolSettings &);
};

// Each member gets its own instantiation, which gives the table a plain function pointer. The cast
// can narrow, so the caller checks the range first.
template <auto M>
void set_member(ProtocolSettings &s, int64_t v)
{
    using T = std::remove_cvref_t<decltype(s.*M)>;
    s.*M = static_cast<T>(v);
}

template <auto M>
int64_t get_member(const ProtocolSettings &s)
{
    return static_cast<int64_t>(s.*M);
}

// Signedness comes from the member's own type, so a table row cannot disagree with the struct
// about how its word is read.
template <auto M>
constexpr Field number(uint16_t address, int64_t lo, int64_t hi)
{
    using T = std::remove_cvref_t<decltype(std::declval<ProtocolSettings &>().*M)>;
    return {address, Kind::Number, 0, lo, hi, std::is_signed_v<T>, &set_member<M>, &get_member<M>};
}

// Only 0 and 1 are accepted; a word of 2 is ignored rather than taken as true.
template <auto M>
constexpr Field flag(uint16_t address)
{
    return number<M>(address, 0, 1);
}

// Registers sit in consecutive words: slot 0 at 0x20, slot 8 at 0x40.
constexpr Field rx_reg(std::size_t i)
{
    return {static_cast<uint16_t>(0x20 + 4 * i), Kind::RxReg, i, 0, 0, false, nullptr, nullptr};
}

constexpr Field tx_reg(std::size_t i)
{
    return {static_cast<uint16_t>(0x50 + 4 * i), Kind::TxReg, i, 0, 0, false, nullptr, nullptr};
}

using S = ProtocolSettings;

// In address order; the ranges are those the configuration dialog enforces.
const std::array<Field, kImageWords> kFields = {
    flag<&S::is_basestation>(0x04),
    number<&S::unit_short_address>(0x08, 0, 254),
    number<&S::associated_bs_short_address>(0x0C, 0, 254),
    rx_reg(0),
    rx_reg(1),
    rx_reg(2),
    rx_reg(3),
    rx_reg(4),
    rx_reg(5),
    rx_reg(6),
    rx_reg(7),
    rx_reg(8),
    tx_reg(0),
    tx_reg(1),
    flag<&S::use_csma>(0x60),
    flag<&S::cca_after_max_retries>(0x64),
    flag<&S::enab_hopping>(0x68),
    flag<&S::debug_hopping>(0x6C),
    flag<&S::use_5590_tx_clk>(0x70),
    number<&S::trx5590_xtal>(0x80, 1, 0xFFFFFFFE),
    number<&S::trx5590_rdiv>(0x84, 1, 7),
    number<&S::baud_rate>(0x88, 1, 55000),
    number<&S::preamble_byte>(0x8C, 0, 255),
    number<&S::preamble_length>(0x90, 2, 128),
    number<&S::sync_word>(0x94, 0, 0xFFFFFF),
    number<&S::trx_turnaround>(0x98, 10, 255),
    number<&S::cca_num_meas>(0x9C, 1, 255),
    number<&S::cca_meas_spacing>(0xA0, 1, 255),
    number<&S::rssi_threshold>(0xA4, -120, 0),
    number<&S::max_address_value>(0xC0, 4, 254),
    number<&S::max_payload>(0xC4, 2, 240),
    number<&S::num_bs_tx_buffers>(0xC8, 1, 128),
    number<&S::max_retries>(0xCC, 1, 32),
    number<&S::max_cca_attempts>(0xD0, 1, 32),
    number<&S::backoff_period_min>(0xD4, 50, 32767),
    number<&S::backoff_period_range>(0xD8, 1, 255),
    number<&S::rfcn0_freq>(0xE0, 4300000, 9500000),
    number<&S::rfcn_spacing>(0xE4, 1, 5000),
    number<&S::hopping_code>(0xE8, 0, 127),
    number<&S::beacon_spacing>(0xEC, 1, 255),
    number<&S::ep_resync_period>(0xF0, 1, 32767),
    number<&S::beacon_length_correction>(0xF4, 0, 48),
};

// Derived from the table so that addresses and image words share one order.
std::array<uint16_t, kImageWords> addresses()
{
    std::array<uint16_t, kImageWords> a{};
    for (std::size_t i = 0; i < kImageWords; ++i)
        a[i] = kFields[i].address;
    return a;
}

}  // namespace

// Stays below kFields, whose entries addresses() reads.
const std::array<uint16_t, kImageWords> kImageAddresses = addresses();

ProtocolSettings default_settings()
{
    ProtocolSettings s{};
    s.is_basestation = false;
    s.unit_short_address = 0x01;
    s.associated_bs_short_address = 0x00;
    // Receive-mode words for 868.3 MHz with an 11.0592 MHz crystal, and the
    // matching transmit words.
    s.rx_regs = {0x7A73F740, 0x00469011, 0x80256032, 0x006F1253, 0x00000254,
                 0x0002AA05, 0x0DD00376, 0x00000009, 0x00002F7B};
    s.tx_regs = {0x72741C50, 0x80256032};
    s.use_csma = true;
    s.cca_after_max_retries = false;
    s.enab_hopping = false;
    s.debug_hopping = false;
    s.use_5590_tx_clk = true;
    // In steps of 100 Hz, so this is the 11.0592 MHz crystal the register words assume.
    s.trx5590_xtal = 110592;
    s.trx5590_rdiv = 1;
    s.baud_rate = 19200;
    s.preamble_byte = 0xAA;
    s.preamble_length = 8;
    s.sync_word = 0x12D391;
    s.trx_turnaround = 40;
    s.cca_num_meas = 4;
    s.cca_meas_spacing = 5;
    s.rssi_threshold = -90;
    s.max_address_value = 254;
    s.max_payload = 240;
    s.num_bs_tx_buffers = 8;
    s.max_retries = 3;
    s.max_cca_attempts = 4;
    s.backoff_period_min = 50;
    s.backoff_period_range = 100;
    // Also in steps of 100 Hz: 868.3 MHz, the frequency of the register words above.
    s.rfcn0_freq = 8683000;
    s.rfcn_spacing = 2000;
    s.hopping_code = 0;
    s.beacon_spacing = 10;
    s.ep_resync_period = 100;
    s.beacon_length_correction = 0;
    return s;
}

ProtocolSettings settings_from_image(const ImageWords &words)
{
    // Starting from the defaults means each word only has to be applied or skipped.
    ProtocolSettings s = default_settings();
    for (std::size_t i = 0; i < kImageWords; ++i) {
        const Field &f = kFields[i];
        const uint32_t w = words[i];
        // Erased reads as -1 to a signed field, which may be in its range.
        if (w == 0xFFFFFFFF)
            continue;
        switch (f.kind) {
        case Kind::RxReg:
            // Only the register number is checked, not the other bits. It keeps a word meant for
            // one register from landing in another's slot.
            if ((w & 0xF) == kRxRegNumbers[f.index])
                s.rx_regs[f.index] = w;
            break;
        case Kind::TxReg:
            if ((w & 0xF) == kTxRegNumbers[f.index])
                s.tx_regs[f.index] = w;
            break;
        case Kind::Number: {
            // A signed field reads 0xFFFFFFA6 as -90. An unsigned one widens without a sign, so
            // 0xFFFFFFFE stays a large positive number.
            const int64_t v = f.is_signed ? int64_t{static_cast<int32_t>(w)} : int64_t{w};
            if (v >= f.lo && v <= f.hi)
                f.set(s, v);
            break;
        }
        }
    }
    return s;
}

// Inverse of settings_from_image() for values that pass its checks. Nothing is checked here, so an
// out-of-range setting is written as it is and then ignored when read back. Negative values become
// two's complement: -90 is stored as 0xFFFFFFA6.
ImageWords image_from_settings(const ProtocolSettings &settings)
{
    ImageWords words{};
    for (std::size_t i = 0; i < kImageWords; ++i) {
        const Field &f = kFields[i];
        switch (f.kind) {
        case Kind::RxReg: words[i] = settings.rx_regs[f.index]; break;
        case Kind::TxReg: words[i] = settings.tx_regs[f.index]; break;
        case Kind::Number: words[i] = static_cast<uint32_t>(f.get(settings)); break;
        }
    }
    return words;
}

// The block holds the words back to back in table order, high byte first, without the gaps of the
// EEPROM layout. Word 3, which lives at address 0x20, is therefore at bytes 12 to 15. A block of
// any other length is refused whole.
std::optional<ImageWords> image_from_block(std::span<const uint8_t> block)
{
    if (block.size() != kConfigBlockBytes)
        return std::nullopt;
    ImageWords words{};
    for (std::size_t i = 0; i < kImageWords; ++i) {
        const auto *p = block.data() + 4 * i;
        words[i] =
            uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
    }
    return words;
}

ImageWords image_from_eeprom(const Eeprom &eeprom)
{
    ImageWords words{};
    // An address beyond the EEPROM counts as erased, which later selects the default.
    for (std::size_t i = 0; i < kImageWords; ++i)
        words[i] = eeprom.read_word(kImageAddresses[i]).value_or(0xFFFFFFFF);
    return words;
}

}  // namespace boardsim::firmware
