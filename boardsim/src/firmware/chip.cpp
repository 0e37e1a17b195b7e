#include <boardsim/firmware/chip.h>

namespace boardsim::firmware {

namespace {

// Idle-channel and sensor values around which the readback varies: an AFC
// word for an IF near 100 kHz with the usual 11.0592 MHz crystal, a quiet
// channel at full LNA gain, a 3.3 V supply, a board at room temperature and
// a filter calibrated once.
constexpr int kAfcCentre = 2370;
constexpr int kRssiNoiseLevel = 20;
constexpr uint32_t kRssiFilterGain = 2;
constexpr uint32_t kRssiLnaGain = 3;
constexpr int kBatteryCode = 70;      // x 1/21.1 V
constexpr int kTemperatureCode = 79;  // x 1/42.1 V
constexpr int kExternalPinCode = 24;  // x 1/42.1 V
// Named apart from the readback mode kFilterCal, which hides a constant of
// the same name inside the chip's members.
constexpr uint32_t kFilterCalResult = 101;

}  // namespace

Chip::Chip(uint32_t seed) : rng_(seed ? seed : 1)
{
    for (int n = 0; n < kRegisterCount; ++n)
        regs_[static_cast<std::size_t>(n)] = static_cast<uint32_t>(n);
}

bool Chip::write(std::span<const uint8_t, 4> word_be)
{
    return write_word(uint32_t{word_be[0]} << 24 | uint32_t{word_be[1]} << 16 |
                      uint32_t{word_be[2]} << 8 | uint32_t{word_be[3]});
}

bool Chip::write_word(uint32_t word) { return selected_ && load_word(word); }

bool Chip::load_word(uint32_t word)
{
    const uint32_t n = word & 0xF;
    if (n >= kRegisterCount)
        return false;
    regs_[n] = word;
    return true;
}

int Chip::jitter(int spread)
{
    // xorshift32: cheap, repeatable for a given seed.
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return static_cast<int>(rng_ % static_cast<uint32_t>(2 * spread + 1)) - spread;
}

uint32_t Chip::readback(uint8_t request)
{
    if (!selected_ || !(request & kReadbackEnable))
        return 0;
    regs_[7] = uint32_t{request} << 4 | 7;
    const auto mode = static_cast<ReadbackMode>((request >> 2) & 3);
    const auto input = static_cast<AdcInput>(request & 3);
    switch (mode) {
    case kAfcWord: return static_cast<uint32_t>(kAfcCentre + jitter(6)) & 0xFFFF;
    case kAdcOutput:
        switch (input) {
        case kRssi:
            return kRssiLnaGain << 9 | kRssiFilterGain << 7 |
                   static_cast<uint32_t>(kRssiNoiseLevel + jitter(2));
        case kBattery: return static_cast<uint32_t>(kBatteryCode + jitter(1));
        case kTemperature: return static_cast<uint32_t>(kTemperatureCode + jitter(1));
        case kExternalPin: return static_cast<uint32_t>(kExternalPinCode + jitter(1));
        }
        break;
    case kFilterCal: return kFilterCalResult;
    case kSiliconRev: return uint32_t{kProductCode} << 8 | kRevisionCode;
    }
    return 0;
}

}  // namespace boardsim::firmware
