/*
 * Works out how long a frame occupies the air and what share of a sliding window was spent
 * sending. record_transmit appends bursts stamped by clock_, and duty_cycle drops expired ones
 * from the front before summing the rest, so both must read the same clock.
 */
#include <boardsim/firmware/phy.h>

#include <algorithm>

namespace boardsim::firmware {

using namespace std::chrono;

Phy::Phy(Clock clock) : clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return steady_clock::now(); };
}

void Phy::configure(uint16_t baud_rate, uint8_t preamble_length)
{
    if (baud_rate)
        baud_rate_ = baud_rate;
    preamble_length_ = preamble_length;
}

microseconds Phy::frame_air_time(std::size_t payload_bytes) const
{
    const uint64_t bits = (uint64_t{preamble_length_} + kFrameOverhead + payload_bytes) * 8;
    // Rounds up to whole microseconds: 80 bits at 9600 baud take 8333.3, returned as 8334.
    const uint64_t us = (bits * 1000000 + baud_rate_ - 1) / baud_rate_;
    return microseconds(std::max<uint64_t>(us, 1));
}

void Phy::record_transmit(microseconds air_time)
{
    const auto end = clock_();
    bursts_.push_back({end - air_time, end});
}

uint16_t Phy::duty_cycle()
{
    const auto now = clock_();
    const auto window_start = now - kDutyWindow;
    while (!bursts_.empty() && bursts_.front().end <= window_start)
        bursts_.pop_front();
    microseconds on_air{0};
    // A burst that straddles the window start counts only with its part inside.
    for (const Burst &b : bursts_)
        on_air +=
            duration_cast<microseconds>(std::min(b.end, now) - std::max(b.start, window_start));
    // 100 % of the window is 100 * kUnitsPerPercent.
    const auto window_us = duration_cast<microseconds>(kDutyWindow).count();
    const auto units = on_air.count() * 100 * kUnitsPerPercent / window_us;
    return static_cast<uint16_t>(std::min<int64_t>(units, 0xFFFF));
}

}  // namespace boardsim::firmware
