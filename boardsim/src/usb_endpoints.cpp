// BoardCore's endpoint model: control transfers, the request stream on
// 0x04, IN transfers that wait for notices and data, aborts and time-outs,
// and the bounded queues of what the board sends.

#include "board_core.h"

#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cerrno>

namespace boardsim::detail {

namespace usbdrv = platform::usbdrv;

// Each path through here adds one entry to done, so a control transfer never waits in pending_ as
// an IN endpoint transfer can. A malformed record gets EINVAL with no answer record; a request the
// board does not support gets a stall.
void BoardCore::control_locked(const std::shared_ptr<platform::IoRequest> &request,
                               Completions &done)
{
    const std::vector<uint8_t> &in = request->input();
    // Bit 7 of the request type gives the direction. It has to be known before the record is
    // checked, because find_record_data is told which way the data goes.
    const bool device_to_host = in.size() > 0 && (in[usbdrv::kRecRequestType] & 0x80);
    size_t offset = 0;
    size_t length = 0;
    if (!usbdrv::find_record_data(*request, !device_to_host, &offset, &length)) {
        done.push_back({request, EINVAL, {}});
        return;
    }
    SetupPacket setup;
    setup.request_type = in[usbdrv::kRecRequestType];
    setup.request = in[usbdrv::kRecRequest];
    setup.value = usbdrv::get_le16(in.data() + usbdrv::kRecValue);
    setup.index = usbdrv::get_le16(in.data() + usbdrv::kRecIndex);
    setup.length = usbdrv::get_le16(in.data() + usbdrv::kRecLength);
    // Recorded before the request is judged, so stalled requests are recorded too, but malformed
    // ones are not.
    record_control_locked(setup);

    // What precedes the data in the input record; the answers below are built on this copy.
    std::vector<uint8_t> head(in.begin(), in.begin() + long(offset));
    auto stall = [&] {
        done.push_back(
            {request, EPIPE, usbdrv::answer_record(head, EPIPE, usbdrv::kUsbStatusStall)});
    };

    if (!device_to_host) {
        // Standard requests the host may send without data: set
        // configuration 0 or 1, select alternate setting 0, clear a halt.
        const bool ok = (setup.request_type == 0x00 && setup.request == 9 && setup.value <= 1) ||
                        (setup.request_type == 0x01 && setup.request == 11 && setup.value == 0 &&
                         setup.index == 0) ||
                        (setup.request_type == 0x02 && setup.request == 1 && setup.value == 0 &&
                         has_endpoint_locked(uint8_t(setup.index)));
        if (!ok)
            return stall();
        // A successful write is answered with the data bytes that came with it.
        std::span<const uint8_t> data(in.data() + offset, length);
        done.push_back({request, 0, usbdrv::answer_record(head, 0, 0, data)});
        return;
    }

    std::vector<uint8_t> reply;
    if (setup.request_type == 0x80 && setup.request == 6) {
        // The high byte of the value is the descriptor type and the low byte its index: 0x0302
        // asks for string 2.
        const uint8_t type = uint8_t(setup.value >> 8);
        const uint8_t index = uint8_t(setup.value);
        const std::vector<uint16_t> &langs = identity_.language_ids;
        if (type == 1 && index == 0) {
            // The release number comes from release_, set on a copy so that identity_ stays as it
            // is.
            BoardIdentity id = identity_;
            id.release = release_;
            reply = device_descriptor(id);
        } else if (type == 2 && index == 0) {
            reply = config_locked();
        } else if (type == 3 && index == 0) {
            reply = language_descriptor(langs);
        } else if (type == 3 && index >= kStringManufacturer && index <= kStringSerial &&
                   std::find(langs.begin(), langs.end(), setup.index) != langs.end()) {
            // Reached only for a language listed in identity_; a string asked for in another
            // language stalls.
            const std::string &text = index == kStringManufacturer ? identity_.manufacturer
                                      : index == kStringProduct    ? identity_.product
                                                                   : identity_.serial;
            reply = string_descriptor(text);
        } else {
            return stall();
        }
    } else if (setup.request_type == 0x80 && setup.request == 0) {
        reply = {0, 0};
    } else if (setup.request_type == 0x80 && setup.request == 8) {
        reply = {1};
    } else if (setup.request_type == 0x81 && setup.request == 10 && setup.index == 0) {
        reply = {0};
    } else {
        return stall();
    }
    const size_t room = request->output_capacity() - offset;
    // The reply is cut to the smallest of its own size, the setup length, the record's data length
    // and the output room. An 18-byte descriptor asked for with length 8 yields its first 8 bytes
    // and still status 0.
    const size_t n = std::min({reply.size(), size_t(setup.length), length, room});
    done.push_back({request, 0, usbdrv::answer_record(head, 0, 0, {reply.data(), n})});
}

// OUT transfers finish here at once. An IN transfer joins pending_ and is finished by
// deliver_locked, time_out or abort_locked, whichever comes first.
void BoardCore::endpoint_locked(uint64_t connection,
                                const std::shared_ptr<platform::IoRequest> &request,
                                Completions &done)
{
    const std::vector<uint8_t> &in = request->input();
    // Input too short to name an endpoint counts as endpoint 0, hence as OUT.
    const uint8_t endpoint = in.size() > usbdrv::kRecEndpoint ? in[usbdrv::kRecEndpoint] : 0;
    const bool is_in = endpoint & 0x80;
    size_t offset = 0;
    size_t length = 0;
    if (!usbdrv::find_record_data(*request, !is_in, &offset, &length)) {
        done.push_back({request, EINVAL, {}});
        return;
    }
    std::vector<uint8_t> head(in.begin(), in.begin() + long(offset));
    // The record is well formed by now, so this failure carries an answer record, unlike the one
    // above.
    if (!has_endpoint_locked(endpoint)) {
        done.push_back(
            {request, EINVAL, usbdrv::answer_record(head, EINVAL, usbdrv::kUsbStatusError)});
        return;
    }
    // Set before the forced failure below, so a transfer made to fail still makes its connection
    // the active one.
    active_connection_ = connection;
    // The erase both tests and uses up the mark, so one mark fails one transfer.
    if (fail_next_.erase(endpoint)) {
        done.push_back({request, EIO, usbdrv::answer_record(head, EIO, usbdrv::kUsbStatusError)});
        return;
    }
    if (!is_in) {
        std::span<const uint8_t> data(in.data() + offset, length);
        accept_out_locked(data);
        done.push_back({request, 0, usbdrv::answer_record(head, 0, 0, data)});
        return;
    }
    const size_t want = std::min(length, request->output_capacity() - offset);
    // Must not be queued: with no room at all, the first packet to arrive would overflow it and be
    // lost.
    if (want == 0) {
        done.push_back({request, 0, usbdrv::answer_record(head, 0, 0)});
        return;
    }
    // Queued first and then delivered, so packets already waiting can finish the transfer right
    // here, and older transfers on the endpoint are served before it.
    pending_[endpoint].push_back({request, connection, std::move(head), want});
    deliver_locked(endpoint, done);
    pending_changed_.notify_all();
}

// Cuts the byte stream into requests, each a length byte n followed by n bytes. With 3 A B C 2 D
// in the stream, A B C is posted and pos becomes 4; then 2 bytes remain where 3 are needed, so 2 D
// stays for the next transfer.
void BoardCore::accept_out_locked(std::span<const uint8_t> data)
{
    // The host writes the length byte and the request in pieces of the
    // endpoint's packet size; the firmware sees one byte stream.
    out_stream_.insert(out_stream_.end(), data.begin(), data.end());
    size_t pos = 0;
    while (pos < out_stream_.size()) {
        const size_t n = out_stream_[pos];
        if (n == 0) {
            ++pos;  // an empty request asks for nothing
            continue;
        }
        if (out_stream_.size() - pos < n + 1)
            break;
        std::vector<uint8_t> request(out_stream_.begin() + long(pos) + 1,
                                     out_stream_.begin() + long(pos + 1 + n));
        pos += n + 1;
        record_request_locked(request);
        // The epoch is captured now, so run_request gets the value that held when the request
        // arrived, even if usb_epoch_ has changed by the time it runs.
        post([this, request = std::move(request), epoch = usb_epoch_]() mutable {
            run_request(std::move(request), epoch);
        });
    }
    out_stream_.erase(out_stream_.begin(), out_stream_.begin() + long(pos));
}

// Takes usb_lock_ itself, so the caller must not hold it. A request that is no longer pending is
// left alone, which settles the race with a completion that came first.
void BoardCore::time_out(const std::shared_ptr<platform::IoRequest> &request)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        for (auto &[endpoint, waiting] : pending_) {
            auto mine = [&](const PendingIn &p) { return p.request == request; };
            auto it = std::find_if(waiting.begin(), waiting.end(), mine);
            if (it == waiting.end())
                continue;
            // What waits for the endpoint reaches the transfer at its last
            // moment, as at an abort.
            if (deliver_at_abort_.count(endpoint) && it == waiting.begin()) {
                // Passing true gets past the hold on this endpoint. Only the first in line is
                // given this chance, since deliver_locked serves the oldest transfer first.
                deliver_locked(endpoint, done, true);
                // The delivery may have removed entries, which invalidates the iterator. If the
                // request is gone, it was completed with data and must not be completed again as
                // timed out.
                it = std::find_if(waiting.begin(), waiting.end(), mine);
            }
            if (it != waiting.end()) {
                done.push_back({it->request, ETIMEDOUT,
                                usbdrv::answer_record(std::move(it->head), ETIMEDOUT,
                                                      usbdrv::kUsbStatusCancelled)});
                waiting.erase(it);
            }
            break;
        }
    }
    // Called after usb_lock_ is released, as in the send methods below.
    deliver(done);
}

