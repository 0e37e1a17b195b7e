#pragma once

// Link and register texts of the main window. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace synthdesk {

inline constexpr std::string_view kLinkInactive = "USB Link Inactive";
inline constexpr std::string_view kInvalidRegisterValue = "Invalid register value, please correct";
// "TRX5590 target board. (S/W versions  RPC=0x%02x, MAC=0x%02x)" with the
// high and the low byte of the software version word.
std::string connectedText(uint16_t softwareVersion);
// "Updated register %d..." with n.
std::string updatedRegisterStatus(int n);

}  // namespace synthdesk
