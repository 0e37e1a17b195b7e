/*
 * Keeps one process-wide record of the open board and turns it into display texts. The note
 * functions each fill in what they learn, and board_info returns a copy, all under one mutex. The
 * text functions work on the copy passed to them and take no lock.
 */
#include <airbench/board_info.h>

#include <pipelane/pipelane.h>
#include <platform/device.h>
#include <platform/usb_driver_interface.h>
#include <trxlinktest/link_test.h>

#include <mutex>

namespace airbench {

namespace {

struct State {
    std::mutex lock;
    BoardInfo info;  // guarded by lock
};

State &state()
{
    // Never destroyed: the scheduler thread may note the versions late.
    static State *s = new State;
    return *s;
}

}  // namespace

BoardInfo board_info()
{
    std::lock_guard<std::mutex> hold(state().lock);
    return state().info;
}

void note_board_device(const std::string &device_path)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().info.device = device_path;
}

// Finds the device path by matching the open board's place against the listing; without a match
// the path becomes empty, while name and serial are still set. The listing runs before the lock is
// taken, so readers never wait for it. When no open board is reported, the record stays as it was.
void note_open_board()
{
    PL_USB_BOARD_INFO open{};
    if (PlUsbGetBoard(&open) != PL_USB_OK)
        return;
    std::string path;
    for (const platform::BoardListing &b :
         platform::list_boards(platform::usbdrv::board_interface_class()))
        if (b.identity.place == open.place)
            path = b.path;
    std::lock_guard<std::mutex> hold(state().lock);
    state().info.device = path;
    state().info.name = open.name;
    state().info.serial = open.serial;
}

void note_board_versions(uint16_t sw_version)
{
    std::lock_guard<std::mutex> hold(state().lock);
    state().info.sw_version = sw_version;
}

std::string board_name(const std::string &path) { return trxlinktest::board_name(path); }

std::string firmware_text(const BoardInfo &info)
{
    return trxlinktest::firmware_text(info.sw_version);
}

std::string window_title(const BoardInfo &info)
{
    if (info.name.empty())
        return "Airbench";
    return "Airbench - board " + info.name + ", serial " +
           (info.serial.empty() ? std::string("none") : info.serial);
}

std::string board_line(const BoardInfo &info)
{
    return trxlinktest::board_line(info.device, info.sw_version);
}

}  // namespace airbench
