#include <airbench/board_info.h>

#include <pipelane/pipelane.h>
#include <platform/device.h>
#include <platform/profile.h>
#include <platform/simsocket_protocol.h>
#include <platform/usb_driver_interface.h>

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

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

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

std::string board_name(const std::string &path)
{
    if (path.empty())
        return "no board";
    if (starts_with(path, "usb:"))
        return "USB board " + path.substr(4);
    if (starts_with(path, platform::simsock::kPathPrefix)) {
        const std::string socket = path.substr(std::string(platform::simsock::kPathPrefix).size());
        return "simulated board (boardsim process, " + socket.substr(socket.rfind('/') + 1) + ")";
    }
    if (starts_with(path, "inproc:"))
        return "simulated board in this process";
    return path;
}

std::string firmware_text(const BoardInfo &info)
{
    if (!info.sw_version)
        return "not read";
    return platform::format_value("RPC version 0x%02X, MAC version 0x%02X",
                                  unsigned(*info.sw_version >> 8),
                                  unsigned(*info.sw_version & 0xFF));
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
    return board_name(info.device) + ", firmware " + firmware_text(info);
}

}  // namespace airbench