// Finishes every transfer waiting on the endpoint, oldest first, with the given status. It
// delivers no data, and queued packets stay for later transfers.
void BoardCore::abort_locked(uint8_t endpoint, int status, uint32_t usb_status, Completions &done)
{
    auto it = pending_.find(endpoint);
    if (it == pending_.end())
        return;
    for (PendingIn &p : it->second)
        done.push_back(
            {p.request, status, usbdrv::answer_record(p.head, uint32_t(status), usb_status)});
    it->second.clear();
}

// Pairs waiting transfers with queued packets, both oldest first, until one side runs out. Call it
// whenever either side has grown.
void BoardCore::deliver_locked(uint8_t endpoint, Completions &done, bool at_abort)
{
    if (!at_abort && deliver_at_abort_.count(endpoint))
        return;
    std::deque<Packet> &queue = endpoint == PL_WIRE_EP_NOTICE_ADDRESS ? notices_ : data_;
    std::deque<PendingIn> &waiting = pending_[endpoint];
    while (!waiting.empty() && !queue.empty()) {
        PendingIn p = std::move(waiting.front());
        waiting.pop_front();
        std::vector<uint8_t> got;
        int status = 0;
        uint32_t usb_status = usbdrv::kUsbStatusOk;
        // A transfer takes packets until a message ends or it is full; it also completes with what
        // it has if the queue runs empty, so a message must be queued whole before delivery.
        while (!queue.empty()) {
            Packet &packet = queue.front();
            const size_t room = p.want - got.size();
            // The excess is lost, not kept for the next transfer: with room for 10 and a packet of
            // 16, 10 bytes are delivered with EOVERFLOW and 6 are dropped.
            if (packet.bytes.size() > room) {
                got.insert(got.end(), packet.bytes.begin(), packet.bytes.begin() + long(room));
                status = EOVERFLOW;
                usb_status = usbdrv::kUsbStatusError;
                queue.pop_front();
                break;
            }
            got.insert(got.end(), packet.bytes.begin(), packet.bytes.end());
            // The ends_message flag matters when the last packet is full size, since no short
            // packet then marks the end. A notice always ends its transfer, so two notices never
            // share one.
            const bool last = packet.ends_message || packet.bytes.size() < PL_WIRE_MAX_PACKET ||
                              endpoint == PL_WIRE_EP_NOTICE_ADDRESS;
            queue.pop_front();
            if (last || got.size() == p.want)
                break;
        }
        done.push_back(
            {p.request, status,
             usbdrv::answer_record(std::move(p.head), uint32_t(status), usb_status, got)});
    }
    // The flag only limits the log notes; queuing resumes as soon as there is room. Waiting until
    // the queue is below half the limit avoids a new note each time it hovers around full.
    if (endpoint == PL_WIRE_EP_NOTICE_ADDRESS && notices_.size() < kUnsolicitedLimit / 2)
        dropping_notices_ = false;
}

