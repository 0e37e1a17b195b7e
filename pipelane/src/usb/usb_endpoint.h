#pragma once

// Endpoints of an open board: each transfer is one overlapped I/O control
// carrying a transfer record (platform/usb_driver_interface.h) through the
// device layer to the board's driver.
//
// An endpoint belongs to the UsbDevice that built it and is valid while that
// device stays open. A transfer blocks at most wait_limit_ms() plus
// kAbortAnswerMs and kAbortedWaitMs: past those a request is given up on. A
// request given up on is not forgotten: the driver may still complete it (a
// board that was stopped and goes on), and what it then brings belongs to
// the endpoint's stream. So the next transfer on an IN endpoint takes it over
// (waits for it, or takes the data it brought), and the next one on an OUT
// endpoint waits for it and is refused (EBUSY) while it is still out, so
// that nothing is lost and nothing overtakes. One thread at a time per
// endpoint, and one transfer at a time on it: the status fields belong to
// the thread running its transfers. Transfers on different endpoints are
// independent.
//
// A driver that ends timed-out transfers itself (DeviceFile::applies_timeouts)
// is left to: the transfer carries its time-out and needs no abort, so an
// idle read costs one request instead of two.

#include <platform/device.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pipelane {

// By the whole attributes byte of the endpoint descriptor.
enum class EndpointKind : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

// (wMaxPacketSize & 0x7FF) times the number of transactions per microframe.
uint32_t max_packet_size_of(uint16_t w_max_packet_size);

// Seconds of a control transfer's time-out as the record carries them.
uint32_t control_timeout_seconds(uint32_t timeout_ms);

class UsbEndpoint {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 10000;
    // How long an abort waits for the driver's answer, and then for the
    // aborted request to come back. A driver answers both at once unless the
    // device behind it has stopped.
    static constexpr int kAbortAnswerMs = 500;
    static constexpr int kAbortedWaitMs = 500;
    // How much longer than the time-out a transfer is waited for when the
    // driver ends it itself, so that the driver's ending is the one seen.
    static constexpr int kDriverTimeoutGraceMs = 100;

    // One transfer on its way: issued by start(), ended by finish(). Between
    // the two the caller may wait on event() alone or with other events.
    class Transfer {
    public:
        Transfer() = default;
        Transfer(const Transfer &) = delete;
        Transfer &operator=(const Transfer &) = delete;
        // Signalled (auto-reset) when the request completes. Valid from a
        // successful start() until the next start() on the endpoint.
        platform::Event &event() const { return *ov.event; }
        bool completed() const { return ov.request && ov.request->completed(); }

    private:
        friend class UsbEndpoint;
        friend class UsbIsoEndpoint;
        friend class UsbControlEndpoint;
        std::vector<uint8_t> record;
        uint32_t data_offset = 0;
        uint32_t data_length = 0;
        uint8_t *data = nullptr;
        bool issued = false;
        bool taken_over = false;  // a request given up on earlier, already aborted
        platform::Overlapped ov;
    };

    // What became of the OUT transfer given up on last (settle_late).
    enum class Late { kNone, kPending, kDelivered, kFailed };

    virtual ~UsbEndpoint() = default;
    UsbEndpoint(const UsbEndpoint &) = delete;
    UsbEndpoint &operator=(const UsbEndpoint &) = delete;

    virtual EndpointKind kind() const = 0;

    // OUT: sends *length bytes of data. IN: receives up to *length bytes into
    // data. On return *length holds the bytes moved. start(), a wait of
    // wait_limit_ms(), then finish().
    bool transfer(uint8_t *data, uint32_t *length);

    // How long a caller waits for a started transfer before finish() aborts
    // it: the time-out, plus kDriverTimeoutGraceMs when the driver ends
    // timed-out transfers itself.
    int wait_limit_ms() const;

    // Issues a transfer of length bytes from or into data, which must stay
    // valid until finish(). False when it could not be issued; finish() then
    // reports that failure.
    bool start(Transfer &t, uint8_t *data, uint32_t length);
    // Ends a started transfer. One that has not completed is aborted (one
    // abort request) and waited for, each step bounded as above. The
    // request's own outcome decides: a transfer that completed with data -
    // also at the moment of its abort - succeeds with that data. True only
    // when the request completed and the driver reported both statuses 0.
    // *length (may be null) gets the bytes moved.
    bool finish(Transfer &t, uint32_t *length);

    // For an OUT endpoint: waits up to wait_ms for a transfer given up on and
    // tells what became of it; one that has ended is forgotten.
    Late settle_late(int wait_ms);
    // A request given up on is still with the driver.
    bool has_late() const { return late_ != nullptr; }

    // Asks the driver to end the endpoint's pending transfers. Waits at most
    // kAbortAnswerMs for the driver's answer; true on success.
    bool abort();

    void set_timeout(uint32_t ms) { timeout_ms_ = ms; }
    uint32_t timeout() const { return timeout_ms_; }

    uint8_t descriptor_length() const { return length_; }
    uint8_t descriptor_type() const { return type_; }
    uint8_t address() const { return address_; }
    uint8_t number() const { return address_ & 0x0F; }
    uint8_t attributes() const { return attributes_; }
    uint8_t interval() const { return interval_; }
    uint16_t raw_max_packet_size() const { return raw_max_packet_; }
    uint32_t max_packet_size() const { return max_packet_; }
    bool is_in() const { return (address_ & 0x80) != 0; }

