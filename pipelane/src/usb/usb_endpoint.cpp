#include "usb/usb_endpoint.h"

#include <platform/device.h>
#include <platform/event.h>
#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pipelane {

namespace drv = platform::usbdrv;

// The low 11 bits are the packet size and the two bits above them count extra packets per
// microframe. 0x1400 gives 1024 times 3, or 3072 bytes.
uint32_t max_packet_size_of(uint16_t w_max_packet_size)
{
    return uint32_t(w_max_packet_size & 0x7FF) * (((w_max_packet_size >> 11) & 3u) + 1u);
}

uint32_t control_timeout_seconds(uint32_t timeout_ms)
{
    if (timeout_ms == 0)
        return 0;
    // Plain division would turn a short time-out into 0, the value reserved for a zero input. So
    // 500 ms becomes 1 second, while 2500 ms is rounded down to 2.
    if (timeout_ms < 1000)
        return 1;
    return timeout_ms / 1000;
}

UsbEndpoint::UsbEndpoint(platform::DeviceFile *device, const uint8_t *d)
    : device_(device), length_(d[0]), type_(d[1]), address_(d[2]), attributes_(d[3]),
      interval_(d[6]), raw_max_packet_(drv::get_le16(d + 4)),
      max_packet_(max_packet_size_of(raw_max_packet_))
{
}

UsbEndpoint::UsbEndpoint(platform::DeviceFile *device, uint8_t address, uint8_t attributes,
                         uint16_t max_packet)
    : device_(device), address_(address), attributes_(attributes), raw_max_packet_(max_packet),
      max_packet_(max_packet_size_of(max_packet))
{
}

bool UsbEndpoint::transfer(uint8_t *data, uint32_t *length)
{
    Transfer t;
    if (start(t, data, length ? *length : 0) && !t.completed())
        t.ov.event->wait(wait_limit_ms());
    return finish(t, length);
}

void UsbEndpoint::move_request(Transfer &to, Transfer &from)
{
    to.record = std::move(from.record);
    to.data_offset = from.data_offset;
    to.data_length = from.data_length;
    to.ov = std::move(from.ov);
    from.ov = {};
    from.issued = false;
}

void UsbEndpoint::take_over_late(Transfer &t, uint8_t *data, uint32_t length)
{
    move_request(t, *late_);
    late_.reset();
    t.data = data;
    t.data_length = std::min(t.data_length, length);
    t.issued = true;
    t.taken_over = true;
    last_error_ = 0;
}

UsbEndpoint::Late UsbEndpoint::settle_late(int wait_ms)
{
    if (!late_)
        return Late::kNone;
    if (!late_->completed() &&
        device_->overlapped_result_for(late_->ov, nullptr, wait_ms) == EINPROGRESS)
        return Late::kPending;
    const std::shared_ptr<platform::IoRequest> request = late_->ov.request;
    late_.reset();
    bool delivered = request->status() == 0;
    const std::vector<uint8_t> out = request->output();
    if (delivered && out.size() >= drv::kRecHeadSize)
        delivered = drv::get_le32(out.data() + drv::kRecSystemStatus) == 0 &&
                    drv::get_le32(out.data() + drv::kRecUsbStatus) == 0;
    return delivered ? Late::kDelivered : Late::kFailed;
}

int UsbEndpoint::wait_limit_ms() const
{
    const uint32_t grace = device_ && device_->applies_timeouts() ? kDriverTimeoutGraceMs : 0;
    // The grace period lets a driver that applies time-outs answer first. Adding in 64 bits avoids
    // a wrap for large time-outs, and the cap keeps the result a positive int.
    return int(std::min<uint64_t>(uint64_t(timeout_ms_) + grace, 0x7FFFFFFF));
}

