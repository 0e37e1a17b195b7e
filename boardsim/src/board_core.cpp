/*
 * Plays the USB side of a board and runs its firmware on one thread. Bytes written by the host are
 * cut into requests, posted to that thread and handled by the firmware; each return value is
 * queued as a notice plus data packets, which are matched with the host's waiting reads. usb_lock_
 * guards the USB state and task_lock_ the tasks and timers; where both are needed, usb_lock_ is
 * taken first. Functions ending in _locked expect usb_lock_ to be held and only collect finished
 * transfers in a Completions list, which the caller hands to deliver() after letting the lock go.
 */
#include "board_core.h"

#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>

namespace boardsim::detail {

namespace usbdrv = platform::usbdrv;

namespace {

// Answers of the driver-data I/O controls: a driver version, the number of
// configurations it serves, the bus speed (1: full speed) and two texts.
constexpr uint32_t kDriverVersion = 0x00010000;
constexpr uint32_t kDriverConfigurations = 1;
constexpr uint8_t kDeviceSpeed = 1;

// One opened handle on the board. It keeps the core alive and carries the generation current when
// it was made, by which submit() recognises handles from before an unplug.
class Connection : public platform::DeviceConnection {
public:
    Connection(std::shared_ptr<BoardCore> core, uint64_t id, uint64_t generation, bool resets_usb)
        : core_(std::move(core)), id_(id), generation_(generation), resets_usb_(resets_usb)
    {
    }
    // An explicit close() has already cancelled this connection's reads, so the destructor does it
    // only when none was made.
    ~Connection() override
    {
        if (!closed_)
            core_->close_connection(id_, resets_usb_);
    }
    void submit(std::shared_ptr<platform::IoRequest> request) override
    {
        core_->submit(id_, generation_, std::move(request));
    }
    int close() override
    {
        closed_ = true;
        core_->close_connection(id_, resets_usb_);
        return 0;
    }

private:
    const std::shared_ptr<BoardCore> core_;
    const uint64_t id_;
    const uint64_t generation_;
    const bool resets_usb_;
    bool closed_ = false;
};

std::vector<uint8_t> le32_bytes(uint32_t v)
{
    std::vector<uint8_t> out(4);
    usbdrv::put_le32(out.data(), v);
    return out;
}

// The answer is a fixed 256-byte field padded with zeros. At most 255 bytes are copied, so even a
// longer text keeps its terminating zero.
std::vector<uint8_t> text_bytes(const std::string &text)
{
    std::vector<uint8_t> out(256, 0);
    std::memcpy(out.data(), text.data(), std::min(text.size(), out.size() - 1));
    return out;
}

}  // namespace

BoardCore::BoardCore(std::unique_ptr<Firmware> firmware, BoardIdentity identity)
    : identity_(std::move(identity)), firmware_(std::move(firmware)), release_(identity_.release)
{
}

BoardCore::~BoardCore() { shutdown(); }

// The firmware gets its host port and timers before the thread exists, so no task can reach a
// firmware that is not attached yet.
void BoardCore::start()
{
    firmware_->attach(this, this);
    thread_ = std::thread([this] { thread_main(); });
}

// Stops the board for good; a second call, such as the destructor's after Board's, finds nothing
// left to do. It must not run on the board's thread, which it joins. The join comes before the
// firmware is destroyed, so that no request or timer is still inside it.
void BoardCore::shutdown()
{
    {
        std::lock_guard<std::mutex> hold(task_lock_);
        stopping_ = true;
    }
    task_wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Tasks and timers that have not run are dropped. They are swapped into locals so that
    // whatever their closures own is destroyed outside the lock.
    std::deque<std::function<void()>> tasks;
    decltype(timers_) timers;
    {
        std::lock_guard<std::mutex> hold(task_lock_);
        tasks.swap(tasks_);
        timers.swap(timers_);
    }
    Completions done;
    std::function<void(std::span<const uint8_t>)> observer;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        // From here on submit() answers ENODEV, so no read can join the waiting ones after they
        // are ended below.
        gone_ = true;
        end_all_locked(ENODEV, done);
        observer.swap(observer_);
    }
    deliver(done);
    firmware_.reset();
}

