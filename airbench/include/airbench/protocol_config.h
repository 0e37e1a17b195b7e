#pragma once

// The protocol configuration of a target board and the texts that travel
// with it. A plain value, copied whole between the main window, the
// configuration dialog and the request that programs it into the EEPROM.

#include <cstdint>
#include <string>

namespace airbench {

struct PROTOCOL_CONFIG_T {
    uint32_t rx_regs[9];  // chip registers R0..R6, R9, R11
    uint32_t tx_regs[2];  // chip registers R0, R2
    uint32_t trx5590_xtal;
    uint32_t trx5590_rdiv;
    uint16_t baud_rate;
    int32_t use_5590_tx_clk;
    uint8_t preamble_byte;
    uint8_t preamble_length;
    uint32_t sync_word;
    uint8_t trx_turnaround;
    uint8_t cca_num_meas;
    uint8_t cca_meas_spacing;
    int16_t rssi_threshold;
    int32_t is_basestation;
    int32_t use_csma;
    int32_t cca_after_max_retries;
    int32_t enab_hopping;
    uint8_t unit_short_address;
    uint8_t associated_bs_short_address;
    uint8_t max_address_value;
    uint8_t max_payload;
    uint8_t num_bs_tx_buffers;
    uint8_t max_cca_attempts;
    uint8_t max_retries;
    uint8_t backoff_period_range;
    int16_t backoff_period_min;
    uint32_t rfcn0_freq;
    uint16_t rfcn_spacing;
    uint16_t ep_resync_period;
    uint8_t hopping_code;
    uint8_t beacon_spacing;
    int16_t beacon_length_correction;
    int32_t debug_hopping;
};

inline constexpr const char *kNoConfigName = "No config loaded";
inline constexpr const char *kDefaultConfigPath = "Airbench.ini";

// The main window's configuration: the record (every field zero at start;
// there are no built-in defaults), its name and the config file last chosen.
// The configuration dialog works on a copy and hands it back on OK only.
struct ConfigState {
    PROTOCOL_CONFIG_T config{};
    std::string name = kNoConfigName;
    std::string path = kDefaultConfigPath;
};

}  // namespace airbench
