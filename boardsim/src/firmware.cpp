/*
 * Supplies the plain behaviour a firmware can fall back on: a hex rendering of a request for the
 * log, and a minimal firmware that answers the version request with its two stored bytes and other
 * requests with an empty reply.
 */
#include <boardsim/basic_firmware.h>
#include <boardsim/firmware.h>

#include <pipelane/wire.h>

#include <cstdio>

namespace boardsim {

std::string Firmware::describe_request(std::span<const uint8_t> request) const
{
    if (request.empty())
        return "empty request";
    // The longest text written here, "0x" and two digits, takes five bytes with its terminator.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", request[0]);
    std::string line = std::string("opcode ") + buf;
    if (request.size() > 1) {
        line += " args";
        for (uint8_t b : request.subspan(1)) {
            std::snprintf(buf, sizeof buf, " %02x", b);
            line += buf;
        }
    }
    return line;
}

BasicFirmware::BasicFirmware(uint8_t rpc_version, uint8_t mac_version)
    : rpc_version_(rpc_version), mac_version_(mac_version)
{
}

void BasicFirmware::attach(HostPort *, Timers *) {}

std::vector<uint8_t> BasicFirmware::handle_request(std::span<const uint8_t> request)
{
    if (!request.empty() && request[0] == PL_WIRE_OP_MAC_GET_SW_VERSION)
        return {rpc_version_, mac_version_};
    return {};
}

}  // namespace boardsim
