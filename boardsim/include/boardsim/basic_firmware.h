#pragma once

// The smallest firmware a board can run: opcode 1 answers the version word
// (kDefaultRpcVersion in the high byte, kDefaultMacVersion in the low byte),
// every other opcode an empty return value. For tests of the USB side that
// need no firmware behaviour.

#include <boardsim/firmware.h>

namespace boardsim {

class BasicFirmware : public Firmware {
public:
    explicit BasicFirmware(uint8_t rpc_version = kDefaultRpcVersion,
                           uint8_t mac_version = kDefaultMacVersion);
    void attach(HostPort *host, Timers *timers) override;
    std::vector<uint8_t> handle_request(std::span<const uint8_t> request) override;

private:
    uint8_t rpc_version_;
    uint8_t mac_version_;
};

}  // namespace boardsim
