#pragma once

// The seam between the simulated board's USB side and its firmware.
//
// The USB side reassembles each request from the host and hands it to the
// firmware; whatever the firmware returns goes back as a notice of type 1 and
// a return-value message. Everything else the firmware says (events, user
// interrupts, I2C error reports) goes through the HostPort at any moment, from
// any thread. Delayed work (air time of a packet, say) goes through Timers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

// Firmware versions the simulated board reports by default.
inline constexpr uint8_t kDefaultRpcVersion = 0x02;
inline constexpr uint8_t kDefaultMacVersion = 0x05;

// Unsolicited traffic from the board to the host. Thread-safe; messages are
// queued and delivered in the order sent.
class HostPort {
public:
    virtual ~HostPort() = default;
    // Notice 2 plus an event message (kind, peer, rssi, length, payload).
    virtual void send_event(uint8_t kind, uint8_t peer, int8_t rssi_dbm,
                            std::span<const uint8_t> payload) = 0;
    // Notice 3 plus a data message the host reads and ignores.
    virtual void send_user_interrupt(std::span<const uint8_t> data = {}) = 0;
    // Notice 16 plus one packet whose first byte is the code.
    virtual void send_i2c_error(uint8_t code) = 0;
};

// One-shot timers run on the board's own thread, in due order. Thread-safe.
class Timers {
public:
    virtual ~Timers() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

class Firmware {
public:
    virtual ~Firmware() = default;

    // Called once by the board before any request, with ports that outlive
    // the firmware's use of them.
    virtual void attach(HostPort *host, Timers *timers) = 0;

    // One whole request: opcode then arguments. Returns the return value
    // (empty for operations without a result). Runs on the board's thread;
    // an I2C error report sent from here reaches the host before the return
    // value.
    virtual std::vector<uint8_t> handle_request(std::span<const uint8_t> request) = 0;

    // Console commands of the boardsim program that belong to the firmware
    // (peers, EEPROM dump, chip registers...). Returns false when the command
    // is not the firmware's. help() lists them, one per line.
    virtual bool command(const std::string &line, std::ostream &out)
    {
        (void)line;
        (void)out;
        return false;
    }
    virtual std::string help() const { return {}; }

    // One line describing a request for the boardsim program's request log
    // ("opcode and arguments in hex" at least).
    virtual std::string describe_request(std::span<const uint8_t> request) const;
};

}  // namespace boardsim