    uint32_t last_usb_status() const { return last_usb_status_; }
    uint32_t last_system_status() const { return last_system_status_; }
    uint32_t last_byte_count() const { return last_byte_count_; }
    // errno of the device layer for the last transfer: 0, ETIMEDOUT when it
    // was aborted after its time-out, or the request's failure.
    int last_error() const { return last_error_; }

protected:
    // descriptor: the 7 bytes of a standard endpoint descriptor.
    UsbEndpoint(platform::DeviceFile *device, const uint8_t *descriptor);
    UsbEndpoint(platform::DeviceFile *device, uint8_t address, uint8_t attributes,
                uint16_t max_packet);

    // Builds the record for the caller's data and issues the I/O control.
    // Returns the device layer's answer (0, EINPROGRESS or a failure).
    virtual int begin_transfer(Transfer &t, const uint8_t *data, uint32_t length);
    // Takes the result out of a completed request; false when none could be
    // obtained.
    virtual bool finish_transfer(Transfer &t, uint8_t *data, uint32_t *length);
    // Whether the data stage comes from the device.
    virtual bool data_in() const { return is_in(); }

    // Shared part of begin: record of head + table_bytes + length.
    int issue(Transfer &t, uint32_t code, const uint8_t *data, uint32_t length,
              uint32_t table_bytes);

    platform::DeviceFile *device_;

private:
    uint8_t length_ = 7;
    uint8_t type_ = 5;
    uint8_t address_ = 0;
    uint8_t attributes_ = 0;
    uint8_t interval_ = 0;
    uint16_t raw_max_packet_ = 0;
    uint32_t max_packet_ = 0;
    uint32_t timeout_ms_ = kDefaultTimeoutMs;
    uint32_t last_usb_status_ = 0;
    uint32_t last_system_status_ = 0;
    uint32_t last_byte_count_ = 0;
    int last_error_ = 0;
    // Moves a request from one record to another (the record's buffer, which
    // the device layer writes into, moves with it).
    static void move_request(Transfer &to, Transfer &from);
    // Hands the request given up on to t, for the caller's data.
    void take_over_late(Transfer &t, uint8_t *data, uint32_t length);

    // Reused by every transfer and abort of the endpoint; made anew after a
    // request was given up on, since that one keeps its own.
    std::shared_ptr<platform::Event> event_;
    std::unique_ptr<Transfer> late_;  // given up on, still with the driver
    std::shared_ptr<platform::Event> abort_event_;
};

class UsbBulkEndpoint : public UsbEndpoint {
public:
    UsbBulkEndpoint(platform::DeviceFile *device, const uint8_t *descriptor)
        : UsbEndpoint(device, descriptor)
    {
    }
    EndpointKind kind() const override { return EndpointKind::Bulk; }
};

class UsbInterruptEndpoint : public UsbEndpoint {
public:
    UsbInterruptEndpoint(platform::DeviceFile *device, const uint8_t *descriptor)
        : UsbEndpoint(device, descriptor)
    {
    }
    EndpointKind kind() const override { return EndpointKind::Interrupt; }
};

class UsbIsoEndpoint : public UsbEndpoint {
public:
    UsbIsoEndpoint(platform::DeviceFile *device, const uint8_t *descriptor)
        : UsbEndpoint(device, descriptor)
    {
    }
    EndpointKind kind() const override { return EndpointKind::Isochronous; }

    // When set, transfers carry a packet table (8 bytes per packet of the
    // maximum packet size) and packet_table() holds the driver's copy of it
    // after each transfer.
    void request_packet_table(bool on) { want_table_ = on; }
    const std::vector<uint8_t> &packet_table() const { return table_; }

protected:
    int begin_transfer(Transfer &t, const uint8_t *data, uint32_t length) override;
    bool finish_transfer(Transfer &t, uint8_t *data, uint32_t *length) override;

private:
    bool want_table_ = false;
    std::vector<uint8_t> table_;
};

// Endpoint 0. The setup packet's fields are set before each transfer; the
// data stage goes to the device when direction is 0 and comes from it when 1.
class UsbControlEndpoint : public UsbEndpoint {
public:
    UsbControlEndpoint(platform::DeviceFile *device, uint16_t max_packet)
        : UsbEndpoint(device, 0, 0, max_packet)
    {
    }
    UsbControlEndpoint(platform::DeviceFile *device, const uint8_t *descriptor)
        : UsbEndpoint(device, descriptor)
    {
    }
    EndpointKind kind() const override { return EndpointKind::Control; }

    uint8_t recipient = 0;     // 5 bits
    uint8_t request_type = 2;  // 2 bits: 0 standard, 1 class, 2 vendor
    uint8_t direction = 0;     // 1: device to host
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;

    uint8_t setup_request_type() const
    {
        return uint8_t(((direction & 1) << 7) | ((request_type & 3) << 5) | (recipient & 0x1F));
    }

protected:
    int begin_transfer(Transfer &t, const uint8_t *data, uint32_t length) override;
    bool data_in() const override { return direction == 1; }
};

}  // namespace pipelane
