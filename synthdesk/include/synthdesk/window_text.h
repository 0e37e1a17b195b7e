#pragma once

// Link and register texts of the main window. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace synthdesk {

inline constexpr std::string_view kLinkInactive = "USB Link Inactive";
inline constexpr std::string_view kInvalidRegisterValue = "Invalid register value, please correct";
// "TRX5590 target board. (S/W versions  RPC=0x%02x, MAC=0x%02x)" with the
// high and the low byte of the software version word.
std::string connectedText(uint16_t softwareVersion);
// "Updated register %d..." with n.
std::string updatedRegisterStatus(int n);

// After a failed remote call; Remcall's box has given the cause.
inline constexpr std::string_view kVersionReadFailed =
    "Not connected: the board's versions could not be read";
inline constexpr std::string_view kChipSelectFailed =
    "Not connected: the chip could not be selected";
inline constexpr std::string_view kChipReleaseFailed =
    "Disconnected; the chip could not be released";
inline constexpr std::string_view kReadFailed = "Read failed";
// The link's board went away: the link is closed, Connect opens it again.
inline constexpr std::string_view kBoardDisconnected = "The board was disconnected";
// "Failed to update register 3", then what the batch did not write:
// "; register 4 not written" or "; registers 4-6 not written".
std::string updateFailedStatus(int failed, int last);
// "Not connected: register 3 not written", "... registers 0-6 not written".
std::string notConnectedStatus(int first, int last);

// The tooltip of the Register n box (0-13): what it takes and which fields
// the word holds, with their bits, for example "Register 11: a 32-bit word,
// ... Fields: AFC scaling (bits 4-19), AFC on (bit 20)."
std::string registerToolTip(int n);

// The question Exit asks (buttons Save, Discard, Cancel) when registers
// differ from the words last written to the chip (unwritten, in ascending
// order) or the settings differ from the last save or load; empty when
// neither holds and Exit asks nothing.
inline constexpr std::string_view kExitCaption = "Exit Synthdesk";
std::string exitQuestion(const std::vector<int> &unwritten, bool settingsChanged);

}  // namespace synthdesk
