#pragma once

// The firmware's protocol configuration: what it loads from the 42-word
// image in the first 256 bytes of its EEPROM, takes in a config_set block, or
// falls back to when neither holds a usable value.
//
// A word is used only when it is a value the field can hold (flags 0 or 1,
// numbers within the ranges the configuration dialog enforces, register words
// carrying their own register number); any other word, the 0xFFFFFFFF of an
// erased EEPROM included, leaves that field at its built-in default. So an
// erased or half-programmed image never loads garbage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace boardsim::firmware {

class Eeprom;

struct ProtocolSettings {
    bool is_basestation;
    uint8_t unit_short_address;
    uint8_t associated_bs_short_address;
    std::array<uint32_t, 9> rx_regs;  // R0, R1, R2, R3, R4, R5, R6, R9, R11
    std::array<uint32_t, 2> tx_regs;  // R0, R2
    bool use_csma;
    bool cca_after_max_retries;
    bool enab_hopping;
    bool debug_hopping;
    bool use_5590_tx_clk;
    uint32_t trx5590_xtal;  // 100 Hz units
    uint32_t trx5590_rdiv;
    uint16_t baud_rate;  // bit/s
    uint8_t preamble_byte;
    uint8_t preamble_length;  // bytes
    uint32_t sync_word;       // low 24 bits
    uint8_t trx_turnaround;   // 10 µs units
    uint8_t cca_num_meas;
    uint8_t cca_meas_spacing;  // 100 µs units
    int16_t rssi_threshold;    // dBm
    uint8_t max_address_value;
    uint8_t max_payload;
    uint8_t num_bs_tx_buffers;
    uint8_t max_retries;
    uint8_t max_cca_attempts;
    int16_t backoff_period_min;    // 100 µs units
    uint8_t backoff_period_range;  // 100 µs units
    uint32_t rfcn0_freq;           // 100 Hz units
    uint16_t rfcn_spacing;         // 100 Hz units
    uint8_t hopping_code;
    uint8_t beacon_spacing;
    uint16_t ep_resync_period;
    int16_t beacon_length_correction;

    bool operator==(const ProtocolSettings &) const = default;
};

ProtocolSettings default_settings();

inline constexpr std::size_t kImageWords = 42;
using ImageWords = std::array<uint32_t, kImageWords>;

// Byte addresses of the image words, in address order; the order of
// ImageWords and of a config_set block.
extern const std::array<uint16_t, kImageWords> kImageAddresses;

// Field by field from the defaults; unusable words keep the default.
ProtocolSettings settings_from_image(const ImageWords &words);
// The words as the configuration program writes them (narrow fields widened,
// signed ones sign-extended).
ImageWords image_from_settings(const ProtocolSettings &settings);

// A config_set block is the image's 42 words in address order, each
// big-endian: exactly 168 bytes. Any other length gives nullopt.
inline constexpr std::size_t kConfigBlockBytes = kImageWords * 4;
std::optional<ImageWords> image_from_block(std::span<const uint8_t> block);

// Reads the image words out of the EEPROM.
ImageWords image_from_eeprom(const Eeprom &eeprom);

}  // namespace boardsim::firmware
