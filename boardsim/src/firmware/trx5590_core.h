#pragma once

// What the TRX5590 firmware's files share: the state every part works on
// (trx5590_firmware.cpp: the opcode dispatcher; request_trace.cpp: the
// request log's text; trx5590_console.cpp and trx5590_replay.cpp: the
// console commands), the bounds-checked reader of a request's arguments and
// hex text.

#include <boardsim/trx5590_firmware.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

namespace trx5590 {

// Bounds-checked big-endian reads over one request's arguments.
class Args {
public:
    explicit Args(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t n) const { return bytes_.size() - pos_ >= n; }
    uint8_t u8() { return bytes_[pos_++]; }
    uint16_t u16()
    {
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32()
    {
        const uint32_t hi = u16();
        return hi << 16 | u16();
    }
    std::span<const uint8_t> block(std::size_t n)
    {
        const auto b = bytes_.subspan(pos_, n);
        pos_ += n;
        return b;
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// "0x" and the value in the given number of hex digits.
std::string hex(uint32_t v, int digits);
// Bytes in hex, blank-separated; past limit of them "...".
std::string hex_bytes(std::span<const uint8_t> bytes, std::size_t limit);

}  // namespace trx5590

struct Trx5590Firmware::Core {
    explicit Core(Trx5590Options o)
        : options(std::move(o)), eeprom(options.eeprom_file), chip(options.seed),
          phy(options.clock), mac(phy, options.peers, options.seed * 2654435761u + 1)
    {
        apply(firmware::settings_from_image(firmware::image_from_eeprom(eeprom)));
    }

    void apply(const firmware::ProtocolSettings &s)
    {
        settings = s;
        mac.configure(s);
        phy.configure(s.baud_rate, s.preamble_length);
        for (uint32_t word : s.rx_regs)
            chip.load_word(word);
    }

    void i2c_error()
    {
        if (host)
            host->send_i2c_error(firmware::Eeprom::kI2cAddressNack);
    }

    // The opcode dispatcher (trx5590_firmware.cpp).
    std::vector<uint8_t> handle(std::span<const uint8_t> request);

    // The received packets of a capture, played back as if heard
    // (trx5590_replay.cpp).
    struct Replay {
        struct Packet {
            std::chrono::microseconds offset;  // from the start of the replay
            uint8_t source;
            int8_t rssi_dbm;
            std::vector<uint8_t> payload;
        };
        std::string file;
        std::vector<Packet> packets;
        std::size_t next = 0;
        std::size_t dropped = 0;  // came while the MAC was closed
        bool stopped = false;
        std::chrono::steady_clock::time_point start;
        uint64_t generation = 0;  // a newer replay or a stop ends the older one's timers
    };

    std::chrono::steady_clock::time_point now() const
    {
        return options.clock ? options.clock() : std::chrono::steady_clock::now();
    }
    void replay_step(uint64_t generation);

    mutable std::recursive_mutex mutex;
    Trx5590Options options;  // guarded by mutex, like everything below
    firmware::Eeprom eeprom;
    firmware::Chip chip;
    firmware::Phy phy;
    firmware::Mac mac;
    firmware::ProtocolSettings settings;
    HostPort *host = nullptr;
    firmware::Mac::Schedule schedule;  // the board's timers, run under mutex; empty until attached
    Replay replay;
};

}  // namespace boardsim
