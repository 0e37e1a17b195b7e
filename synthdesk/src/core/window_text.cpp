#include <synthdesk/window_text.h>

#include <platform/profile.h>

namespace synthdesk {

namespace {

// "register 4" or "registers 4-6".
std::string registerSpan(int first, int last)
{
    if (first == last)
        return platform::format_value("register %d", first);
    return platform::format_value("registers %d-%d", first, last);
}

}  // namespace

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

std::string updateFailedStatus(int failed, int last)
{
    std::string text = platform::format_value("Failed to update register %d", failed);
    if (last > failed)
        text += "; " + registerSpan(failed + 1, last) + " not written";
    return text;
}

std::string notConnectedStatus(int first, int last)
{
    return "Not connected: " + registerSpan(first, last) + " not written";
}

std::string exitQuestion(const std::vector<int> &unwritten, bool settingsChanged)
{
    std::string text;
    if (!unwritten.empty()) {
        text = unwritten.size() == 1 ? "Register " : "Registers ";
        for (size_t i = 0; i < unwritten.size(); ++i) {
            if (i > 0)
                text += i + 1 == unwritten.size() ? " and " : ", ";
            text += std::to_string(unwritten[i]);
        }
        text += unwritten.size() == 1 ? " has" : " have";
        text += " not been written to the chip";
        text += settingsChanged ? ", and the settings have changed" : ".";
    } else if (settingsChanged) {
        text = "The settings have changed";
    } else {
        return {};
    }
    if (settingsChanged)
        text += " since they were last saved or loaded.";
    return text + "\n\nSave the settings before exiting?";
}

}  // namespace synthdesk