bool BoardCore::gone() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return gone_;
}

// Connecting succeeds even when the board is gone; the connection's transfers then end with
// ENODEV.
std::unique_ptr<platform::DeviceConnection> BoardCore::connect(bool resets_usb)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return std::make_unique<Connection>(shared_from_this(), next_connection_++,
                                        gone_ ? 0 : generation_, resets_usb);
}

// Raising the generation cuts off the connections made so far, while a later connect() gets the
// new number and works, like a board plugged in again. The firmware keeps running with its state.
void BoardCore::unplug()
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        ++generation_;
        end_all_locked(ENODEV, done);
        // A board plugged in again starts from a reset USB side.
        reset_usb_locked();
        fail_next_.clear();
    }
    deliver(done);
}

// Forgets a half-received request, so that the next byte written is read as a length byte again,
// and all packets not yet read. Requests already posted still run, but the new epoch makes
// run_request() drop their return values. Waiting reads are not touched here; callers end them
// where needed.
void BoardCore::reset_usb_locked()
{
    out_stream_.clear();
    notices_.clear();
    data_.clear();
    ++usb_epoch_;
    active_connection_ = 0;
    dropping_notices_ = false;
}

void BoardCore::submit(uint64_t connection, uint64_t generation,
                       std::shared_ptr<platform::IoRequest> request)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        if (gone_ || generation != generation_)
            done.push_back({std::move(request), ENODEV, {}});
        else
            handle_locked(connection, std::move(request), done);
    }
    deliver(done);
}

// Cancels only the reads this connection has waiting; those of other connections stay. The USB
// side is reset only if this connection was the last to use an endpoint, so closing an idle handle
// does not disturb the one in use.
void BoardCore::close_connection(uint64_t connection, bool resets_usb)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        for (auto &[endpoint, queue] : pending_) {
            for (auto it = queue.begin(); it != queue.end();) {
                if (it->connection == connection) {
                    done.push_back(
                        {it->request, ECANCELED,
                         usbdrv::answer_record(it->head, ECANCELED, usbdrv::kUsbStatusCancelled)});
                    it = queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (resets_usb && connection == active_connection_)
            reset_usb_locked();
    }
    deliver(done);
}

// Must be called without usb_lock_: completion callbacks and the log may call back into the board,
// and the function takes the lock itself to fetch the log lines.
void BoardCore::deliver(Completions &done)
{
    for (Completion &c : done)
        c.request->complete(c.status, c.output.data(), c.output.size());
    // Wakes wait_for_in_transfer(), since completed reads have left the waiting lists.
    if (!done.empty())
        pending_changed_.notify_all();
    done.clear();
    std::vector<std::string> lines;
    std::function<void(const std::string &)> log;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        if (log_lines_.empty())
            return;
        // The lines are taken even when no log is set, so they are discarded then instead of
        // piling up.
        lines.swap(log_lines_);
        log = log_;
    }
    if (log)
        for (const std::string &line : lines)
            log(line);
}

// Only stores the line, because the log callback must not run under the lock; the next deliver()
// passes it on.
void BoardCore::note_locked(std::string line) { log_lines_.push_back(std::move(line)); }

// Appends to a history of bounded length by dropping the oldest entry. The requests, control
// transfers and aborts share history_full_, so the note appears once, for whichever fills first,
// and clear_requests() does not bring it back.
template <typename Log, typename Entry>
void BoardCore::remember_locked(Log &log, Entry entry)
{
    if (log.size() >= kHistoryLimit) {
        log.pop_front();
        if (!history_full_) {
            history_full_ = true;
            note_locked("request history full: the last " + std::to_string(kHistoryLimit) +
                        " requests, control transfers and aborts are kept");
        }
    }
    log.push_back(std::move(entry));
}

