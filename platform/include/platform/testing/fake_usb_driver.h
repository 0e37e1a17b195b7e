#pragma once

// A scripted USB driver behind the real device layer: it lists one device of
// the board's interface class while present, answers descriptor requests
// from a model, and hands endpoint transfers to a test-supplied function.
// Every request it sees is logged.

#include <platform/device.h>
#include <platform/usb_driver_interface.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

namespace drv = platform::usbdrv;

struct Logged {
    uint32_t code;
    std::vector<uint8_t> input;
};

// Standard descriptors of a small device: one configuration, one interface
// with the endpoints given as {address, attributes, wMaxPacketSize}.
struct EndpointShape {
    uint8_t address;
    uint8_t attributes;
    uint16_t max_packet;
};

inline std::vector<uint8_t> device_descriptor(uint16_t vid, uint16_t pid, uint16_t release)
{
    return {18,
            1,
            0x00,
            0x02,
            0,
            0,
            0,
            64,
            uint8_t(vid),
            uint8_t(vid >> 8),
            uint8_t(pid),
            uint8_t(pid >> 8),
            uint8_t(release),
            uint8_t(release >> 8),
            1,
            2,
            3,
            1};
}

inline std::vector<uint8_t> interface_descriptor(uint8_t number, uint8_t alt, uint8_t endpoints)
{
    return {9, 4, number, alt, endpoints, 0xFF, 0, 0, 0};
}

inline std::vector<uint8_t> endpoint_descriptor(const EndpointShape &e)
{
    return {7, 5, e.address, e.attributes, uint8_t(e.max_packet), uint8_t(e.max_packet >> 8), 1};
}

// Head (with wTotalLength set to the real length) followed by the body.
inline std::vector<uint8_t> configuration(const std::vector<uint8_t> &body, uint8_t interfaces = 1)
{
    const uint8_t head[9] = {9, 2, 0, 0, interfaces, 1, 0, 0x80, 50};
    std::vector<uint8_t> c(sizeof head + body.size());
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = i < sizeof head ? head[i] : body[i - sizeof head];
    c[2] = uint8_t(c.size());
    c[3] = uint8_t(c.size() >> 8);
    return c;
}

inline std::vector<uint8_t> one_interface(const std::vector<EndpointShape> &endpoints)
{
    std::vector<uint8_t> body = interface_descriptor(0, 0, uint8_t(endpoints.size()));
    for (const auto &e : endpoints) {
        auto d = endpoint_descriptor(e);
        body.insert(body.end(), d.begin(), d.end());
    }
    return configuration(body);
}

inline std::vector<uint8_t> string_descriptor(const std::string &ascii)
{
    std::vector<uint8_t> s = {uint8_t(2 + 2 * ascii.size()), 3};
    for (char c : ascii) {
        s.push_back(uint8_t(c));
        s.push_back(0);
    }
    return s;
}

class Driver;

class Connection : public platform::DeviceConnection {
public:
    explicit Connection(Driver *driver) : driver_(driver) {}
    void submit(std::shared_ptr<platform::IoRequest> request) override;
    int close() override;

private:
    Driver *driver_;
};

class Driver : public platform::DeviceDriver {
public:
    static constexpr const char *kPath = "fake:0";

    Driver() { platform::register_device_driver(this, platform::kRankHardware - 1); }
    ~Driver() override { platform::unregister_device_driver(this); }

    // The model; set before the device is opened.
    bool present = true;
    std::vector<uint8_t> device = device_descriptor(0x1209, 0x0001, 0x0032);
    std::vector<std::vector<uint8_t>> configurations = {
        one_interface({{0x81, 3, 64}, {0x04, 2, 64}, {0x88, 2, 64}})};
    std::vector<uint16_t> languages = {0x0409};
    std::vector<std::string> strings = {"Maker", "Board", "S1"};
    int alt_setting = 0;  // -1: the request fails
    int close_status = 0;
    // A device that has stopped: control transfers and aborts are kept and
    // never answered.
    bool stopped = false;
    // The transfer kept pending completes with these bytes when its abort
    // arrives, as one that completes at that very moment does.
    std::vector<uint8_t> complete_at_abort;
    // Endpoint transfers (0x220024). Default: complete at once, all data taken.
    std::function<void(std::shared_ptr<platform::IoRequest>)> on_transfer;