bool UsbEndpoint::start(Transfer &t, uint8_t *data, uint32_t length)
{
    t.issued = false;
    t.taken_over = false;
    t.data = data;
    t.data_length = 0;
    last_byte_count_ = 0;
    last_usb_status_ = 0;
    last_system_status_ = 0;
    if (!device_) {
        last_error_ = EBADF;
        return false;
    }
    if (length > 0 && !data) {
        last_error_ = EINVAL;
        return false;
    }
    if (late_) {
        if (is_in()) {
            // Still out, or back with data: it is this read. Back without
            // data (cancelled, timed out): a new read is issued.
            const std::shared_ptr<platform::IoRequest> &late = late_->ov.request;
            if (!late->completed() || late->bytes_returned() > late_->data_offset) {
                take_over_late(t, data, length);
                return true;
            }
            late_.reset();
        } else if (settle_late(wait_limit_ms()) == Late::kPending) {
            // Nothing may overtake what is still on its way out.
            last_error_ = EBUSY;
            return false;
        }
    }
    if (!event_)
        event_ = platform::Event::create(platform::Event::Reset::Auto, false);
    if (!event_) {
        last_error_ = errno ? errno : ENOMEM;
        return false;
    }
    t.ov.event = event_;
    t.ov.timeout_ms = timeout_ms_;
    const int rc = begin_transfer(t, data, length);
    if (rc != 0 && rc != EINPROGRESS) {
        last_error_ = rc;
        return false;
    }
    last_error_ = 0;
    t.issued = true;
    return true;
}

bool UsbEndpoint::finish(Transfer &t, uint32_t *length)
{
    if (length)
        *length = 0;
    if (!t.issued)
        return false;
    t.issued = false;
    const bool aborted = !t.completed();
    if (aborted) {
        // A request taken over was aborted when it was first given up on.
        bool given_up = t.taken_over;
        if (!given_up) {
            abort();
            uint32_t ignored = 0;
            given_up =
                device_->overlapped_result_for(t.ov, &ignored, kAbortedWaitMs) == EINPROGRESS;
        }
        if (given_up) {
            // The driver has not given the request back: it is kept, with
            // its record and its event, for the next transfer (see above).
            if (t.ov.event == event_)
                event_.reset();
            late_ = std::make_unique<Transfer>();
            move_request(*late_, t);
            last_error_ = ETIMEDOUT;
            return false;
        }
    }
    uint32_t moved = 0;
    const bool finished = finish_transfer(t, t.data, &moved);
    if (length)
        *length = moved;
    const bool ok = finished && last_usb_status_ == 0 && last_system_status_ == 0;
    if (ok)
        last_error_ = 0;
    else if (aborted)
        last_error_ = ETIMEDOUT;
    return ok;
}

bool UsbEndpoint::abort()
{
    if (!device_)
        return false;
    // The abort waits on its own event, so it cannot use up the signal that belongs to the
    // transfer being aborted.
    if (!abort_event_)
        abort_event_ = platform::Event::create(platform::Event::Reset::Auto, false);
    if (!abort_event_)
        return false;
    platform::Overlapped ov;
    ov.event = abort_event_;
    uint8_t address = address_;
    uint32_t bytes = 0;
    int rc = device_->io_control(drv::kIoctlAbortEndpoint, &address, 1, nullptr, 0, ov, &bytes);
    if (rc == EINPROGRESS)
        rc = device_->overlapped_result_for(ov, &bytes, kAbortAnswerMs);
    if (rc == EINPROGRESS)
        abort_event_.reset();  // as for a transfer given up on
    return rc == 0;
}

int UsbEndpoint::issue(Transfer &t, uint32_t code, const uint8_t *data, uint32_t length,
                       uint32_t table_bytes)
{
    t.data_offset = uint32_t(drv::kRecHeadSize) + table_bytes;
    t.data_length = length;
    // Growing the record keeps the head and table the caller has already filled and adds the data
    // area behind them. Pointers taken into the record before this call may no longer be valid.
    t.record.resize(size_t(t.data_offset) + length);
    uint8_t *rec = t.record.data();
    // This field has 16 bits, so 70000 is stored as 65535. The 32-bit data length below carries
    // the full value.
    drv::put_le16(rec + drv::kRecLength, uint16_t(std::min<uint32_t>(length, 0xFFFF)));
    if (table_bytes) {
        drv::put_le32(rec + drv::kRecIsoTableOffset, uint32_t(drv::kRecHeadSize));
        drv::put_le32(rec + drv::kRecIsoTableLength, table_bytes);
    }
    drv::put_le32(rec + drv::kRecDataOffset, t.data_offset);
    drv::put_le32(rec + drv::kRecDataLength, length);
    if (!data_in() && length)
        std::memcpy(rec + t.data_offset, data, length);
    // The same record serves as input and output, so it must stay in place and keep its size until
    // the request completes.
    return device_->io_control(code, rec, t.record.size(), rec, t.record.size(), t.ov, nullptr);
}

