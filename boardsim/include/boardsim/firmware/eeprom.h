#pragma once

// The board's serial EEPROM: 32 KiB behind 16-bit byte addresses, erased to
// 0xFF, words stored most significant byte first.
//
// Not thread-safe: the firmware serialises every use. Never blocks beyond the
// write-through to its backing file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace boardsim::firmware {

class Eeprom {
public:
    static constexpr std::size_t kCapacity = 32 * 1024;
    // Page erase clears the aligned 64-byte page that holds the address.
    static constexpr std::size_t kPageSize = 64;
    // I2C error code the board reports when an access runs past the capacity
    // (the device does not acknowledge the address).
    static constexpr uint8_t kI2cAddressNack = 0x02;

    // Without a backing file the EEPROM starts erased and lives in memory.
    // With one, a missing file starts erased and is created on the first
    // change; an existing file must hold exactly kCapacity bytes and is
    // loaded. Throws std::runtime_error for a file that cannot be read or has
    // another size (it is never overwritten then).
    explicit Eeprom(std::filesystem::path backing_file = {});

    // Each access returns nullopt / false, changing nothing, when any byte of
    // it lies beyond the capacity.
    std::optional<uint8_t> read_byte(uint16_t address) const;
    bool write_byte(uint16_t address, uint8_t value);
    std::optional<uint32_t> read_word(uint16_t address) const;
    bool write_word(uint16_t address, uint32_t value);
    bool erase_page(uint16_t address);
    void erase_all();

    std::span<const uint8_t, kCapacity> bytes() const { return data_; }
    const std::filesystem::path &backing_file() const { return file_; }
    // Text of the last failed write-through, empty while every save worked.
    // A failed save keeps the change in memory; the next change retries.
    const std::string &save_error() const { return save_error_; }

private:
    void changed();

    std::array<uint8_t, kCapacity> data_;
    std::filesystem::path file_;
    std::string save_error_;
};

}  // namespace boardsim::firmware