// Adds a notice and its optional message together or drops both, so no message is left without its
// notice. Answers are held to a limit of their own.
void BoardCore::queue_locked(std::vector<uint8_t> notice, std::span<const uint8_t> message,
                             bool answer, Completions &done)
{
    if (notices_.size() >= (answer ? kNoticeQueueLimit : kUnsolicitedLimit)) {
        if (!dropping_notices_) {
            dropping_notices_ = true;
            note_locked("notice queue full (" + std::to_string(notices_.size()) +
                        " notices): dropping " + (answer ? "answers" : "events") +
                        " until the host reads again");
        }
        return;
    }
    if (notice.size() > PL_WIRE_MAX_PACKET)
        notice.resize(PL_WIRE_MAX_PACKET);
    notices_.push_back({std::move(notice), true});
    // Both parts are queued before either endpoint is served, so the whole message is there when a
    // waiting data transfer is filled.
    if (!message.empty())
        queue_message_locked(message);
    deliver_locked(PL_WIRE_EP_NOTICE_ADDRESS, done);
    deliver_locked(PL_WIRE_EP_DATA_ADDRESS, done);
}

// Splits the message into packets and flags the last. With a packet size of P, a message of 2P + 1
// bytes becomes P, P and 1.
void BoardCore::queue_message_locked(std::span<const uint8_t> message)
{
    for (size_t pos = 0; pos < message.size(); pos += PL_WIRE_MAX_PACKET) {
        const size_t n = std::min<size_t>(PL_WIRE_MAX_PACKET, message.size() - pos);
        data_.push_back(
            {std::vector<uint8_t>(message.begin() + long(pos), message.begin() + long(pos + n)),
             pos + n == message.size()});
    }
}

