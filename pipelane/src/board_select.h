#pragma once

// Which board a link opens: the choice made by PlUsbSelectBoard or the
// environment, looked up among the present boards when the link opens, and
// the board the open link has.

#include <pipelane/pipelane.h>

#include <string>

namespace pipelane {

inline constexpr const char *kBoardVariable = "TRX5590_BOARD";

// The board PlUsbInitialise opens.
struct BoardChoice {
    std::string path;  // the device layer's path
    std::string place;
    std::string lock_name;  // of its single-user lock, in the runtime directory
    PL_USB_BOARD_INFO info{};
    // The name it was chosen by ("" for the first present board).
    std::string asked;
};

// Remembers the name for the links opened from now on (null: the first
// board); from the first call on the environment is no longer read.
void select_board(const char *name);

// The board the choice (or TRX5590_BOARD) names among the present ones.
// PL_USB_OK with *out filled; PL_USB_DEVICE_NOT_FOUND when no board is
// present and none was named; PL_USB_BOARD_NOT_FOUND when the named one is
// not present, its message then kept for board_not_found_message(). Blocks
// while the boards are listed.
PL_USB_ERRCODE choose_board(BoardChoice *out);
// The same for the name given ("": the first present board), whatever was
// selected.
PL_USB_ERRCODE choose_named_board(const std::string &name, BoardChoice *out);

// "Board <name> not found; present: <names>" of the last choose_board that
// failed so.
std::string board_not_found_message();

// The board of the open link (from the moment its device is kept open),
// for PlUsbGetBoard; forget_open_board() when the link closes.
void note_open_board(const PL_USB_BOARD_INFO &info);
void forget_open_board();
bool open_board(PL_USB_BOARD_INFO *info);

// PlUsbListBoards.
int list_boards(PL_USB_BOARD_INFO *boards, int max);

}  // namespace pipelane