void BoardCore::handle_locked(uint64_t connection, std::shared_ptr<platform::IoRequest> request,
                              Completions &done)
{
    const size_t capacity = request->output_capacity();
    // Answers of fixed size are given whole or not at all: an output buffer that is too small gets
    // EINVAL, not a truncated value.
    auto fixed = [&](std::vector<uint8_t> value) {
        if (capacity < value.size())
            done.push_back({request, EINVAL, {}});
        else
            done.push_back({request, 0, std::move(value)});
    };
    switch (request->code()) {
    case usbdrv::kIoctlDriverValue1: fixed(le32_bytes(kDriverVersion)); break;
    case usbdrv::kIoctlDriverValue2: fixed(le32_bytes(kDriverConfigurations)); break;
    case usbdrv::kIoctlAltSetting: fixed({0}); break;
    case usbdrv::kIoctlDeviceByte: fixed({kDeviceSpeed}); break;
    case usbdrv::kIoctlDriverText1: fixed(text_bytes("boardsim simulated USB driver 1.0")); break;
    case usbdrv::kIoctlDriverText2: fixed(text_bytes("simulated board " + identity_.serial)); break;
    case usbdrv::kIoctlControlTransfer: control_locked(request, done); break;
    case usbdrv::kIoctlEndpointTransfer: endpoint_locked(connection, request, done); break;
    case usbdrv::kIoctlAbortEndpoint: {
        const std::vector<uint8_t> &in = request->input();
        if (in.empty() || !has_endpoint_locked(in[0])) {
            done.push_back({request, EINVAL, {}});
            break;
        }
        // Only aborts of existing endpoints are recorded. With deliver_at_abort set, queued
        // packets first go to the waiting reads; what still waits is then cancelled, and the abort
        // request itself completes last.
        remember_locked(abort_log_, in[0]);
        if (deliver_at_abort_.count(in[0]))
            deliver_locked(in[0], done, true);
        abort_locked(in[0], ECANCELED, usbdrv::kUsbStatusCancelled, done);
        done.push_back({request, 0, {}});
        break;
    }
    default: done.push_back({request, EINVAL, {}}); break;
    }
}

// Answers the standard requests on the control pipe; anything it does not know is stalled with
// EPIPE.
void BoardCore::control_locked(const std::shared_ptr<platform::IoRequest> &request,
                               Completions &done)
{
    const std::vector<uint8_t> &in = request->input();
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
    // Recorded before it is judged, so stalled requests show up in control_requests() too.
    remember_locked(control_log_, setup);

    // The part of the record in front of the data, which the answer repeats before its own data.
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
        std::span<const uint8_t> data(in.data() + offset, length);
        done.push_back({request, 0, usbdrv::answer_record(head, 0, 0, data)});
        return;
    }

    std::vector<uint8_t> reply;
    // GET_DESCRIPTOR carries the descriptor type in the high byte of the value and the index in
    // the low byte: 0x0100 asks for the device descriptor, 0x0300 for the list of languages, and
    // 0x0302 for string 2 in the language given by the index field.
    if (setup.request_type == 0x80 && setup.request == 6) {
        const uint8_t type = uint8_t(setup.value >> 8);
        const uint8_t index = uint8_t(setup.value);
        const std::vector<uint16_t> &langs = identity_.language_ids;
        if (type == 1 && index == 0) {
            // A copy carries the release number, so that set_release() shows in the descriptor
            // while identity_ stays as constructed.
            BoardIdentity id = identity_;
            id.release = release_;
            reply = device_descriptor(id);
        } else if (type == 2 && index == 0) {
            reply = config_locked();
        } else if (type == 3 && index == 0) {
            reply = language_descriptor(langs);
        } else if (type == 3 && index >= kStringManufacturer && index <= kStringSerial &&
                   std::find(langs.begin(), langs.end(), setup.index) != langs.end()) {
            const std::string &text = index == kStringManufacturer ? identity_.manufacturer
                                      : index == kStringProduct    ? identity_.product
                                                                   : identity_.serial;
            reply = string_descriptor(text);
        } else {
            return stall();
        }
    } else if (setup.request_type == 0x80 && setup.request == 0) {
        // GET_STATUS of the device: two bytes with no status bit set.
        reply = {0, 0};
    } else if (setup.request_type == 0x80 && setup.request == 8) {
        // GET_CONFIGURATION reports configuration 1 whatever the host has set, since the set
        // request above stores nothing.
        reply = {1};
    } else if (setup.request_type == 0x81 && setup.request == 10 && setup.index == 0) {
        // GET_INTERFACE: alternate setting 0, the only one that can be selected above.
        reply = {0};
    } else {
        return stall();
    }
    const size_t room = request->output_capacity() - offset;
    // The smallest limit wins. A host that asks for 9 bytes of a longer configuration descriptor,
    // as is usual to learn its total length, gets just the first 9.
    const size_t n = std::min({reply.size(), size_t(setup.length), length, room});
    done.push_back({request, 0, usbdrv::answer_record(head, 0, 0, {reply.data(), n})});
}

