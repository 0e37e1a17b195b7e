/*
 * Serves the usbdevfs ioctls of a mock USB device from a simulated board, so that code written for
 * the kernel interface can talk to it. The constructor reads the descriptors, adds the device to a
 * umockdev testbed and turns its node into a FIFO. A submitted URB becomes a transfer record on
 * its own board connection and waits in pending_ until submit(), pump(), discard() or unplug()
 * passes it to finish_locked(), which queues it in reapable_ for reap(). lock_ guards both
 * containers, the flags and the counts. The FIFO is writable while reapable_ holds something,
 * which is what polling the node shows.
 */
#include "emulated_board.h"

#include <platform/event.h>
#include <platform/usb_driver_interface.h>

#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace usbhost_test {

namespace usbdrv = platform::usbdrv;

namespace {

// The node and the sysfs path have to agree with the N:, DEVNAME and P: lines of the record built
// in the constructor.
constexpr const char *kDevNode = "/dev/bus/usb/001/001";
constexpr const char *kSysPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
// Length of the USB setup packet, which stands at the front of a control URB's buffer, before the
// data.
constexpr size_t kSetupSize = 8;

// One control read from the board, answered at once by its USB model.
std::vector<uint8_t> board_control_in(platform::DeviceConnection &c, uint8_t request,
                                      uint16_t value, uint16_t length)
{
    // The record is a fixed head followed by room for the answer, so its size also serves as the
    // output capacity.
    std::vector<uint8_t> rec(usbdrv::kRecHeadSize + length, 0);
    rec[usbdrv::kRecRequestType] = 0x80;
    rec[usbdrv::kRecRequest] = request;
    usbdrv::put_le16(rec.data() + usbdrv::kRecValue, value);
    usbdrv::put_le16(rec.data() + usbdrv::kRecLength, length);
    usbdrv::put_le32(rec.data() + usbdrv::kRecTimeoutSec, 5);
    usbdrv::put_le32(rec.data() + usbdrv::kRecDataOffset, usbdrv::kRecHeadSize);
    usbdrv::put_le32(rec.data() + usbdrv::kRecDataLength, length);
    auto r = std::make_shared<platform::IoRequest>(usbdrv::kIoctlControlTransfer, rec.data(),
                                                   rec.size(), rec.size(), nullptr);
    c.submit(r);
    // There is no waiting here: a request that is still open after submit() counts as failed, like
    // one with an error status. The caller sees an empty vector in both cases.
    if (!r->completed() || r->status() != 0)
        return {};
    std::vector<uint8_t> out = r->output();
    if (out.size() < usbdrv::kRecHeadSize)
        return {};
    return std::vector<uint8_t>(out.begin() + usbdrv::kRecHeadSize, out.end());
}

// Two lower-case digits per byte without separators, so the bytes 0x12 0x01 give "1201". The
// buffer holds the two digits and the terminating zero.
std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// The kernel's URB status for the way the board completed a record.
int urb_status(int status)
{
    switch (status) {
    case 0: return 0;
    // The same status that discard() gives, so a cancelled transfer looks alike whichever side
    // ended it.
    case ECANCELED: return -ENOENT;
    case ENODEV: return -ESHUTDOWN;
    case EOVERFLOW: return -EOVERFLOW;
    case EPIPE:
    case EINVAL: return -EPIPE;
    default: return -EPROTO;
    }
}

}  // namespace

