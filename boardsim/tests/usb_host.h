#pragma once

// A minimal host for the tests: speaks the driver's I/O-control interface to
// a device file, record by record, as the transport does.

#include <platform/device.h>
#include <platform/testing/transfer_records.h>
#include <platform/usb_driver_interface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boardsim::testing {

namespace usbdrv = platform::usbdrv;

struct Transfer {
    int status = -1;     // io_control / overlapped result
    uint32_t bytes = 0;  // returned, counted from the record start
    uint32_t system_status = 0;
    uint32_t usb_status = 0;
    std::vector<uint8_t> data;  // bytes behind the record head
};

using platform::testing::make_record;
using platform::testing::make_setup;

// One transfer in flight: its record lives as long as the request does.
class InFlight {
public:
    // timeout_ms: the time-out the request carries for its driver.
    InFlight(platform::DeviceFile &file, uint32_t code, std::vector<uint8_t> record,
             uint32_t timeout_ms = 0)
        : file_(file), record_(std::move(record))
    {
        ov_.timeout_ms = timeout_ms;
        first_ = file_.io_control(code, record_.data(), record_.size(), record_.data(),
                                  record_.size(), ov_, &bytes_);
    }
    bool pending()
    {
        return first_ == EINPROGRESS && file_.overlapped_result(ov_, &bytes_, false) == EINPROGRESS;
    }
    // Waits up to timeout_ms for completion; status -1 when still pending.
    Transfer wait(int timeout_ms = 5000)
    {
        Transfer t;
        int status = first_;
        if (status == EINPROGRESS) {
            if (!ov_.request->completed())
                ov_.event->wait(timeout_ms);
            if (!ov_.request->completed())
                return t;
            status = file_.overlapped_result(ov_, &bytes_, true);
        }
        t.status = status;
        t.bytes = bytes_;
        if (bytes_ >= usbdrv::kRecHeadSize) {
            t.system_status = usbdrv::get_le32(record_.data() + usbdrv::kRecSystemStatus);
            t.usb_status = usbdrv::get_le32(record_.data() + usbdrv::kRecUsbStatus);
            t.data.assign(record_.begin() + usbdrv::kRecHeadSize, record_.begin() + bytes_);
        }
        return t;
    }

private:
    platform::DeviceFile &file_;
    std::vector<uint8_t> record_;
    platform::Overlapped ov_;
    uint32_t bytes_ = 0;
    int first_ = -1;
};

class UsbHost {
public:
    explicit UsbHost(const std::string &path)
    {
        int error = 0;
        file_ = platform::DeviceFile::open(path, &error);
        open_error = error;
    }
    bool is_open() const { return file_ != nullptr; }
    platform::DeviceFile &file() { return *file_; }
    int close() { return file_->close(); }

    Transfer control_in(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                        uint16_t length)
    {
        return InFlight(*file_, usbdrv::kIoctlControlTransfer,
                        make_setup(type, request, value, index, length))
            .wait();
    }
    std::vector<uint8_t> descriptor(uint8_t type, uint8_t index, uint16_t lang, uint16_t length)
    {
        return control_in(0x80, 6, uint16_t(type << 8 | index), lang, length).data;
    }
    Transfer write(uint8_t endpoint, const std::vector<uint8_t> &data)
    {
        return InFlight(*file_, usbdrv::kIoctlEndpointTransfer,
                        make_record(endpoint, data.size(), data))
            .wait();
    }
    std::unique_ptr<InFlight> start_read(uint8_t endpoint, size_t length, uint32_t timeout_ms = 0)
    {
        return std::make_unique<InFlight>(*file_, usbdrv::kIoctlEndpointTransfer,
                                          make_record(endpoint, length), timeout_ms);
    }
    // A read still pending after the time-out is aborted, so that it takes
    // no later data; status is then -1.
    Transfer read(uint8_t endpoint, size_t length, int timeout_ms = 5000)
    {
        std::unique_ptr<InFlight> t = start_read(endpoint, length);
        Transfer result = t->wait(timeout_ms);
        if (result.status == -1) {
            abort(endpoint);
            t->wait();
        }
        return result;
    }
    // Waits for the abort itself: a driver may complete it later.
    int abort(uint8_t endpoint)
    {
        platform::Overlapped ov;
        int status = file_->io_control(usbdrv::kIoctlAbortEndpoint, &endpoint, 1, nullptr, 0, ov);
        if (status == EINPROGRESS) {
            uint32_t bytes = 0;
            status = file_->overlapped_result(ov, &bytes, true);
        }
        return status;
    }
    // Sends [N, request] in packets of 64 bytes, as the transport does.
    void send_request(const std::vector<uint8_t> &request)
    {
        std::vector<uint8_t> message{uint8_t(request.size())};
        message.insert(message.end(), request.begin(), request.end());
        for (size_t pos = 0; pos < message.size(); pos += 64)
            write(0x04,
                  std::vector<uint8_t>(message.begin() + long(pos),
                                       message.begin() + long(std::min(message.size(), pos + 64))));
    }
    // Reads one data message packet by packet: [L, L bytes].
    std::vector<uint8_t> read_message(int timeout_ms = 5000)
    {
        Transfer first = read(0x88, 64, timeout_ms);
        if (first.status != 0 || first.data.empty())
            return {};
        std::vector<uint8_t> message = first.data;
        while (message.size() < size_t(message[0]) + 1) {
            Transfer more = read(0x88, 64, timeout_ms);
            if (more.status != 0)
                return {};
            message.insert(message.end(), more.data.begin(), more.data.end());
        }
        return message;
    }

    int open_error = 0;

private:
    std::unique_ptr<platform::DeviceFile> file_;
};

}  // namespace boardsim::testing