// Writes finish at once, because their bytes are only moved into the stream. Reads join the
// endpoint's waiting list and finish when packets arrive, or through an abort, a timeout, a close
// or an unplug.
void BoardCore::endpoint_locked(uint64_t connection,
                                const std::shared_ptr<platform::IoRequest> &request,
                                Completions &done)
{
    const std::vector<uint8_t> &in = request->input();
    const uint8_t endpoint = in.size() > usbdrv::kRecEndpoint ? in[usbdrv::kRecEndpoint] : 0;
    const bool is_in = endpoint & 0x80;
    size_t offset = 0;
    size_t length = 0;
    if (!usbdrv::find_record_data(*request, !is_in, &offset, &length)) {
        done.push_back({request, EINVAL, {}});
        return;
    }
    std::vector<uint8_t> head(in.begin(), in.begin() + long(offset));
    if (!has_endpoint_locked(endpoint)) {
        done.push_back(
            {request, EINVAL, usbdrv::answer_record(head, EINVAL, usbdrv::kUsbStatusError)});
        return;
    }
    // Remembers who used an endpoint last, for close_connection(). A transfer that is made to fail
    // below counts as use too.
    active_connection_ = connection;
    // erase() both tests and disarms the failure, so it hits a single transfer. The bytes of a
    // failed write do not enter the stream, and the firmware sees nothing of them.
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
    // A read with no room must not be queued: it would take a packet, end with EOVERFLOW and lose
    // the packet's bytes.
    if (want == 0) {
        done.push_back({request, 0, usbdrv::answer_record(head, 0, 0)});
        return;
    }
    pending_[endpoint].push_back({request, connection, std::move(head), want});
    // Packets may already be waiting, in which case the read is completed right away.
    deliver_locked(endpoint, done);
    pending_changed_.notify_all();
}

// Ends one particular read with ETIMEDOUT, found by identity among the waiting ones. If it has
// completed in the meantime it is not found and nothing happens.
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
                deliver_locked(endpoint, done, true);
                // The search is repeated because deliver_locked() removes entries, which
                // invalidates the iterator, and may have completed this very read with data.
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
    deliver(done);
}

// Ends the reads of every connection on the endpoint. Queued packets stay for later reads.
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

// abort_locked() empties the inner lists but leaves the map's entries in place, so the loop over
// the map stays valid.
void BoardCore::end_all_locked(int status, Completions &done)
{
    for (auto &[endpoint, queue] : pending_)
        abort_locked(endpoint, status, usbdrv::kUsbStatusError, done);
}