EmulatedUsbBoard::EmulatedUsbBoard(boardsim::Board &board) : board_(board), syspath_(kSysPath)
{
    std::unique_ptr<platform::DeviceConnection> c = board_.connect();
    std::vector<uint8_t> device = board_control_in(*c, 6, 0x0100, 18);
    // The full length of a configuration is only known from its header, so the first 9 bytes are
    // read alone. Bytes 2 and 3 hold the total in little-endian order: 20 00 means 32, and the
    // second read then asks for 32 bytes.
    std::vector<uint8_t> head = board_control_in(*c, 6, 0x0200, 9);
    std::vector<uint8_t> config;
    if (head.size() >= 4)
        config = board_control_in(*c, 6, 0x0200, usbdrv::get_le16(head.data() + 2));
    c->close();
    // Each early return leaves error_ set and the pump thread unstarted, which is why the
    // destructor tests every resource before it releases it.
    if (device.size() != 18 || config.size() < 9) {
        error_ = "the board did not give its descriptors";
        return;
    }
    std::vector<uint8_t> descriptors = device;
    descriptors.insert(descriptors.end(), config.begin(), config.end());

    // One event shared by the requests of all URBs. It resets itself when a wait returns, so the
    // pump has to look through all pending URBs after each wake-up.
    completed_ = platform::Event::create(platform::Event::Reset::Auto, false);
    testbed_ = umockdev_testbed_new();
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedUsbBoard::on_ioctl), this);
    GError *err = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, kDevNode, handler_, &err)) {
        error_ = std::string("attach_ioctl: ") + (err ? err->message : "failed");
        g_clear_error(&err);
        return;
    }
    // A full-speed device (12 Mbit/s), as the board is.
    const std::string record = std::string("P: ") + (kSysPath + 4) +
                               "\n"
                               "N: bus/usb/001/001\n"
                               "E: DEVNAME=/dev/bus/usb/001/001\n"
                               "E: SUBSYSTEM=usb\n"
                               "E: DEVTYPE=usb_device\n"
                               "E: BUSNUM=001\n"
                               "E: DEVNUM=001\n"
                               "A: busnum=1\n"
                               "A: devnum=1\n"
                               "A: speed=12\n"
                               "A: bConfigurationValue=1\n"
                               "H: descriptors=" +
                               hex(descriptors) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &err)) {
        error_ = std::string("add_from_string: ") + (err ? err->message : "failed");
        g_clear_error(&err);
        return;
    }
    // Comes after the device was added, since make_fifo() replaces the node which that step
    // created.
    if (!make_fifo())
        return;
    // Started last, when everything the thread uses has been set up.
    pump_ = std::thread([this] { pump(); });
}

EmulatedUsbBoard::~EmulatedUsbBoard()
{
    {
        // The flag is set before the event, so the woken pump sees it and ends. The join comes
        // before any release because the pump writes into URB data.
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    if (completed_)
        completed_->set();
    if (pump_.joinable())
        pump_.join();
    if (testbed_) {
        umockdev_testbed_remove_device(testbed_, kSysPath);
        g_object_unref(testbed_);
    }
    if (handler_)
        g_object_unref(handler_);
    // URBs that were never reaped still own their umockdev data and perhaps a board connection.
    // They are gathered under the lock and released outside it.
    std::vector<std::shared_ptr<Urb>> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto &[address, urb] : pending_)
            left.push_back(urb);
        left.insert(left.end(), reapable_.begin(), reapable_.end());
        pending_.clear();
        reapable_.clear();
    }
    for (auto &urb : left) {
        if (urb->connection)
            urb->connection->close();
        if (urb->buffer)
            g_object_unref(urb->buffer);
        if (urb->urb)
            g_object_unref(urb->urb);
    }
    if (fifo_ >= 0)
        ::close(fifo_);
}

std::string EmulatedUsbBoard::root_dir() const
{
    if (!testbed_)
        return {};
    // The library returns an allocated string that the caller has to free, so it is copied first.
    gchar *root = umockdev_testbed_get_root_dir(testbed_);
    std::string dir = root ? root : "";
    g_free(root);
    return dir;
}

bool EmulatedUsbBoard::make_fifo()
{
    const std::string node = root_dir() + kDevNode;
    // A FIFO can be polled like the real node, and its readiness can be steered by filling or
    // emptying it.
    if (::unlink(node.c_str()) != 0 || ::mkfifo(node.c_str(), 0666) != 0) {
        error_ = "cannot make the device node a FIFO: " + std::string(std::strerror(errno));
        return false;
    }
    // Opening for both reading and writing succeeds without a peer and keeps both ends open.
    // Non-blocking mode is what ends the fill and drain loops.
    fifo_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0) {
        error_ = "cannot open the device FIFO: " + std::string(std::strerror(errno));
        return false;
    }
    ::fcntl(fifo_, F_SETPIPE_SZ, 4096);
    // Starts out full and therefore not writable, matching the empty reapable_.
    std::lock_guard<std::mutex> hold(lock_);
    fifo_fill_locked();
    return true;
}

// Makes the node not writable, which tells a poller that nothing can be reaped. Writes until the
// pipe refuses more, so it works for whatever size the pipe has. The caller holds lock_.
void EmulatedUsbBoard::fifo_fill_locked()
{
    static const char block[4096] = {};
    while (::write(fifo_, block, sizeof block) > 0) {
    }
}

// Empties the pipe so that the node polls as writable, the sign that a URB can be reaped. The
// caller holds lock_.
void EmulatedUsbBoard::fifo_drain_locked()
{
    char block[4096];
    while (::read(fifo_, block, sizeof block) > 0) {
    }
}

