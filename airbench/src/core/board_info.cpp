#include <airbench/board_info.h>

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

std::string board_line(const BoardInfo &info)
{
    return trxlinktest::board_line(info.device, info.sw_version);
}

}  // namespace airbench