// Pairs queued packets with waiting reads, oldest first on both sides. A read of the notice
// endpoint takes one packet. A data read joins packets until a message ends, a packet is short or
// the read is full. On an endpoint set to deliver at abort, nothing moves unless at_abort is
// given.
void BoardCore::deliver_locked(uint8_t endpoint, Completions &done, bool at_abort)
{
    if (!at_abort && deliver_at_abort_.count(endpoint))
        return;
    std::deque<Packet> &queue = endpoint == kNoticeEndpoint ? notices_ : data_;
    std::deque<PendingIn> &waiting = pending_[endpoint];
    while (!waiting.empty() && !queue.empty()) {
        PendingIn p = std::move(waiting.front());
        waiting.pop_front();
        std::vector<uint8_t> got;
        int status = 0;
        uint32_t usb_status = usbdrv::kUsbStatusOk;
        while (!queue.empty()) {
            Packet &packet = queue.front();
            const size_t room = p.want - got.size();
            // As on a real bus, a packet larger than the space left overruns the read. With 4
            // bytes wanted and a 5-byte packet, the read gets 4 bytes and EOVERFLOW, and the fifth
            // byte is lost.
            if (packet.bytes.size() > room) {
                got.insert(got.end(), packet.bytes.begin(), packet.bytes.begin() + long(room));
                status = EOVERFLOW;
                usb_status = usbdrv::kUsbStatusError;
                queue.pop_front();
                break;
            }
            got.insert(got.end(), packet.bytes.begin(), packet.bytes.end());
            // The ends_message mark stops the read even when the last packet is full-sized, so two
            // messages are not joined in one read and no empty packet is needed to separate them.
            const bool last = packet.ends_message || packet.bytes.size() < kMaxPacketSize ||
                              endpoint == kNoticeEndpoint;
            queue.pop_front();
            // A read filled exactly ends without error; further packets of the message wait for
            // the next read.
            if (last || got.size() == p.want)
                break;
        }
        done.push_back(
            {p.request, status,
             usbdrv::answer_record(std::move(p.head), uint32_t(status), usb_status, got)});
    }
    // The flag only limits logging. It is cleared once the queue is below half the limit, so a
    // queue hovering at the limit does not log a line for each notice dropped.
    if (endpoint == kNoticeEndpoint && notices_.size() < kUnsolicitedLimit / 2)
        dropping_notices_ = false;
}

// Each request is a length byte followed by that many bytes. From 00 02 10 05 03 18 the zero is
// skipped, 10 05 is posted as a request, and 03 18 stays in the stream, because 2 bytes are there
// and 4 are needed.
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
        remember_locked(requests_, request);
        // Counted on arrival, before the firmware has run the request; a waiter in
        // wait_for_requests() may therefore wake before any effect is visible.
        ++requests_received_;
        requests_changed_.notify_all();
        // Posting keeps the requests in order and takes the firmware's work out from under
        // usb_lock_. The epoch of this moment goes along so that an answer from before a reset can
        // be recognised.
        post([this, request = std::move(request), epoch = usb_epoch_]() mutable {
            run_request(std::move(request), epoch);
        });
    }
    out_stream_.erase(out_stream_.begin(), out_stream_.begin() + long(pos));
}

// Queues a notice and, if there is one, the message it announces. Return values have a limit of
// their own, separate from that for unsolicited notices. Over the limit both parts are dropped
// together, so neither reaches the host without the other.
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
    // A notice is a single packet, so anything beyond the packet size is cut off.
    if (notice.size() > kMaxPacketSize)
        notice.resize(kMaxPacketSize);
    notices_.push_back({std::move(notice), true});
    if (!message.empty())
        queue_message_locked(message);
    deliver_locked(kNoticeEndpoint, done);
    deliver_locked(kDataEndpoint, done);
}

