#pragma once

// The register calculations of the configuration dialog: the synthesizer
// words from the channel-0 frequency, the PA level into the transmit R2 word
// and the receive R5 word from the sync word. Pure functions on the record:
// no state, no locks, callable from any thread.

#include <airbench/protocol_config.h>

#include <cstdint>

namespace airbench {

// Below this channel frequency (100 Hz units: 500 MHz) the divide ratio is
// doubled and the receive R1 word is set for the low band.
inline constexpr uint32_t kLowBandLimit = 5000000;
// The receive synthesizer runs this far (100 Hz units: 200 kHz) below the
// channel.
inline constexpr uint32_t kRxOffset = 2000;
// Receive R1 for the low band: rDivider 1, crystal oscillator on, lowBand 1,
// cpCurrent 2, vcoBias 10.
inline constexpr uint32_t kLowBandRxR1 = 0x000AB011;

// Divide ratio of one synthesizer word: integer part and fractional part in
// units of 1/32768, doubled below kLowBandLimit.
struct DivideRatio {
    uint32_t intN = 0;
    uint32_t fracN = 0;
};

// N = (f x R) / X and F = ((f - (N x X) / R) << 15) / X in 32-bit unsigned
// arithmetic, except that the shift and the division by X use a 64-bit
// intermediate (a remainder shifted by 15 overflows 32 bits for any crystal
// above 13.1072 MHz). Both doubled when f < kLowBandLimit. X and R must not
// be zero.
DivideRatio synth_divide_ratio(uint32_t f, uint32_t xtal, uint32_t rdiv);

// The synthesizer word: old bits 0-3 and 27-31 kept, (N << 19) | (F << 4)
// combined without masking them to their fields, so that a doubled fraction
// reaching bit 15 carries into the (even) integer part.
uint32_t synth_word(uint32_t old_word, const DivideRatio &ratio);

// The channel frequencies the dialog accepts (100 Hz units).
inline constexpr uint32_t kRfFreqMin = 4300000;
inline constexpr uint32_t kRfFreqMax = 9500000;

enum class SynthCalcResult {
    Done,
    ZeroDivisor,  // trx5590_xtal or trx5590_rdiv is zero
    // An integer part above 255 would overwrite bits 27-31. The three say
    // what the user must change:
    FrequencyOutOfRange,  // rfcn0_freq lies outside kRfFreqMin..kRfFreqMax
    RDividerTooHigh,      // it would fit with a smaller trx5590_rdiv
    XtalTooLow,           // it fits with no divider: the crystal is too slow
};

// "Calc Synth Regs": transmit R0 from rfcn0_freq, receive R0 from 200 kHz
// below it, and below 500 MHz the receive R1 word kLowBandRxR1. The two
// threshold tests are separate (transmit on f, receive on f - 2000). Unless
// it returns Done the record is unchanged.
SynthCalcResult calc_synth_regs(PROTOCOL_CONFIG_T &config);

// "Calc PA Reg": the level is cut to 6 bits, stored in paLevel (bits 9-14) of
// the transmit R2 word with every other bit kept, and returned.
int32_t calc_pa_reg(PROTOCOL_CONFIG_T &config, int32_t pa_level);

// The PA level the dialog shows for a record: bits 9-14 of transmit R2.
int32_t pa_level_of(const PROTOCOL_CONFIG_T &config);

// "Calc Rx Sync Word Reg": receive R5 = bit 0 of preamble_byte in bit 31,
// bits 1-23 of sync_word in bits 8-30, and 0x35 in bits 0-7. Nothing of the
// old word is kept.
void calc_rx_sync_word_reg(PROTOCOL_CONFIG_T &config);

}  // namespace airbench