void EmulatedUsbBoard::unplug()
{
    {
        std::unique_lock<std::mutex> hold(lock_);
        // A transfer the board is taking in now (from the board's own thread
        // the request observer may pull the plug before the board has
        // returned the request) finishes with the board's answer.
        changed_.wait(hold, [this] { return submitting_ == 0; });
        // Set under the same lock that empties pending_, so a later submit is refused with ENODEV
        // and cannot leave a URB behind.
        unplugged_ = true;
        auto pending = std::move(pending_);
        pending_.clear();
        // What the board finished before it was pulled keeps its result.
        for (auto &[address, urb] : pending)
            if (urb->request && urb->request->completed())
                finish_locked(urb, urb_status(urb->request->status()), urb->request->output());
            else
                finish_locked(urb, -ESHUTDOWN, {});
    }
    // Sent after the lock is released and the URBs have been finished, so whoever reacts to the
    // removal finds their results ready to reap.
    umockdev_testbed_uevent(testbed_, kSysPath, "remove");
}

void EmulatedUsbBoard::set_claim_busy(bool busy)
{
    // Affects later claims only, and an unplugged board still answers ENODEV rather than EBUSY.
    std::lock_guard<std::mutex> hold(lock_);
    claim_busy_ = busy;
}

EmulatedUsbBoard::Counts EmulatedUsbBoard::counts() const
{
    std::lock_guard<std::mutex> hold(lock_);
    Counts c = counts_;
    // These two are taken from the containers at the moment of the call, while the other counts
    // add up over the object's life.
    c.pending = pending_.size();
    c.reapable = reapable_.size();
    return c;
}

// Idle means that nothing is pending and nothing waits to be reaped, so a finished URB that the
// client has not collected still keeps this waiting. Returns false if the time runs out first.
bool EmulatedUsbBoard::wait_idle(int timeout_ms) const
{
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                             [this] { return pending_.empty() && reapable_.empty(); });
}

int EmulatedUsbBoard::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    static_cast<EmulatedUsbBoard *>(self)->handle_ioctl(client);
    // TRUE tells umockdev that the ioctl was handled. This holds because every branch of
    // handle_ioctl() completes the client, including the one for unknown requests.
    return TRUE;
}

void EmulatedUsbBoard::handle_ioctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // The argument holds a pointer into the client's memory. Resolving it gives a local copy,
        // whose changes go back to the client when the ioctl completes, so the value is stored
        // before that call.
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        if (!caps) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        const uint32_t value = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
        std::lock_guard<std::mutex> hold(lock_);
        // Counts attempts, so refused claims are included, and a detaching claim raises both
        // counters.
        ++counts_.claims;
        if (request == USBDEVFS_DISCONNECT_CLAIM)
            ++counts_.detaching_claims;
        if (unplugged_)
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        else if (claim_busy_)
            umockdev_ioctl_client_complete(client, -1, EBUSY);
        else
            umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        std::lock_guard<std::mutex> hold(lock_);
        ++counts_.releases;
        umockdev_ioctl_client_complete(client, unplugged_ ? -1 : 0, unplugged_ ? ENODEV : 0);
        return;
    }
    case USBDEVFS_IOCTL: {
        // Binding a kernel driver again (after a detaching claim) finds none
        // to bind.
        UMockdevIoctlData *command =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        if (command && reinterpret_cast<const usbdevfs_ioctl *>(command->data)->ioctl_code ==
                           int(USBDEVFS_CONNECT)) {
            std::lock_guard<std::mutex> hold(lock_);
            ++counts_.reattaches;
        }
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        if (command)
            g_object_unref(command);
        return;
    }
    case USBDEVFS_GETDRIVER:
        // No kernel driver is bound to the interface.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return;
    case USBDEVFS_SUBMITURB: submit(client, arg); return;
    case USBDEVFS_REAPURBNDELAY: reap(client, arg); return;
    case USBDEVFS_DISCARDURB: discard(client, arg); return;
    default:
        std::fprintf(stderr, "emulated board: ioctl 0x%lx not emulated\n", request);
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return;
    }
}

