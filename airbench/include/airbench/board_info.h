#pragma once

// What the program knows of the board it talks to: the device the link
// opened and the firmware versions the first task read. Process-wide; set on
// start-up, read by the windows (About, exports). Any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace airbench {

struct BoardInfo {
    std::string device;                  // the device path opened, or empty
    std::string name;                    // what selects it (PL_USB_BOARD_INFO), or empty
    std::string serial;                  // its serial string, or empty
    std::optional<uint16_t> sw_version;  // mac_get_sw_version(): RPC in the high byte, MAC low
};

BoardInfo board_info();
// The device layer's first board, as the link opens device number 0: called
// once the link is open.
void note_board_device(const std::string &device_path);
void note_board_versions(uint16_t sw_version);
// The board the open link has (PlUsbGetBoard), with its device path; noted
// once the link is open.
void note_open_board();

// The device path as a user names the board: "USB board 001/004",
// "simulated board (boardsim process, board-123.sock)", "simulated board in
// this process"; the path itself for another kind; "no board" when empty.
std::string board_name(const std::string &device_path);
// "RPC version 0x01, MAC version 0x02", or "not read" before the versions
// were read (or when the read failed).
std::string firmware_text(const BoardInfo &info);
// Both in one line: "<name>, firmware RPC version 0x01, MAC version 0x02".
std::string board_line(const BoardInfo &info);
// The main window's title: "Airbench - board <name>, serial <serial>"
// ("serial none" without one), or "Airbench" before a board is noted.
std::string window_title(const BoardInfo &info);

}  // namespace airbench