bool BoardCore::has_endpoint_locked(uint8_t address) const
{
    if (removed_endpoints_.count(address))
        return false;
    for (const EndpointShape &ep : board_endpoints())
        if (ep.address == address)
            return true;
    return false;
}

std::vector<uint8_t> BoardCore::config_locked() const
{
    // An override is returned as it is: removed endpoints are not taken out of it, and it does not
    // change what has_endpoint_locked accepts.
    if (!config_override_.empty())
        return config_override_;
    std::vector<EndpointShape> endpoints;
    for (const EndpointShape &ep : board_endpoints())
        if (!removed_endpoints_.count(ep.address))
            endpoints.push_back(ep);
    return configuration_descriptor(endpoints);
}

void BoardCore::send_notice(uint8_t type, std::span<const uint8_t> extra)
{
    std::vector<uint8_t> packet{type};
    packet.insert(packet.end(), extra.begin(), extra.end());
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        queue_locked(std::move(packet), {}, false, done);
    }
    deliver(done);
}

void BoardCore::send_data_message(uint8_t notice_type, std::span<const uint8_t> body)
{
    // The length has to fit the one byte put in front: a body of 300 bytes is cut to 255.
    if (body.size() > 255)
        body = body.first(255);
    std::vector<uint8_t> message{uint8_t(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    Completions done;
    {
        // Notice and message go in under one lock so that messages from
        // different threads never interleave.
        std::lock_guard<std::mutex> hold(usb_lock_);
        // Only a return value counts as an answer; other messages fall under the limit for
        // unsolicited notices.
        queue_locked({notice_type}, message, notice_type == PL_WIRE_NOTICE_RETURN_VALUE, done);
    }
    deliver(done);
}

void BoardCore::send_event(uint8_t kind, uint8_t peer, int8_t rssi_dbm,
                           std::span<const uint8_t> payload)
{
    if (payload.size() > PL_WIRE_EVENT_MAX_PAYLOAD)
        payload = payload.first(PL_WIRE_EVENT_MAX_PAYLOAD);
    // The signed strength is sent as its two's complement byte, so -60 becomes 196. With a payload
    // of 3 bytes the body is 8 long, and send_data_message puts an 8 in front.
    std::vector<uint8_t> body{0, kind, peer, uint8_t(rssi_dbm), uint8_t(payload.size())};
    body.insert(body.end(), payload.begin(), payload.end());
    send_data_message(PL_WIRE_NOTICE_EVENT, body);
}

void BoardCore::send_user_interrupt(std::span<const uint8_t> data)
{
    send_data_message(PL_WIRE_NOTICE_INTERRUPT, data);
}

void BoardCore::send_i2c_error(uint8_t code)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        const uint8_t report[] = {code};
        // The code goes out as a single bare byte, without the length byte that send_data_message
        // would add.
        queue_locked({PL_WIRE_NOTICE_I2C_ERROR}, report, false, done);
    }
    deliver(done);
}

// Waits until the endpoint has a waiting IN transfer, or has none, as pending asks. Returns at
// once if that already holds, and false if it still does not when the time runs out. The lock is
// released while waiting, so transfers can come and go.
bool BoardCore::wait_for_in_transfer(uint8_t endpoint, bool pending,
                                     std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> hold(usb_lock_);
    return pending_changed_.wait_for(hold, timeout, [&] {
        const auto it = pending_.find(endpoint);
        const bool any = it != pending_.end() && !it->second.empty();
        return any == pending;
    });
}

}  // namespace boardsim::detail