void EmulatedUsbBoard::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    UMockdevIoctlData *urb_data =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    // Nothing is owned yet at this point, so failing needs no clean-up.
    if (!urb_data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto urb = std::make_shared<Urb>();
    urb->urb = urb_data;
    // The address in the client's memory identifies the URB from here on: it is the key in
    // pending_ and what a discard passes.
    urb->client_address = urb_data->client_addr;
    {
        const auto *u = reinterpret_cast<const usbdevfs_urb *>(urb_data->data);
        urb->type = u->type;
        urb->endpoint = u->endpoint;
        urb->length = u->buffer_length;
    }
    // The length is signed, so a negative one must not reach the size_t conversion. A zero length
    // has no buffer to resolve.
    if (urb->length > 0)
        urb->buffer = umockdev_ioctl_data_resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                                  size_t(urb->length), nullptr);
    const uint8_t *buf = urb->buffer ? urb->buffer->data : nullptr;

    // The URB as a transfer record.
    std::vector<uint8_t> rec;
    uint32_t code = 0;
    size_t capacity = 0;
    // Checks only set this flag, so that the refusal below has a single place that gives back the
    // URB data.
    bool valid = urb->length >= 0;
    if (valid && urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        valid = buf && size_t(urb->length) >= kSetupSize;
        if (valid) {
            const uint16_t wlength = usbdrv::get_le16(buf + 6);
            // The buffer has to hold the setup packet and all the data it announces. With a
            // wLength of 18 the URB needs at least 8 + 18 = 26 bytes.
            valid = size_t(urb->length) >= kSetupSize + wlength;
            urb->in = buf[0] & 0x80;
            rec.assign(usbdrv::kRecHeadSize, 0);
            rec[usbdrv::kRecRequestType] = buf[0];
            rec[usbdrv::kRecRequest] = buf[1];
            usbdrv::put_le16(rec.data() + usbdrv::kRecValue, usbdrv::get_le16(buf + 2));
            usbdrv::put_le16(rec.data() + usbdrv::kRecIndex, usbdrv::get_le16(buf + 4));
            usbdrv::put_le16(rec.data() + usbdrv::kRecLength, wlength);
            usbdrv::put_le32(rec.data() + usbdrv::kRecTimeoutSec, 5);
            usbdrv::put_le32(rec.data() + usbdrv::kRecDataOffset, usbdrv::kRecHeadSize);
            usbdrv::put_le32(rec.data() + usbdrv::kRecDataLength, wlength);
            // Only an OUT transfer carries data in the record. An IN transfer sends the bare head,
            // and the capacity leaves room for the answer.
            if (!urb->in)
                rec.insert(rec.end(), buf + kSetupSize, buf + kSetupSize + wlength);
            code = usbdrv::kIoctlControlTransfer;
            capacity = usbdrv::kRecHeadSize + wlength;
        }
    } else if (valid &&
               (urb->type == USBDEVFS_URB_TYPE_BULK || urb->type == USBDEVFS_URB_TYPE_INTERRUPT)) {
        // Bit 7 of a USB endpoint address gives the direction: 0x81 is IN and 0x01 is OUT.
        urb->in = urb->endpoint & 0x80;
        rec.assign(usbdrv::kRecHeadSize, 0);
        rec[usbdrv::kRecEndpoint] = urb->endpoint;
        usbdrv::put_le32(rec.data() + usbdrv::kRecDataOffset, usbdrv::kRecHeadSize);
        usbdrv::put_le32(rec.data() + usbdrv::kRecDataLength, uint32_t(urb->length));
        if (!urb->in && buf)
            rec.insert(rec.end(), buf, buf + urb->length);
        code = usbdrv::kIoctlEndpointTransfer;
        capacity = usbdrv::kRecHeadSize + size_t(urb->length);
    } else {
        valid = false;
    }

    std::unique_lock<std::mutex> hold(lock_);
    if (!valid || unplugged_) {
        hold.unlock();
        // A malformed URB gives EINVAL even on an unplugged board. The client is answered before
        // the data is given back.
        umockdev_ioctl_client_complete(client, -1, valid ? ENODEV : EINVAL);
        if (urb->buffer)
            g_object_unref(urb->buffer);
        g_object_unref(urb->urb);
        return;
    }
    ++counts_.submitted;
    // One board connection per URB, so that discarding one ends only its own
    // board transfer.
    urb->connection = board_.connect(boardsim::Board::ConnectionUse::kTransfer);
    urb->request =
        std::make_shared<platform::IoRequest>(code, rec.data(), rec.size(), capacity, completed_);
    // Entered before the board sees the request, so that the pump or a discard can find the URB
    // while the board is still working on it.
    pending_[urb->client_address] = urb;
    // Holds unplug() back until this submit has dealt with the board's answer, although the lock
    // is released in between.
    ++submitting_;
    hold.unlock();
    urb->connection->submit(urb->request);
    // What the board answers at once (control and OUT transfers) is
    // reapable before the submit returns, as on a fast bus.
    hold.lock();
    // The pump or a discard may have taken the URB while the lock was free. Only whoever erases it
    // from pending_ finishes it, so it is queued once.
    if (urb->request->completed() && pending_.erase(urb->client_address))
        finish_locked(urb, urb_status(urb->request->status()), urb->request->output());
    --submitting_;
    changed_.notify_all();
    hold.unlock();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedUsbBoard::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    std::shared_ptr<Urb> urb;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!reapable_.empty()) {
            // Taken from the front, so URBs are reaped in the order in which they were finished.
            urb = reapable_.front();
            reapable_.pop_front();
            ++counts_.reaped;
        }
        // Done under the same lock as the removal. Otherwise a URB finished in between would be
        // queued while the node was made to look empty.
        if (reapable_.empty())
            fifo_fill_locked();
        changed_.notify_all();
    }
    if (!urb) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
    // Hands the client its own URB address, linked to the local data. Status, length and received
    // bytes travel back with the completion, so the references are dropped only afterwards.
    if (slot)
        umockdev_ioctl_data_set_ptr(slot, 0, urb->urb);
    umockdev_ioctl_client_complete(client, slot ? 0 : -1, slot ? 0 : EFAULT);
    if (slot)
        g_object_unref(slot);
    if (urb->buffer)
        g_object_unref(urb->buffer);
    g_object_unref(urb->urb);
    urb->buffer = urb->urb = nullptr;
    if (urb->connection) {
        urb->connection->close();
        urb->connection.reset();
    }
}