int UsbEndpoint::begin_transfer(Transfer &t, const uint8_t *data, uint32_t length)
{
    t.record.assign(drv::kRecHeadSize, 0);
    t.record[drv::kRecEndpoint] = address_;
    return issue(t, drv::kIoctlEndpointTransfer, data, length, 0);
}

bool UsbEndpoint::finish_transfer(Transfer &t, uint8_t *data, uint32_t *length)
{
    uint32_t bytes = 0;
    const int rc = device_->overlapped_result(t.ov, &bytes, false);
    // The driver's count includes everything before the data, so 64 data bytes arrive as
    // data_offset plus 64. Smaller counts give 0, and the clamp keeps the copy within the
    // requested length.
    uint32_t count = bytes > t.data_offset ? bytes - t.data_offset : 0;
    count = std::min(count, t.data_length);
    last_byte_count_ = count;
    *length = count;
    const uint8_t *rec = t.record.data();
    last_system_status_ = drv::get_le32(rec + drv::kRecSystemStatus);
    last_usb_status_ = drv::get_le32(rec + drv::kRecUsbStatus);
    // On failure the byte count is still reported, but nothing is copied to the caller's buffer.
    if (rc != 0) {
        if (last_error_ == 0)
            last_error_ = rc;
        return false;
    }
    if (data_in() && count)
        std::memcpy(data, rec + t.data_offset, count);
    return true;
}

int UsbIsoEndpoint::begin_transfer(Transfer &t, const uint8_t *data, uint32_t length)
{
    uint32_t table_bytes = 0;
    uint32_t packets = 0;
    if (want_table_ && max_packet_size() > 0) {
        // Rounds up so a last partial packet gets an entry. With 2500 bytes and packets of 1024
        // there are 3 entries in 24 table bytes, the last at offset 2048 with length 452.
        packets = (length + max_packet_size() - 1) / max_packet_size();
        table_bytes = packets * 8;
    }
    // issue() grows the record behind the head and the table, so both are
    // filled first. Each entry: the packet's offset in the data and its length.
    t.record.assign(drv::kRecHeadSize + table_bytes, 0);
    t.record[drv::kRecEndpoint] = address();
    for (uint32_t i = 0; i < packets; ++i) {
        const uint32_t offset = i * max_packet_size();
        uint8_t *entry = t.record.data() + drv::kRecHeadSize + i * 8;
        drv::put_le32(entry, offset);
        drv::put_le32(entry + 4, std::min(max_packet_size(), length - offset));
    }
    return issue(t, drv::kIoctlEndpointTransfer, data, length, table_bytes);
}

bool UsbIsoEndpoint::finish_transfer(Transfer &t, uint8_t *data, uint32_t *length)
{
    const bool ok = UsbEndpoint::finish_transfer(t, data, length);
    table_.clear();
    // The data begins right behind the table, so the distance from the head to the data is the
    // table's size, and 0 when none was sent. The table is copied even if the transfer failed.
    const size_t table_bytes = t.data_offset - drv::kRecHeadSize;
    if (table_bytes)
        table_.assign(t.record.begin() + drv::kRecHeadSize,
                      t.record.begin() + drv::kRecHeadSize + long(table_bytes));
    return ok;
}

// The setup fields are read from the object at this moment, so request, value and index must be
// set before start. Later changes do not reach a transfer already issued.
int UsbControlEndpoint::begin_transfer(Transfer &t, const uint8_t *data, uint32_t length)
{
    t.record.assign(drv::kRecHeadSize, 0);
    uint8_t *rec = t.record.data();
    rec[drv::kRecRequestType] = setup_request_type();
    rec[drv::kRecRequest] = request;
    drv::put_le16(rec + drv::kRecValue, value);
    drv::put_le16(rec + drv::kRecIndex, index);
    drv::put_le32(rec + drv::kRecTimeoutSec, control_timeout_seconds(timeout()));
    rec[drv::kRecEndpoint] = 0;
    return issue(t, drv::kIoctlControlTransfer, data, length, 0);
}

}  // namespace pipelane
