/*
 * Derives transceiver register words from the frequencies, PA level and sync settings of a
 * PROTOCOL_CONFIG_T and stores them back into that same structure. Synthesizer and PA updates
 * replace bit fields and keep the rest of the old word, while the sync word register is rebuilt
 * whole. calc_synth_regs tests the transmit and receive frequencies before its first write, so a
 * refused configuration stays unchanged.
 */
#include <airbench/config_calc.h>

#include <trx5590/register_image.h>

namespace airbench {

namespace {

namespace fields = trx5590::fields;

// Bits of R0 a synthesizer word keeps: the register number and rxMode,
// pllEnable and muxout.
constexpr uint32_t kSynthKeptBits = 0xF800000Fu;
static_assert(kSynthKeptBits == ~(fields::fracN.mask() | fields::intN.mask()));

constexpr uint32_t kIntNMax = fields::intN.mask() >> fields::intN.pos;

constexpr int kTxR0 = 0, kTxR2 = 1;
constexpr int kRxR0 = 0, kRxR1 = 1, kRxR5 = 5;

}  // namespace

DivideRatio synth_divide_ratio(uint32_t f, uint32_t xtal, uint32_t rdiv)
{
    DivideRatio r;
    r.intN = (f * rdiv) / xtal;
    const uint32_t remainder = f - (r.intN * xtal) / rdiv;
    // Widened to 64 bits because the shift would overflow 32 bits from a remainder of 131072 on.
    // With f = 25000000, xtal = 10000000 and rdiv = 1, intN is 2, the remainder 5000000 and fracN
    // 16384, before any low-band doubling.
    r.fracN = static_cast<uint32_t>((uint64_t(remainder) << 15) / xtal);
    if (f < kLowBandLimit) {
        r.intN *= 2;
        r.fracN *= 2;
    }
    return r;
}

// intN is shifted in unmasked, so one above kIntNMax would spill into the kept bits;
// calc_synth_regs rules that out beforehand.
uint32_t synth_word(uint32_t old_word, const DivideRatio &ratio)
{
    return (old_word & kSynthKeptBits) | (ratio.intN << fields::intN.pos) |
           (ratio.fracN << fields::fracN.pos);
}

SynthCalcResult calc_synth_regs(PROTOCOL_CONFIG_T &config)
{
    const uint32_t x = config.trx5590_xtal;
    const uint32_t r = config.trx5590_rdiv;
    if (x == 0 || r == 0)
        return SynthCalcResult::ZeroDivisor;
    const uint32_t f = config.rfcn0_freq;
    const uint32_t f_rx = f - kRxOffset;
    const auto fits = [&](uint32_t rdiv) {
        return synth_divide_ratio(f, x, rdiv).intN <= kIntNMax &&
               synth_divide_ratio(f_rx, x, rdiv).intN <= kIntNMax;
    };
    if (!fits(r)) {
        // A frequency typed in the wrong unit is the likeliest cause; a
        // smaller divider helps only when R = 1 would fit.
        if (f < kRfFreqMin || f > kRfFreqMax)
            return SynthCalcResult::FrequencyOutOfRange;
        return r > 1 && fits(1) ? SynthCalcResult::RDividerTooHigh : SynthCalcResult::XtalTooLow;
    }
    const DivideRatio tx = synth_divide_ratio(f, x, r);
    const DivideRatio rx = synth_divide_ratio(f_rx, x, r);
    config.tx_regs[kTxR0] = synth_word(config.tx_regs[kTxR0], tx);
    if (f < kLowBandLimit)
        config.rx_regs[kRxR1] = kLowBandRxR1;
    config.rx_regs[kRxR0] = synth_word(config.rx_regs[kRxR0], rx);
    return SynthCalcResult::Done;
}

int32_t calc_pa_reg(PROTOCOL_CONFIG_T &config, int32_t pa_level)
{
    // Bits beyond the field are dropped, so -1 stores the field's maximum; the level really stored
    // is returned.
    const uint32_t p =
        static_cast<uint32_t>(pa_level) & (fields::paLevel.mask() >> fields::paLevel.pos);
    config.tx_regs[kTxR2] =
        (config.tx_regs[kTxR2] & ~fields::paLevel.mask()) | (p << fields::paLevel.pos);
    return static_cast<int32_t>(p);
}

int32_t pa_level_of(const PROTOCOL_CONFIG_T &config)
{
    return static_cast<int32_t>((config.tx_regs[kTxR2] & fields::paLevel.mask()) >>
                                fields::paLevel.pos);
}

void calc_rx_sync_word_reg(PROTOCOL_CONFIG_T &config)
{
    // Bit 0 of the sync word is dropped. Preamble byte 0x55 with sync word 0x123456 gives
    // 0x891A2B35.
    config.rx_regs[kRxR5] = ((uint32_t(config.preamble_byte) & 1u) << 31) |
                            ((config.sync_word & 0xFFFFFEu) << 7) | 0x35u;
}

}  // namespace airbench
