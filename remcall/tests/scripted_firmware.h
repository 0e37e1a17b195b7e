#pragma once

// A firmware whose answers the test scripts: every request gets the scripted
// return value, optionally preceded by an I2C error report.

#include <boardsim/firmware.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class ScriptedFirmware : public boardsim::Firmware {
public:
    void attach(boardsim::HostPort *host, boardsim::Timers *) override { host_ = host; }

    std::vector<uint8_t> handle_request(std::span<const uint8_t>) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (i2c_error_)
            host_->send_i2c_error(*i2c_error_);
        return reply_;
    }

    void answer(std::vector<uint8_t> reply)
    {
        std::lock_guard<std::mutex> hold(lock_);
        reply_ = std::move(reply);
    }

    void report_i2c_error(std::optional<uint8_t> code)
    {
        std::lock_guard<std::mutex> hold(lock_);
        i2c_error_ = code;
    }

private:
    std::mutex lock_;
    boardsim::HostPort *host_ = nullptr;
    std::vector<uint8_t> reply_;        // guarded by lock_
    std::optional<uint8_t> i2c_error_;  // guarded by lock_
};