    std::vector<Logged> log() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }
    std::vector<Logged> log_of(uint32_t code) const
    {
        std::vector<Logged> out;
        for (auto &l : log())
            if (l.code == code)
                out.push_back(l);
        return out;
    }

    std::vector<std::string> enumerate(const platform::InterfaceClass &cls) override
    {
        if (present && cls == drv::board_interface_class())
            return {kPath};
        return {};
    }
    std::unique_ptr<platform::DeviceConnection> open(const std::string &path, int *error) override
    {
        if (path != kPath || !present) {
            *error = ENOENT;
            return nullptr;
        }
        return std::make_unique<Connection>(this);
    }

    void handle(const std::shared_ptr<platform::IoRequest> &request)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            log_.push_back({request->code(), request->input()});
        }
        const auto &in = request->input();
        if (stopped && (request->code() == drv::kIoctlControlTransfer ||
                        request->code() == drv::kIoctlAbortEndpoint)) {
            std::lock_guard<std::mutex> hold(lock_);
            unanswered_.push_back(request);
            return;
        }
        switch (request->code()) {
        case drv::kIoctlControlTransfer: control(request); break;
        case drv::kIoctlEndpointTransfer:
            if (on_transfer) {
                on_transfer(request);
            } else {
                std::vector<uint8_t> rec = in;
                request->complete(0, rec.data(), rec.size());
            }
            break;
        case drv::kIoctlAltSetting:
            if (alt_setting < 0) {
                request->complete(EIO, nullptr, 0);
            } else {
                uint8_t alt = uint8_t(alt_setting);
                request->complete(0, &alt, 1);
            }
            break;
        case drv::kIoctlAbortEndpoint: {
            request->complete(0, nullptr, 0);
            std::shared_ptr<platform::IoRequest> pending;
            {
                std::lock_guard<std::mutex> hold(lock_);
                pending.swap(pending_);
            }
            if (pending && !complete_at_abort.empty()) {
                std::vector<uint8_t> rec(pending->input().begin(),
                                         pending->input().begin() + drv::kRecHeadSize);
                rec.insert(rec.end(), complete_at_abort.begin(), complete_at_abort.end());
                pending->complete(0, rec.data(), rec.size());
            } else if (pending) {
                complete_cancelled(pending);
            }
            break;
        }
        default: request->complete(EINVAL, nullptr, 0); break;
        }
    }

    // For on_transfer: keep the request until an abort ends it.
    void keep_pending(std::shared_ptr<platform::IoRequest> request)
    {
        std::lock_guard<std::mutex> hold(lock_);
        pending_ = std::move(request);
    }

    static void complete_cancelled(const std::shared_ptr<platform::IoRequest> &request)
    {
        std::vector<uint8_t> rec = request->input();
        drv::put_le32(rec.data() + drv::kRecUsbStatus, drv::kUsbStatusCancelled);
        request->complete(ECANCELED, rec.data(), drv::kRecHeadSize);
    }

private:
    void control(const std::shared_ptr<platform::IoRequest> &request)
    {
        std::vector<uint8_t> rec = request->input();
        const uint8_t *r = rec.data();
        const uint16_t value = drv::get_le16(r + drv::kRecValue);
        const uint16_t length = drv::get_le16(r + drv::kRecLength);
        std::vector<uint8_t> data;
        if (r[drv::kRecRequestType] == 0x80 && r[drv::kRecRequest] == 6) {
            const uint8_t type = uint8_t(value >> 8);
            const uint8_t index = uint8_t(value);
            if (type == 1) {
                data = device;
            } else if (type == 2 && index < configurations.size()) {
                data = configurations[index];
            } else if (type == 3 && index == 0) {
                data = {uint8_t(2 + 2 * languages.size()), 3};
                for (uint16_t id : languages) {
                    data.push_back(uint8_t(id));
                    data.push_back(uint8_t(id >> 8));
                }
            } else if (type == 3 && index >= 1 && index <= strings.size()) {
                data = string_descriptor(strings[index - 1]);
            } else {
                drv::put_le32(rec.data() + drv::kRecUsbStatus, drv::kUsbStatusStall);
                request->complete(0, rec.data(), drv::kRecHeadSize);
                return;
            }
        }
        if (data.size() > length)
            data.resize(length);
        rec.resize(drv::kRecHeadSize);
        rec.insert(rec.end(), data.begin(), data.end());
        request->complete(0, rec.data(), rec.size());
    }

    mutable std::mutex lock_;
    std::vector<Logged> log_;                                       // guarded by lock_
    std::shared_ptr<platform::IoRequest> pending_;                  // guarded by lock_
    std::vector<std::shared_ptr<platform::IoRequest>> unanswered_;  // guarded by lock_
};

inline void Connection::submit(std::shared_ptr<platform::IoRequest> request)
{
    driver_->handle(request);
}

inline int Connection::close() { return driver_->close_status; }

}  // namespace fake
