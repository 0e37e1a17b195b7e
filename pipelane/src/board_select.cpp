/*
 * Resolves a board name to one of the present boards and remembers which board the link has open.
 * The name comes from select_board or, until that is first called, from the environment;
 * choose_board takes it under the lock and hands it to choose_named_board, which lists the boards
 * and fills a BoardChoice. The selection, the last not-found text and the open board share one
 * State behind one mutex. note_open_board and forget_open_board set and clear what open_board
 * reports.
 */
#include "board_select.h"

#include <platform/device.h>
#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace pipelane {

namespace {

struct State {
    std::mutex lock;
    // Set by the first PlUsbSelectBoard; until then TRX5590_BOARD decides.
    std::optional<std::string> selected;    // guarded by lock
    std::string not_found;                  // guarded by lock
    std::optional<PL_USB_BOARD_INFO> open;  // guarded by lock
};

State &state()
{
    // Never destroyed: a message may be asked for at exit.
    static State *s = new State;
    return *s;
}

// Text too long for the field is cut to leave room for a terminator, and the rest is zeroed, so
// the field is terminated whatever its source.
void copy_text(char (&to)[PL_USB_BOARD_TEXT_SIZE], const std::string &from)
{
    const size_t n = std::min(from.size(), sizeof to - 1);
    std::memcpy(to, from.data(), n);
    std::memset(to + n, 0, sizeof to - n);
}

PL_USB_BOARD_INFO info_of(const platform::BoardListing &b)
{
    PL_USB_BOARD_INFO info{};
    copy_text(info.name, b.name);
    copy_text(info.serial, b.identity.serial);
    copy_text(info.place, b.identity.place);
    info.release = b.identity.release;
    info.simulated = b.identity.simulated ? 1 : 0;
    info.in_use = b.in_use ? 1 : 0;
    return info;
}

}  // namespace

void select_board(const char *name)
{
    std::lock_guard<std::mutex> hold(state().lock);
    // Null and "" both store an empty name, which still counts as a selection: choose_board then
    // takes the first board and leaves the environment alone.
    state().selected = name ? name : "";
}

PL_USB_ERRCODE choose_board(BoardChoice *out)
{
    std::string name;
    {
        // The lock covers only the reading of the name. choose_named_board takes the same
        // non-recursive mutex to store its message, so calling it with the lock held would
        // deadlock.
        std::lock_guard<std::mutex> hold(state().lock);
        if (state().selected) {
            name = *state().selected;
        } else if (const char *env = std::getenv(kBoardVariable)) {
            name = env;
        }
    }
    return choose_named_board(name, out);
}

// *out is written only once a board has been found; both failure returns leave it as it was.
PL_USB_ERRCODE choose_named_board(const std::string &name, BoardChoice *out)
{
    const std::vector<platform::BoardListing> boards =
        platform::list_boards(platform::usbdrv::board_interface_class());
    const platform::BoardListing *board = nullptr;
    if (name.empty()) {
        if (boards.empty())
            return PL_USB_DEVICE_NOT_FOUND;
        board = &boards.front();
    } else if (!(board = platform::find_board(boards, name))) {
        // With boards A and C present and B asked for, the text becomes "Board B not found;
        // present: A, C". It is kept because the error code and its detail cannot carry names.
        std::string present;
        for (const platform::BoardListing &b : boards)
            present += (present.empty() ? "" : ", ") + b.name;
        std::lock_guard<std::mutex> hold(state().lock);
        state().not_found = "Board " + name + " not found; " +
                            (boards.empty() ? "no board present" : "present: " + present);
        return PL_USB_BOARD_NOT_FOUND;
    }
    out->path = board->path;
    out->place = board->identity.place;
    // One lock per board: "PipelaneMutex-sim%3Aboard-4242".
    out->lock_name = "PipelaneMutex-" + platform::place_file_name(board->identity.place);
    out->info = info_of(*board);
    out->asked = name;
    return PL_USB_OK;
}

std::string board_not_found_message()
{
    std::lock_guard<std::mutex> hold(state().lock);
    return state().not_found;
}

void note_open_board(const PL_USB_BOARD_INFO &info)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().open = info;
    // Ours is open by us, not by another program.
    state().open->in_use = 0;
}

void forget_open_board()
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().open.reset();
}

// A null info just asks whether a board is open. When none is, *info is left unchanged.
bool open_board(PL_USB_BOARD_INFO *info)
{
    std::lock_guard<std::mutex> hold(state().lock);
    if (!state().open)
        return false;
    if (info)
        *info = *state().open;
    return true;
}

int list_boards(PL_USB_BOARD_INFO *boards, int max)
{
    const std::vector<platform::BoardListing> found =
        platform::list_boards(platform::usbdrv::board_interface_class());
    // A null array or a max of zero or less gives no room, so the call only counts. The result is
    // the number found, not the number copied: with three boards and max 2, two entries are filled
    // and 3 is returned.
    const size_t room = boards && max > 0 ? size_t(max) : 0;
    for (size_t i = 0; i < std::min(room, found.size()); ++i)
        boards[i] = info_of(found[i]);
    return int(std::min<size_t>(found.size(), 0x7fffffff));
}

}  // namespace pipelane
