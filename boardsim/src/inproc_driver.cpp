/*
 * Makes boards of this same process visible to the platform's device layer under paths such as
 * "inproc:0". One process-wide driver maps each attached board to its path and holds the board's
 * core only weakly, so it never keeps a board alive. Its lock covers the table alone: connecting
 * and unplugging happen after it is released.
 */
#include <boardsim/inproc_driver.h>

#include <platform/usb_driver_interface.h>

#include "board_core.h"

#include <cerrno>
#include <mutex>
#include <vector>

namespace boardsim {

namespace {

constexpr const char *kPrefix = "inproc:";

class Driver : public platform::DeviceDriver {
public:
    std::string attach(Board &board, std::shared_ptr<detail::BoardCore> core)
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Attaching a board again while its core lives returns the path it already has.
        for (const Entry &e : entries_)
            if (e.board == &board && !e.core.expired())
                return e.path;
        // The counter only goes up and detach gives no number back, so an old path does not come
        // to mean a newer board.
        std::string path = kPrefix + std::to_string(next_++);
        entries_.push_back({&board, core, path});
        return path;
    }

    std::shared_ptr<detail::BoardCore> detach(Board &board)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->board == &board) {
                // Taken before the erase, which destroys the weak reference. The core is returned
                // so that the caller can unplug it without holding lock_.
                std::shared_ptr<detail::BoardCore> core = it->core.lock();
                entries_.erase(it);
                return core;
            }
        }
        return nullptr;
    }

    std::vector<std::string> enumerate(const platform::InterfaceClass &cls) override
    {
        std::vector<std::string> paths;
        if (!(cls == platform::usbdrv::board_interface_class()))
            return paths;
        std::lock_guard<std::mutex> hold(lock_);
        for (const Entry &e : entries_) {
            std::shared_ptr<detail::BoardCore> core = e.core.lock();
            if (core && !core->gone())
                paths.push_back(e.path);
        }
        return paths;
    }

    // "inproc:3" is at "sim:inproc-3".
    std::string place_of(const std::string &path) override
    {
        const std::string prefix = kPrefix;
        if (path.compare(0, prefix.size(), prefix) != 0)
            return path;
        return "sim:inproc-" + path.substr(prefix.size());
    }

    std::unique_ptr<platform::DeviceConnection> open(const std::string &path, int *error) override
    {
        std::shared_ptr<detail::BoardCore> core;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (const Entry &e : entries_)
                if (e.path == path)
                    core = e.core.lock();
        }
        // An unknown path, a destroyed board and an unplugged one all look alike to the caller.
        if (!core || core->gone()) {
            *error = ENOENT;
            return nullptr;
        }
        return core->connect(true);
    }

private:
    struct Entry {
        Board *board;  // identity only, never dereferenced
        std::weak_ptr<detail::BoardCore> core;
        std::string path;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;  // guarded by lock_
    unsigned next_ = 0;           // guarded by lock_
};

// Lives for the rest of the process, as the registry expects.
Driver &driver()
{
    // The first call creates and registers the driver; initialisation of a local static runs once
    // even when threads race for it.
    static Driver *d = [] {
        auto *made = new Driver;
        platform::register_device_driver(made, platform::kRankInProcess);
        return made;
    }();
    return *d;
}

}  // namespace

std::string InProcessDriver::attach(Board &board) { return driver().attach(board, board.core_); }

void InProcessDriver::detach(Board &board)
{
    // Does nothing for a board that is not attached or whose core is already gone.
    if (std::shared_ptr<detail::BoardCore> core = driver().detach(board))
        core->unplug();
}

}  // namespace boardsim
