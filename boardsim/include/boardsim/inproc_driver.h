#pragma once

// Puts simulated boards of this process behind the device layer, so that the
// transport finds them as it finds real boards: enumerate_device_interfaces
// lists each attached board as "inproc:<n>" for the board's interface class,
// in the order attached, and DeviceFile::open gives a connection to it.
//
// The driver registers itself with the device layer (rank kRankInProcess) at
// the first attach and stays registered for the life of the process. All
// functions are thread-safe and never block on a board.

#include <boardsim/board.h>

#include <string>

namespace boardsim {

class InProcessDriver {
public:
    // Lists the board as a present device and returns its path. Attaching a
    // board that is already attached returns its path again. The board must
    // be detached before it is destroyed; a board destroyed while attached
    // is no longer listed, and opening its path fails with ENOENT.
    static std::string attach(Board &board);
    // Removes the board from the list and unplugs it (Board::unplug): open
    // connections see the device gone. Does nothing for a board not attached.
    static void detach(Board &board);
};

// Attaches a board for the life of a scope (a test's, usually).
class AttachedBoard {
public:
    explicit AttachedBoard(Board &board) : board_(board), path_(InProcessDriver::attach(board)) {}
    ~AttachedBoard() { InProcessDriver::detach(board_); }
    AttachedBoard(const AttachedBoard &) = delete;
    AttachedBoard &operator=(const AttachedBoard &) = delete;
    const std::string &path() const { return path_; }

private:
    Board &board_;
    std::string path_;
};

}  // namespace boardsim