void EmulatedUsbBoard::discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    unsigned long address = 0;
    // The argument of this ioctl is the URB's address itself, so it is compared as a number and
    // never followed.
    std::memcpy(&address, arg->data, std::min(sizeof address, size_t(arg->data_len)));
    std::shared_ptr<Urb> urb;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = pending_.find(address);
        if (it != pending_.end()) {
            urb = it->second;
            pending_.erase(it);
            ++counts_.discarded;
            // A discarded URB is not gone: it is queued with -ENOENT and the client still has to
            // reap it.
            finish_locked(urb, -ENOENT, {});
        }
    }
    // A URB that has already finished is no longer pending, so discarding it gives EINVAL and its
    // real result stays queued.
    if (!urb) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    // Ends the board's side of the transfer, so it takes no data meant for
    // the next one.
    urb->connection->close();
    urb->connection.reset();
}

// Writes the result into the URB and makes it reapable. The caller holds lock_ and has already
// taken the URB out of pending_. An empty record gives a length of 0.
void EmulatedUsbBoard::finish_locked(std::shared_ptr<Urb> urb, int status,
                                     const std::vector<uint8_t> &record)
{
    auto *u = reinterpret_cast<usbdevfs_urb *>(urb->urb->data);
    size_t n = 0;
    if (record.size() >= usbdrv::kRecHeadSize) {
        const size_t offset = usbdrv::get_le32(record.data() + usbdrv::kRecDataOffset);
        // An offset beyond the record's end leaves the length at 0 instead of letting the
        // subtraction wrap around.
        if (offset <= record.size())
            n = record.size() - offset;
        const size_t room = urb->type == USBDEVFS_URB_TYPE_CONTROL
                                ? size_t(urb->length) - kSetupSize
                                : size_t(urb->length);
        // Never more than the client's buffer holds. A control URB of 26 bytes has room for 18,
        // which are copied behind the setup packet, and the reported length leaves that packet
        // out.
        n = std::min(n, room);
        if (urb->in && n && urb->buffer)
            std::memcpy(urb->buffer->data +
                            (urb->type == USBDEVFS_URB_TYPE_CONTROL ? kSetupSize : 0),
                        record.data() + offset, n);
    }
    u->status = status;
    u->actual_length = int(n);
    reapable_.push_back(std::move(urb));
    // Follows the queueing, so the node turns writable only when there is something to reap. Both
    // happen under the lock.
    fifo_drain_locked();
    changed_.notify_all();
}

void EmulatedUsbBoard::pump()
{
    for (;;) {
        // The time limit makes the loop look again even without a signal. Whether the event or the
        // limit ended the wait makes no difference to the scan.
        completed_->wait(100);
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        for (auto it = pending_.begin(); it != pending_.end();) {
            std::shared_ptr<Urb> urb = it->second;
            if (!urb->request->completed()) {
                ++it;
                continue;
            }
            // erase() returns the next entry, so the scan goes on without using the removed one.
            it = pending_.erase(it);
            finish_locked(urb, urb_status(urb->request->status()), urb->request->output());
        }
    }
}

}  // namespace usbhost_test
