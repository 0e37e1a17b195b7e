#pragma once

// Shared by the configuration tests: a private temporary folder, whole-file
// reads and writes (from the platform's test helpers), and a record with a
// different value in every field.

#include <airbench/protocol_config.h>

#include <platform/testing/temp_dir.h>

namespace airbench::testing {

using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;

// Every field different from its neighbours and from zero; the signed fields
// negative, a flag holding 5.
inline PROTOCOL_CONFIG_T sample_config()
{
    PROTOCOL_CONFIG_T c{};
    for (int i = 0; i < 9; ++i)
        c.rx_regs[i] = 0xA0B0C000u + uint32_t(i) * 0x111u;
    c.tx_regs[0] = 0x7A73F740;
    c.tx_regs[1] = 0x80256032;
    c.trx5590_xtal = 110592;
    c.trx5590_rdiv = 3;
    c.baud_rate = 38400;
    c.use_5590_tx_clk = 1;
    c.preamble_byte = 0xAA;
    c.preamble_length = 8;
    c.sync_word = 0x12AB34;
    c.trx_turnaround = 25;
    c.cca_num_meas = 4;
    c.cca_meas_spacing = 7;
    c.rssi_threshold = -80;
    c.is_basestation = 1;
    c.use_csma = 5;
    c.cca_after_max_retries = 1;
    c.enab_hopping = 1;
    c.unit_short_address = 6;
    c.associated_bs_short_address = 1;
    c.max_address_value = 200;
    c.max_payload = 240;
    c.num_bs_tx_buffers = 16;
    c.max_cca_attempts = 5;
    c.max_retries = 3;
    c.backoff_period_range = 20;
    c.backoff_period_min = -50;
    c.rfcn0_freq = 8683000;
    c.rfcn_spacing = 2500;
    c.ep_resync_period = 1000;
    c.hopping_code = 0x7F;
    c.beacon_spacing = 10;
    c.beacon_length_correction = -12;
    c.debug_hopping = 1;
    return c;
}

}  // namespace airbench::testing