// Splits a message into packets and marks the last one. A message one byte longer than two packets
// gives three, with only the third marked.
void BoardCore::queue_message_locked(std::span<const uint8_t> message)
{
    for (size_t pos = 0; pos < message.size(); pos += kMaxPacketSize) {
        const size_t n = std::min<size_t>(kMaxPacketSize, message.size() - pos);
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

// A non-empty override is returned as it is, whatever endpoints were removed. Without one, removed
// endpoints are left out, in agreement with has_endpoint_locked().
std::vector<uint8_t> BoardCore::config_locked() const
{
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

// Puts a length byte before the body, which is why the body is cut at 255 bytes. A return-value
// notice sent this way is held to the limit for answers.
void BoardCore::send_data_message(uint8_t notice_type, std::span<const uint8_t> body)
{
    if (body.size() > 255)
        body = body.first(255);
    std::vector<uint8_t> message{uint8_t(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    Completions done;
    {
        // Notice and message go in under one lock so that messages from
        // different threads never interleave.
        std::lock_guard<std::mutex> hold(usb_lock_);
        queue_locked({notice_type}, message, notice_type == kNoticeReturnValue, done);
    }
    deliver(done);
}

void BoardCore::send_event(uint8_t kind, uint8_t peer, int8_t rssi_dbm,
                           std::span<const uint8_t> payload)
{
    // The five header bytes and 250 of payload make 255, the most a length byte can count; a
    // longer payload would no longer match the length written in the header.
    if (payload.size() > 250)
        payload = payload.first(250);
    // The RSSI travels as a two's complement byte: -72 dBm is sent as 0xB8.
    std::vector<uint8_t> body{0, kind, peer, uint8_t(rssi_dbm), uint8_t(payload.size())};
    body.insert(body.end(), payload.begin(), payload.end());
    send_data_message(kNoticeEvent, body);
}

void BoardCore::send_user_interrupt(std::span<const uint8_t> data)
{
    send_data_message(kNoticeUserInterrupt, data);
}

void BoardCore::send_i2c_error(uint8_t code)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        // The code goes out bare, without the length byte that send_data_message() would put
        // before it.
        const uint8_t report[] = {code};
        queue_locked({kNoticeI2cError}, report, false, done);
    }
    deliver(done);
}

// If a read is already waiting on the endpoint, the oldest one fails now; otherwise the failure is
// kept for the next transfer there. An unplug clears a kept failure, but the reset at a
// connection's close does not.
void BoardCore::fail_next_transfer(uint8_t endpoint)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        auto it = pending_.find(endpoint);
        if (it != pending_.end() && !it->second.empty()) {
            PendingIn p = std::move(it->second.front());
            it->second.pop_front();
            done.push_back(
                {p.request, EIO,
                 usbdrv::answer_record(std::move(p.head), EIO, usbdrv::kUsbStatusError)});
        } else {
            fail_next_.insert(endpoint);
        }
    }
    deliver(done);
}

void BoardCore::deliver_at_abort(uint8_t endpoint, bool on)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        if (on) {
            deliver_at_abort_.insert(endpoint);
        } else {
            deliver_at_abort_.erase(endpoint);
            // Packets held back while the setting was on go to the waiting reads at once.
            deliver_locked(endpoint, done);
        }
    }
    deliver(done);
}

void BoardCore::set_release(uint16_t release)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    release_ = release;
}

void BoardCore::remove_endpoint(uint8_t address)
{
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        removed_endpoints_.insert(address);
        // Reads already waiting end with ENODEV, while later transfers to the address are refused
        // with EINVAL.
        abort_locked(address, ENODEV, usbdrv::kUsbStatusError, done);
    }
    deliver(done);
}

void BoardCore::set_configuration_descriptor(std::vector<uint8_t> raw)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    // An empty vector brings back the generated descriptor.
    config_override_ = std::move(raw);
}

// The flag is looked at when a request runs, so it also silences requests that were posted but not
// yet run. They are still recorded and shown to the observer, but do not reach the firmware.
void BoardCore::set_silent(bool silent)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    silent_ = silent;
}

// Waits until the endpoint has a waiting read, or has none when pending is false. Returns false if
// that is still not so at the timeout.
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

bool BoardCore::silent() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return silent_;
}

std::vector<std::vector<uint8_t>> BoardCore::requests() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return {requests_.begin(), requests_.end()};
}

bool BoardCore::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> hold(usb_lock_);
    // Compares the running count, not the size of the history, so counts beyond kHistoryLimit
    // work. The count starts again at clear_requests().
    return requests_changed_.wait_for(hold, timeout, [&] { return requests_received_ >= count; });
}

void BoardCore::clear_requests()
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    requests_.clear();
    requests_received_ = 0;
}

// The observer is called on the board's thread, just before the firmware handles the request.
void BoardCore::set_request_observer(std::function<void(std::span<const uint8_t>)> observer)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    observer_ = std::move(observer);
}

std::vector<SetupPacket> BoardCore::control_requests() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return {control_log_.begin(), control_log_.end()};
}

std::vector<uint8_t> BoardCore::aborts() const
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    return {abort_log_.begin(), abort_log_.end()};
}

void BoardCore::set_log(std::function<void(const std::string &)> log)
{
    std::lock_guard<std::mutex> hold(usb_lock_);
    log_ = std::move(log);
}

