#pragma once

// The radio's physical layer as the MAC uses it: air time of a frame at the
// configured data rate, and the transmit duty-cycle counter.
//
// The counter sums transmit air time over a sliding window of one hour, as
// sub-GHz duty-cycle rules count it, in units where 648 stands for 1 % (so
// 64800 is a transmitter that never stopped). Not thread-safe: the firmware
// serialises every use.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace boardsim::firmware {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Phy {
public:
    static constexpr std::chrono::hours kDutyWindow{1};
    static constexpr uint32_t kUnitsPerPercent = 648;
    // Every frame carries, besides preamble and payload, a 3-byte sync word,
    // a 4-byte header (length, destination, source, control) and a 2-byte CRC.
    static constexpr std::size_t kFrameOverhead = 3 + 4 + 2;

    // An empty clock means the steady clock.
    explicit Phy(Clock clock = {});

    // A data rate of 0 is refused (the old one stays).
    void configure(uint16_t baud_rate, uint8_t preamble_length);
    uint16_t baud_rate() const { return baud_rate_; }

    // Air time of a frame with this many payload bytes, at least 1 µs.
    std::chrono::microseconds frame_air_time(std::size_t payload_bytes) const;

    // A transmission of this length that ended now.
    void record_transmit(std::chrono::microseconds air_time);
    // The counter for the window that ends now; forgets older transmissions.
    uint16_t duty_cycle();

    std::chrono::steady_clock::time_point now() const { return clock_(); }

private:
    struct Burst {
        std::chrono::steady_clock::time_point start, end;
    };

    Clock clock_;
    uint16_t baud_rate_ = 19200;
    uint8_t preamble_length_ = 8;
    std::deque<Burst> bursts_;
};

}  // namespace boardsim::firmware
