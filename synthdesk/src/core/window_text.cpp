#include <synthdesk/window_text.h>

#include <platform/profile.h>

namespace synthdesk {

std::string connectedText(uint16_t softwareVersion)
{
    return platform::format_value("TRX5590 target board. (S/W versions  RPC=0x%02x, MAC=0x%02x)",
                                  static_cast<unsigned>(softwareVersion >> 8),
                                  static_cast<unsigned>(softwareVersion & 0xFFu));
}

std::string updatedRegisterStatus(int n)
{
    return platform::format_value("Updated register %d...", n);
}

}  // namespace synthdesk
