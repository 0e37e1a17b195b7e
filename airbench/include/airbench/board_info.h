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
    std::optional<uint16_t> sw_version;  // mac_get_sw_version(): RPC in the high byte, MAC low
};

BoardInfo board_info();
// The device layer's first board, as the link opens device number 0: called
// once the link is open.
void note_board_device(const std::string &device_path);
void note_board_versions(uint16_t sw_version);

// The device path as a user names the board: "USB board 001/004",
// "simulated board (boardsim process, board-123.sock)", "simulated board in
// this process"; the path itself for another kind; "no board" when empty.
std::string board_name(const std::string &device_path);
// "RPC version 0x01, MAC version 0x02", or "not read" before the versions
// were read (or when the read failed).
std::string firmware_text(const BoardInfo &info);
// Both in one line: "<name>, firmware RPC version 0x01, MAC version 0x02".
std::string board_line(const BoardInfo &info);

}  // namespace airbench
