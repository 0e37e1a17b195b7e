#pragma once

// Standard USB descriptors of the simulated board, built byte by byte.

#include <boardsim/board.h>

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim::detail {

inline constexpr uint8_t kStringManufacturer = 1;
inline constexpr uint8_t kStringProduct = 2;
inline constexpr uint8_t kStringSerial = 3;

struct EndpointShape {
    uint8_t address;
    uint8_t attributes;  // transfer type in bits 0-1
    uint16_t max_packet;
    uint8_t interval;
};

// The board's three endpoints in interface order.
std::vector<EndpointShape> board_endpoints();

std::vector<uint8_t> device_descriptor(const BoardIdentity &identity);
// One configuration with one interface (vendor class) and the endpoints.
std::vector<uint8_t> configuration_descriptor(const std::vector<EndpointShape> &endpoints);
// String descriptor 0: the language ids.
std::vector<uint8_t> language_descriptor(const std::vector<uint16_t> &ids);
// A string descriptor from UTF-8 text, cut to fit the 255-byte length byte.
std::vector<uint8_t> string_descriptor(const std::string &utf8);

}  // namespace boardsim::detail
