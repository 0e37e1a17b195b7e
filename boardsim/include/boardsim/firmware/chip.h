#pragma once

// The TRX5590 as the firmware sees it over its serial port: fourteen write
// registers R0..R13, a chip select, and the readback path.
//
// Not thread-safe: the firmware serialises every use.

#include <array>
#include <cstdint>
#include <span>

namespace boardsim::firmware {

class Chip {
public:
    static constexpr int kRegisterCount = 14;
    static constexpr uint8_t kProductCode = 0x21;
    static constexpr uint8_t kRevisionCode = 0x05;

    // Readback request byte: bits 0-1 ADC input, bits 2-3 mode, bit 4 enable.
    enum ReadbackMode : uint8_t { kAfcWord = 0, kAdcOutput = 1, kFilterCal = 2, kSiliconRev = 3 };
    enum AdcInput : uint8_t { kRssi = 0, kBattery = 1, kTemperature = 2, kExternalPin = 3 };
    static constexpr uint8_t kReadbackEnable = 0x10;

    // Every register starts as its own number with all field bits clear;
    // the chip starts deselected. seed makes the varying readback values
    // repeatable.
    explicit Chip(uint32_t seed = 1);

    void select(bool on) { selected_ = on; }
    bool selected() const { return selected_; }

    // Stores the word (big-endian bytes) in the register named by its low
    // four bits, only while selected. Returns whether it was stored; numbers
    // 14 and 15 name no register and are dropped.
    bool write(std::span<const uint8_t, 4> word_be);
    bool write_word(uint32_t word);
    // The firmware's own load of a register, regardless of chip select.
    bool load_word(uint32_t word);

    uint32_t reg(int n) const { return regs_.at(static_cast<std::size_t>(n)); }
    const std::array<uint32_t, kRegisterCount> &registers() const { return regs_; }

    // Readback for the request byte: writes the request into R7 (as the
    // firmware does before clocking the value out) and returns the 16-bit
    // value in a 32-bit word. A deselected chip, or a request without the
    // enable bit, drives nothing and reads 0. AFC and ADC values vary a
    // little from read to read; the RSSI reads the idle channel's noise.
    uint32_t readback(uint8_t request);

private:
    int jitter(int spread);

    std::array<uint32_t, kRegisterCount> regs_{};
    bool selected_ = false;
    uint32_t rng_;
};

}  // namespace boardsim::firmware
