/*
 * Turns an error code and its 32-bit detail into a readable sentence. error_message picks the text
 * by code, and the code also decides how the detail is read: as a transfer context, a byte, a
 * firmware release word, a length or a cadence. The text for a named board that is not present is
 * the exception, as it comes from what the board selection stored.
 */
#include "error_texts.h"

#include "board_select.h"

#include <pipelane/pipelane.h>

#include <cstdio>

namespace pipelane {

namespace {

// An unlisted context gives an empty string, so the message then simply ends after "timeout".
const char *timeout_context(uint32_t context)
{
    switch (context) {
    case kContextSend: return "while sending message";
    case kContextReturnValue: return "retrieving return value data";
    case kContextEvent: return "retrieving event data";
    case kContextInterrupt: return "retrieving comms error data";
    case kContextI2cError: return "retrieving I2C error data";
    default: return "";
    }
}

template <typename... Args>
std::string format(const char *fmt, Args... args)
{
    // snprintf cuts at 255 characters and still terminates. The arguments pass through C varargs,
    // so each must match its conversion in fmt, and a std::string cannot be passed.
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

}  // namespace

std::string error_message(uint32_t code, uint32_t detail)
{
    switch (code) {
    case PL_USB_OK: return "No error occurred";
    case PL_USB_DEVICE_NOT_FOUND: return "USB device not found";
    case PL_USB_THREAD_FAILED: return "Couldn't create USB polling thread";
    case PL_USB_BUSY: return "Attempted to send while already sending";
    case PL_USB_ENDPOINT_MISSING: return "Required USB endpoint not found";
    case PL_USB_TRANSFER_TIMEOUT:
        return format("Unexpected USB timeout %s", timeout_context(detail));
    case PL_USB_I2C_ERROR:
        return format("I2C communication error (0x%02x)", unsigned(detail & 0xFF));
    case PL_USB_UNKNOWN_MESSAGE:
        return format("Received an unknown message type (0x%02x)", unsigned(detail & 0xFF));
    case PL_USB_FIRMWARE_TOO_OLD: {
        // The low four bits of the release word index this table and the bits above them are the
        // number: 0x0021 gives 2 and 'a'. A low digit of 0 prints a blank, and 15 reaches the last
        // letter, so the masked index stays inside the table.
        static const char letters[] = " abcdefghijklmno";
        const unsigned v = detail & 0xFFFF;
        return format("USB device firmware version 4QK22%04d%c (0x%04x) is too old, >=%s (0x%04x) "
                      "is required",
                      int(v >> 4), letters[v & 0x0F], v, kMinFirmwareLabel,
                      unsigned(PL_WIRE_MIN_FIRMWARE_RELEASE));
    }
    case PL_USB_REPLY_TIMEOUT: return "Timeout while waiting for function return value";
    case PL_USB_LOCK_FAILED: return "Couldn't create a lock object to control DLL access";
    case PL_USB_IN_USE: return "Another application is already using the Pipelane DLL";
    case PL_USB_TOO_LONG:
        return format("Tried to send %d bytes but maximum allowed is %d", int(detail),
                      int(PL_WIRE_MAX_REQUEST));
    case PL_USB_LINK_OPEN: return "Attempted to change the link cadence while the link is open";
    // The cast back to int shows a negative value carried in the unsigned detail as such:
    // 0xFFFFFFFF prints as -1.
    case PL_USB_UNKNOWN_CADENCE: return format("Unknown link cadence %d", int(detail));
    case PL_USB_SELECT_LINK_OPEN: return "Attempted to select a board while the link is open";
    // The detail is not used here; the text describes the latest failed lookup by name. It
    // bypasses format(), so a long list of boards is not cut.
    case PL_USB_BOARD_NOT_FOUND: return board_not_found_message();
    case PL_USB_BOARD_DISCONNECTED: return "The board was disconnected";
    default: return "Unknown error";
    }
}

}  // namespace pipelane