// Timers are ordered by due time and then by a sequence number, so those due at the same moment
// run in the order they were set.
void BoardCore::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    const auto due = std::chrono::steady_clock::now() + delay;
    bool earliest = false;
    {
        std::lock_guard<std::mutex> hold(task_lock_);
        if (stopping_)
            return;
        earliest = timers_.empty() || due < timers_.begin()->first.first;
        timers_.emplace(std::make_pair(due, timer_seq_++), std::move(fn));
    }
    // The thread already sleeps until the earliest timer, so it needs waking only when the new one
    // comes before that.
    if (earliest)
        task_wake_.notify_all();
}

void BoardCore::post(std::function<void()> fn)
{
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> hold(task_lock_);
        if (stopping_)
            return;
        was_empty = tasks_.empty();
        tasks_.push_back(std::move(fn));
    }
    // If tasks were already queued, the thread has been woken for them and looks at the queue
    // again before it sleeps.
    if (was_empty)
        task_wake_.notify_all();
}

// Returns once the tasks queued before it have run; timers that are not due are not waited for. On
// the board's own thread it returns at once, as it would otherwise wait for itself.
void BoardCore::sync()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> hold(task_lock_);
        if (stopping_ || std::this_thread::get_id() == thread_id_)
            return;
        tasks_.push_back([done] { done->set_value(); });
    }
    task_wake_.notify_all();
    finished.wait();
}

// Runs on the board's thread. The observer and the silent flag are copied under the lock and used
// without it, so that observer and firmware can call back into the board.
void BoardCore::run_request(std::vector<uint8_t> request, uint64_t epoch)
{
    std::function<void(std::span<const uint8_t>)> observer;
    bool silent = false;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        observer = observer_;
        silent = silent_;
    }
    if (observer)
        observer(request);
    if (silent)
        return;
    std::vector<uint8_t> value;
    // A failing firmware still produces an answer, an empty value, so the host's call does not
    // hang for want of one.
    try {
        value = firmware_->handle_request(request);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "boardsim: firmware failed on a request: %s\n", e.what());
        value.clear();
    } catch (...) {
        std::fprintf(stderr, "boardsim: firmware failed on a request\n");
        value.clear();
    }
    // The length byte counts the unused byte 1 and the value.
    if (value.size() > 254)
        value.resize(254);
    // A four-byte value becomes 05 00 and the four bytes; an empty value becomes 01 00. The cut at
    // 254 keeps the first byte at 255 or below.
    std::vector<uint8_t> message{uint8_t(value.size() + 1), 0};
    message.insert(message.end(), value.begin(), value.end());
    Completions done;
    {
        std::lock_guard<std::mutex> hold(usb_lock_);
        // A reset since the request came: its host is gone.
        if (epoch == usb_epoch_)
            queue_locked({kNoticeReturnValue}, message, true, done);
    }
    deliver(done);
}

// Runs one job at a time, posted tasks before due timers, and checks stopping_ before each, so
// jobs still queued at shutdown are not run.
void BoardCore::thread_main()
{
    std::unique_lock<std::mutex> hold(task_lock_);
    thread_id_ = std::this_thread::get_id();
    for (;;) {
        if (stopping_)
            return;
        std::function<void()> fn;
        if (!tasks_.empty()) {
            fn = std::move(tasks_.front());
            tasks_.pop_front();
        } else if (!timers_.empty()) {
            auto first = timers_.begin();
            if (first->first.first > std::chrono::steady_clock::now()) {
                task_wake_.wait_until(hold, first->first.first);
                // Goes round again after each wait instead of running the timer, because the wake
                // may mean a new task, an earlier timer or a stop.
                continue;
            }
            fn = std::move(first->second);
            timers_.erase(first);
        } else {
            task_wake_.wait(hold);
            continue;
        }
        // The job runs without the lock, so it can post tasks and set timers itself. An exception
        // must not leave the thread function, since that would end the process.
        hold.unlock();
        try {
            fn();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "boardsim: board task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "boardsim: board task failed\n");
        }
        hold.lock();
    }
}

}  // namespace boardsim::detail
