#include "drivers/usbhost.h"

#include <platform/usb_driver_interface.h>

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::detail {

namespace {

namespace usbdrv = platform::usbdrv;

constexpr uint16_t kBoardVendor = TRX_USB_VID;
constexpr uint16_t kBoardProduct = TRX_USB_PID;
constexpr const char *kPathPrefix = "usb:";

// How long close() waits for cancelled transfers to come back. Real kernels
// return a discarded URB at once; past this the handle is left open rather
// than freed under a transfer.
constexpr auto kCloseDrainLimit = std::chrono::seconds(5);
// GET_INTERFACE is answered by the device's firmware; it gets a short limit.
constexpr unsigned kAltSettingTimeoutMs = 1000;

std::string device_path(uint8_t bus, uint8_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%s%03u/%03u", kPathPrefix, unsigned(bus), unsigned(address));
    return text;
}

// "usb:BBB/DDD" exactly; false for anything else.
bool parse_device_path(const std::string &path, uint8_t *bus, uint8_t *address)
{
    const std::string prefix = kPathPrefix;
    if (path.size() != prefix.size() + 7 || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    const char *p = path.c_str() + prefix.size();
    auto number = [](const char *digits, uint8_t *out) {
        unsigned v = 0;
        for (int i = 0; i < 3; ++i) {
            if (digits[i] < '0' || digits[i] > '9')
                return false;
            v = v * 10 + unsigned(digits[i] - '0');
        }
        if (v > 255)
            return false;
        *out = uint8_t(v);
        return true;
    };
    return p[3] == '/' && number(p, bus) && number(p + 4, address);
}

int errno_of(int libusb_error)
{
    switch (libusb_error) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_IO: return EIO;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
    }
}

// The system and USB status a completed libusb transfer puts into a record.
struct Outcome {
    int status;
    uint32_t usb_status;
};

Outcome outcome_of(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return {0, usbdrv::kUsbStatusOk};
    case LIBUSB_TRANSFER_TIMED_OUT: return {ETIMEDOUT, usbdrv::kUsbStatusCancelled};
    case LIBUSB_TRANSFER_CANCELLED: return {ECANCELED, usbdrv::kUsbStatusCancelled};
    case LIBUSB_TRANSFER_STALL: return {EPIPE, usbdrv::kUsbStatusStall};
    case LIBUSB_TRANSFER_NO_DEVICE: return {ENODEV, usbdrv::kUsbStatusError};
    case LIBUSB_TRANSFER_OVERFLOW: return {EOVERFLOW, usbdrv::kUsbStatusError};
    case LIBUSB_TRANSFER_ERROR:
    default: return {EIO, usbdrv::kUsbStatusError};
    }
}

// The process's libusb context and the thread that handles its events while
// a board is open. The context is made on first use and kept; when libusb
// cannot start (no USB file system) it is tried again next time.
class UsbContext {
public:
    // Null when libusb cannot be used on this system.
    libusb_context *get()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!ctx_) {
            libusb_context *ctx = nullptr;
            if (libusb_init(&ctx) == LIBUSB_SUCCESS)
                ctx_ = ctx;
        }
        return ctx_;
    }

    // Every open board holds the event thread; the first starts it and the
    // last stops it (and waits for it). Not from the event thread.
    void hold_events()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (users_++ == 0) {
            stop_ = false;
            events_ = std::thread([this, ctx = ctx_] { run_events(ctx); });
        }
    }

    void release_events()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (users_ == 0 || --users_ > 0)
            return;
        stop_ = true;
        libusb_interrupt_event_handler(ctx_);
        if (events_.joinable())
            events_.join();
    }

private:
    void run_events(libusb_context *ctx)
    {
        while (!stop_) {
            // The limit only bounds how long a missed wake-up could delay a
            // stop; the interrupt above ends the wait at once.
            struct timeval limit = {1, 0};
            libusb_handle_events_timeout_completed(ctx, &limit, nullptr);
        }
    }

    std::mutex lock_;
    libusb_context *ctx_ = nullptr;  // guarded by lock_; never freed once made
    int users_ = 0;                  // guarded by lock_
    std::thread events_;             // guarded by lock_
    std::atomic<bool> stop_{false};
};

UsbContext &usb_context()
{
    static UsbContext *context = new UsbContext;
    return *context;
}

class OpenBoard;

// One libusb transfer on its way, owned by its board's in-flight set.
struct Transfer {
    enum class Kind { Record, AltSetting };
    OpenBoard *owner = nullptr;
    Kind kind = Kind::Record;
    std::shared_ptr<IoRequest> request;
    std::vector<uint8_t> head;    // the record up to its data
    std::vector<uint8_t> buffer;  // what libusb moves (setup packet first for control)
    libusb_transfer *usb = nullptr;
    uint8_t endpoint = 0;  // 0 for control transfers
    bool control = false;
    bool in = false;
};

void LIBUSB_CALL transfer_done(libusb_transfer *usb);

// An open, claimed board. Lives on the heap apart from its connection so that
// it can outlive it when libusb never gives its transfers back.
class OpenBoard {
public:
    OpenBoard(std::string path, libusb_device_handle *handle, int interface_number,
              std::map<uint8_t, uint8_t> endpoint_types, uint8_t configurations, uint8_t speed)
        : path_(std::move(path)), handle_(handle), interface_(interface_number),
          endpoint_types_(std::move(endpoint_types)), configurations_(configurations), speed_(speed)
    {
    }

    void submit(std::shared_ptr<IoRequest> request)
    {
        switch (request->code()) {
        case usbdrv::kIoctlDriverValue1: {
            const libusb_version *v = libusb_get_version();
            uint8_t value[4];
            usbdrv::put_le32(value, uint32_t(v->major) << 16 | uint32_t(v->minor) << 8 | v->micro);
            return fixed(*request, value, sizeof value);
        }
        case usbdrv::kIoctlDriverValue2: {
            uint8_t value[4];
            usbdrv::put_le32(value, configurations_);
            return fixed(*request, value, sizeof value);
        }
        case usbdrv::kIoctlDeviceByte: return fixed(*request, &speed_, 1);
        case usbdrv::kIoctlDriverText1: {
            const libusb_version *v = libusb_get_version();
            char text[64];
            std::snprintf(text, sizeof text, "libusb %u.%u.%u", unsigned(v->major),
                          unsigned(v->minor), unsigned(v->micro));
            return fixed_text(*request, text);
        }
        case usbdrv::kIoctlDriverText2: return fixed_text(*request, "TRX5590 board at " + path_);
        case usbdrv::kIoctlAltSetting: return alt_setting(std::move(request));
        case usbdrv::kIoctlControlTransfer: return control(std::move(request));
        case usbdrv::kIoctlEndpointTransfer: return endpoint(std::move(request));
        case usbdrv::kIoctlAbortEndpoint: return abort(*request);
        default: request->complete(EINVAL, nullptr, 0);
        }
    }

    // Cancels what is in flight and waits for it, then releases the device.
    // False when transfers did not come back: the board must then be left
    // alive (and its handle open), since libusb still owns them.
    bool close()
    {
        bool drained = false;
        {
            std::unique_lock<std::mutex> hold(lock_);
            closing_ = true;
            for (Transfer *t : in_flight_)
                libusb_cancel_transfer(t->usb);
            drained = idle_.wait_for(hold, kCloseDrainLimit, [this] { return in_flight_.empty(); });
        }
        if (!drained) {
            // Freeing the handle under a transfer libusb still owns would
            // crash later; a leaked handle only costs its memory.
            // Its hold on the event thread stays too, so they can still end.
            std::fprintf(stderr,
                         "%s: transfers did not end after cancelling; the device is left open\n",
                         path_.c_str());
            return false;
        }
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
        handle_ = nullptr;
        usb_context().release_events();
        return true;
    }

    // On the event thread: one transfer has ended.
    void finished(Transfer *t)
    {
        const Outcome o = outcome_of(t->usb->status);
        const size_t moved = size_t(std::max(t->usb->actual_length, 0));
        if (t->kind == Transfer::Kind::AltSetting &&
            (o.status == ECANCELED || o.status == ENODEV)) {
            t->request->complete(o.status, nullptr, 0);
        } else if (t->kind == Transfer::Kind::AltSetting) {
            // A device that does not answer has the setting a freshly claimed
            // interface gets.
            const uint8_t alt =
                o.status == 0 && moved >= 1 ? t->buffer[LIBUSB_CONTROL_SETUP_SIZE] : 0;
            t->request->complete(0, &alt, 1);
        } else {
            const uint8_t *data = t->buffer.data() + (t->control ? LIBUSB_CONTROL_SETUP_SIZE : 0);
            const size_t room = t->buffer.size() - (t->control ? LIBUSB_CONTROL_SETUP_SIZE : 0);
            Outcome kept = o;
            // Data that came in as the transfer timed out or was cancelled
            // is the transfer's result: dropping it would lose a notice or
            // a piece of a message for good.
            if (t->in && !t->control && moved > 0 &&
                (o.status == ETIMEDOUT || o.status == ECANCELED))
                kept = {0, usbdrv::kUsbStatusOk};
            const std::vector<uint8_t> out = usbdrv::answer_record(
                t->head, uint32_t(kept.status), kept.usb_status, {data, std::min(moved, room)});
            t->request->complete(kept.status, out.data(), out.size());
        }
        std::lock_guard<std::mutex> hold(lock_);
        if (o.status == ENODEV)
            gone_ = true;
        in_flight_.erase(t);
        libusb_free_transfer(t->usb);
        delete t;
        // Under the lock: the board may be destroyed as soon as close() sees
        // the set empty.
        idle_.notify_all();
    }

private:
    static void fixed(IoRequest &request, const uint8_t *value, size_t len)
    {
        if (request.output_capacity() < len)
            request.complete(EINVAL, nullptr, 0);
        else
            request.complete(0, value, len);
    }

    static void fixed_text(IoRequest &request, const std::string &text)
    {
        std::array<uint8_t, 256> out{};
        std::memcpy(out.data(), text.data(), std::min(text.size(), out.size() - 1));
        fixed(request, out.data(), out.size());
    }

    static void fail_record(IoRequest &request, const std::vector<uint8_t> &head, int status)
    {
        const std::vector<uint8_t> out =
            usbdrv::answer_record(head, uint32_t(status), usbdrv::kUsbStatusError);
        request.complete(status, out.data(), out.size());
    }

    void alt_setting(std::shared_ptr<IoRequest> request)
    {
        if (request->output_capacity() < 1) {
            request->complete(EINVAL, nullptr, 0);
            return;
        }
        auto *t = new Transfer;
        t->kind = Transfer::Kind::AltSetting;
        t->request = std::move(request);
        t->control = true;
        t->in = true;
        t->buffer.assign(LIBUSB_CONTROL_SETUP_SIZE + 1, 0);
        libusb_fill_control_setup(
            t->buffer.data(),
            uint8_t(unsigned(LIBUSB_ENDPOINT_IN) | unsigned(LIBUSB_RECIPIENT_INTERFACE)),
            LIBUSB_REQUEST_GET_INTERFACE, 0, uint16_t(interface_), 1);
        start(t, kAltSettingTimeoutMs);
    }

    void control(std::shared_ptr<IoRequest> request)
    {
        const std::vector<uint8_t> &in = request->input();
        const bool device_to_host = !in.empty() && (in[usbdrv::kRecRequestType] & 0x80);
        size_t offset = 0;
        size_t length = 0;
        if (!usbdrv::find_record_data(*request, !device_to_host, &offset, &length)) {
            request->complete(EINVAL, nullptr, 0);
            return;
        }
        size_t n = std::min<size_t>(length, usbdrv::get_le16(in.data() + usbdrv::kRecLength));
        if (device_to_host)
            n = std::min(n, request->output_capacity() - offset);
        auto *t = new Transfer;
        t->request = std::move(request);
        t->head.assign(in.begin(), in.begin() + long(offset));
        t->control = true;
        t->in = device_to_host;
        t->buffer.assign(LIBUSB_CONTROL_SETUP_SIZE + n, 0);
        libusb_fill_control_setup(t->buffer.data(), in[usbdrv::kRecRequestType],
                                  in[usbdrv::kRecRequest],
                                  usbdrv::get_le16(in.data() + usbdrv::kRecValue),
                                  usbdrv::get_le16(in.data() + usbdrv::kRecIndex), uint16_t(n));
        if (!device_to_host && n)
            std::memcpy(t->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, in.data() + offset, n);
        const uint32_t seconds = usbdrv::get_le32(in.data() + usbdrv::kRecTimeoutSec);
        // libusb counts 0 as no limit, as the record does.
        const unsigned timeout_ms =
            unsigned(std::min<uint64_t>(uint64_t(seconds) * 1000, 0xFFFFFFFFu));
        start(t, timeout_ms);
    }

    void endpoint(std::shared_ptr<IoRequest> request)
    {
        const std::vector<uint8_t> &in = request->input();
        const uint8_t address = in.size() > usbdrv::kRecEndpoint ? in[usbdrv::kRecEndpoint] : 0;
        const bool is_in = address & LIBUSB_ENDPOINT_IN;
        size_t offset = 0;
        size_t length = 0;
        if (!usbdrv::find_record_data(*request, !is_in, &offset, &length)) {
            request->complete(EINVAL, nullptr, 0);
            return;
        }
        const std::vector<uint8_t> head(in.begin(), in.begin() + long(offset));
        const auto type = endpoint_types_.find(address);
        if (type == endpoint_types_.end())
            return fail_record(*request, head, EINVAL);
        if (type->second != LIBUSB_TRANSFER_TYPE_BULK &&
            type->second != LIBUSB_TRANSFER_TYPE_INTERRUPT)
            return fail_record(*request, head, ENOTSUP);
        const size_t n = is_in ? std::min(length, request->output_capacity() - offset) : length;
        if (is_in && n == 0) {
            const std::vector<uint8_t> out = usbdrv::answer_record(head, 0, usbdrv::kUsbStatusOk);
            request->complete(0, out.data(), out.size());
            return;
        }
        if (n > size_t(INT32_MAX))
            return fail_record(*request, head, EINVAL);
        auto *t = new Transfer;
        t->request = std::move(request);
        t->head = head;
        t->endpoint = address;
        t->in = is_in;
        if (is_in)
            t->buffer.assign(n, 0);
        else
            t->buffer.assign(in.begin() + long(offset), in.begin() + long(offset + n));
        // libusb ends it at the caller's time-out (0: none), sparing an abort.
        start(t, t->request->timeout_ms());
    }

    void abort(IoRequest &request)
    {
        const std::vector<uint8_t> &in = request.input();
        if (in.empty() || (in[0] != 0 && !endpoint_types_.count(in[0]))) {
            request.complete(EINVAL, nullptr, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (Transfer *t : in_flight_)
                if (t->endpoint == in[0])
                    libusb_cancel_transfer(t->usb);
        }
        // The cancelled transfers complete on the event thread.
        request.complete(0, nullptr, 0);
    }

    // Hands a filled Transfer to libusb, or completes and frees it.
    void start(Transfer *t, unsigned timeout_ms)
    {
        t->owner = this;
        int status = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (closing_) {
                status = ECANCELED;
            } else if (gone_) {
                status = ENODEV;
            } else if (!(t->usb = libusb_alloc_transfer(0))) {
                status = ENOMEM;
            } else {
                if (t->control)
                    libusb_fill_control_transfer(t->usb, handle_, t->buffer.data(), transfer_done,
                                                 t, timeout_ms);
                else if (endpoint_types_.at(t->endpoint) == LIBUSB_TRANSFER_TYPE_INTERRUPT)
                    libusb_fill_interrupt_transfer(t->usb, handle_, t->endpoint, t->buffer.data(),
                                                   int(t->buffer.size()), transfer_done, t,
                                                   timeout_ms);
                else
                    libusb_fill_bulk_transfer(t->usb, handle_, t->endpoint, t->buffer.data(),
                                              int(t->buffer.size()), transfer_done, t, timeout_ms);
                // Inserted first: the event thread may finish it before
                // libusb_submit_transfer returns.
                in_flight_.insert(t);
                const int rc = libusb_submit_transfer(t->usb);
                if (rc == LIBUSB_SUCCESS)
                    return;
                in_flight_.erase(t);
                libusb_free_transfer(t->usb);
                t->usb = nullptr;
                status = errno_of(rc);
                if (status == ENODEV)
                    gone_ = true;
            }
        }
        if (t->kind == Transfer::Kind::AltSetting && status != ENODEV && status != ECANCELED) {
            const uint8_t alt = 0;
            t->request->complete(0, &alt, 1);
        } else if (t->kind == Transfer::Kind::AltSetting) {
            t->request->complete(status, nullptr, 0);
        } else {
            fail_record(*t->request, t->head, status);
        }
        delete t;
    }

    const std::string path_;
    libusb_device_handle *handle_;
    const int interface_;
    // Endpoint address to libusb transfer type, for the claimed interface.
    const std::map<uint8_t, uint8_t> endpoint_types_;
    const uint8_t configurations_;
    const uint8_t speed_;

    std::mutex lock_;
    std::condition_variable idle_;    // with lock_: in_flight_ became empty
    std::set<Transfer *> in_flight_;  // guarded by lock_
    bool closing_ = false;            // guarded by lock_
    bool gone_ = false;               // guarded by lock_
};

class UsbHostConnection : public DeviceConnection {
public:
    explicit UsbHostConnection(OpenBoard *board) : board_(board) {}
    ~UsbHostConnection() override { close(); }

    void submit(std::shared_ptr<IoRequest> request) override
    {
        if (board_)
            board_->submit(std::move(request));
        else
            request->complete(EBADF, nullptr, 0);
    }

    bool applies_timeouts() const override { return true; }

    int close() override
    {
        if (!board_)
            return 0;
        OpenBoard *board = board_;
        board_ = nullptr;
        if (!board->close())
            return EIO;  // left alive on purpose, see OpenBoard::close
        delete board;
        return 0;
    }

private:
    OpenBoard *board_;  // owned; null once closed
};

void LIBUSB_CALL transfer_done(libusb_transfer *usb)
{
    auto *t = static_cast<Transfer *>(usb->user_data);
    t->owner->finished(t);
}

uint8_t speed_byte(libusb_device *device)
{
    // The board driver's byte: 0 low, 1 full, 2 high, 3 super speed and up.
    switch (libusb_get_device_speed(device)) {
    case LIBUSB_SPEED_LOW: return 0;
    case LIBUSB_SPEED_FULL: return 1;
    case LIBUSB_SPEED_HIGH: return 2;
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS: return 3;
    default: return 1;
    }
}

// One line for the user when a present board cannot be opened.
void report_open_failure(const std::string &path, libusb_device *device, int libusb_error,
                         const char *step)
{
    const unsigned bus = libusb_get_bus_number(device);
    const unsigned address = libusb_get_device_address(device);
    const char *fix = nullptr;
    switch (libusb_error) {
    case LIBUSB_ERROR_ACCESS:
        fix = "permission denied; install the udev rules 60-trx5590.rules and "
              "61-trx5590-*.rules (see README, \"Real boards\") and plug the board in again";
        break;
    case LIBUSB_ERROR_BUSY:
        fix = "the board is in use by another program; close that program (or unbind its driver) "
              "and try again";
        break;
    default: fix = libusb_strerror(libusb_error); break;
    }
    std::fprintf(
        stderr, "TRX5590 board %s (bus %u device %u, %04x:%04x) found but cannot be %s: %s\n",
        path.c_str(), bus, address, unsigned(kBoardVendor), unsigned(kBoardProduct), step, fix);
}

bool is_board(libusb_device *device)
{
    libusb_device_descriptor d{};
    return libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS &&
           d.idVendor == kBoardVendor && d.idProduct == kBoardProduct;
}

class UsbHostDriver : public DeviceDriver {
public:
    std::vector<std::string> enumerate(const InterfaceClass &cls) override
    {
        if (!(cls == usbdrv::board_interface_class()))
            return {};
        libusb_context *ctx = usb_context().get();
        if (!ctx)
            return {};
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(ctx, &list);
        if (count < 0)
            return {};
        struct Found {
            uint8_t bus;
            std::vector<uint8_t> ports;
            uint8_t address;
        };
        std::vector<Found> found;
        for (ssize_t i = 0; i < count; ++i) {
            if (!is_board(list[i]))
                continue;
            Found f{libusb_get_bus_number(list[i]), std::vector<uint8_t>(8),
                    libusb_get_device_address(list[i])};
            const int depth = libusb_get_port_numbers(list[i], f.ports.data(), int(f.ports.size()));
            f.ports.resize(size_t(std::max(depth, 0)));
            found.push_back(std::move(f));
        }
        libusb_free_device_list(list, 1);
        // By place on the bus, so that the same socket gives the same order.
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            if (a.bus != b.bus)
                return a.bus < b.bus;
            if (a.ports != b.ports)
                return a.ports < b.ports;
            return a.address < b.address;
        });
        std::vector<std::string> paths;
        for (const Found &f : found)
            paths.push_back(device_path(f.bus, f.address));
        return paths;
    }

    // "usb:BUS-PORT[.PORT...]", as the kernel names the socket: the same
    // across replugging into it, unlike the device number of the path.
    std::string place_of(const std::string &path) override
    {
        libusb_device *device = find(path);
        if (!device)
            return path;
        uint8_t ports[8] = {};
        const int depth = libusb_get_port_numbers(device, ports, int(sizeof ports));
        std::string place = kPathPrefix + std::to_string(libusb_get_bus_number(device));
        for (int i = 0; i < depth; ++i)
            place += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
        libusb_unref_device(device);
        return place;
    }

    // The release from the cached descriptor; the serial asked of the device
    // over endpoint 0 without claiming it, so a board another program has
    // open is described too. A board that cannot be opened (no permission)
    // keeps an empty serial.
    bool describe(const std::string &path, DeviceIdentity *id) override
    {
        libusb_device *device = find(path);
        if (!device)
            return true;
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS) {
            id->release = d.bcdDevice;
            libusb_device_handle *handle = nullptr;
            if (d.iSerialNumber != 0 && libusb_open(device, &handle) == LIBUSB_SUCCESS) {
                unsigned char text[256] = {};
                const int n = libusb_get_string_descriptor_ascii(handle, d.iSerialNumber, text,
                                                                 int(sizeof text) - 1);
                if (n > 0)
                    id->serial.assign(reinterpret_cast<const char *>(text), size_t(n));
                libusb_close(handle);
            }
        }
        libusb_unref_device(device);
        return true;
    }

    std::unique_ptr<DeviceConnection> open(const std::string &path, int *error) override
    {
        libusb_device *device = find(path);
        if (!device) {
            *error = ENOENT;
            return nullptr;
        }
        std::unique_ptr<DeviceConnection> connection = open_device(path, device, error);
        libusb_unref_device(device);
        return connection;
    }

private:
    // The board at a path of ours, referenced; null when it is not present.
    static libusb_device *find(const std::string &path)
    {
        uint8_t bus = 0;
        uint8_t address = 0;
        libusb_context *ctx = nullptr;
        if (!parse_device_path(path, &bus, &address) || !(ctx = usb_context().get()))
            return nullptr;
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(ctx, &list);
        libusb_device *device = nullptr;
        for (ssize_t i = 0; i < count && !device; ++i)
            if (libusb_get_bus_number(list[i]) == bus &&
                libusb_get_device_address(list[i]) == address && is_board(list[i]))
                device = libusb_ref_device(list[i]);
        if (count >= 0)
            libusb_free_device_list(list, 1);
        return device;
    }

    static std::unique_ptr<DeviceConnection> open_device(const std::string &path,
                                                         libusb_device *device, int *error)
    {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(device, &d);
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
            libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
            *error = ENOENT;
            return nullptr;
        }
        if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0) {
            libusb_free_config_descriptor(config);
            *error = ENOENT;
            return nullptr;
        }
        const libusb_interface &iface = config->interface[0];
        const int interface_number = iface.altsetting[0].bInterfaceNumber;
        // Alternate setting 0's endpoints first; others add addresses it
        // lacks.
        std::map<uint8_t, uint8_t> types;
        std::vector<const libusb_interface_descriptor *> order;
        for (int a = 0; a < iface.num_altsetting; ++a)
            if (iface.altsetting[a].bAlternateSetting == 0)
                order.insert(order.begin(), &iface.altsetting[a]);
            else
                order.push_back(&iface.altsetting[a]);
        for (const libusb_interface_descriptor *alt : order)
            for (int e = 0; e < alt->bNumEndpoints; ++e)
                types.emplace(alt->endpoint[e].bEndpointAddress,
                              uint8_t(alt->endpoint[e].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK));
        libusb_free_config_descriptor(config);

        libusb_device_handle *handle = nullptr;
        int rc = libusb_open(device, &handle);
        if (rc != LIBUSB_SUCCESS) {
            if (rc != LIBUSB_ERROR_NO_DEVICE && rc != LIBUSB_ERROR_NOT_FOUND)
                report_open_failure(path, device, rc, "opened");
            *error = rc == LIBUSB_ERROR_NOT_FOUND ? ENOENT : errno_of(rc);
            return nullptr;
        }
        // Not every system can detach kernel drivers; claiming says whether
        // one is in the way.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        rc = libusb_claim_interface(handle, interface_number);
        if (rc != LIBUSB_SUCCESS) {
            if (rc != LIBUSB_ERROR_NO_DEVICE)
                report_open_failure(path, device, rc, "claimed");
            libusb_close(handle);
            *error = errno_of(rc);
            return nullptr;
        }
        usb_context().hold_events();
        *error = 0;
        return std::make_unique<UsbHostConnection>(
            new OpenBoard(path, handle, interface_number, std::move(types), d.bNumConfigurations,
                          speed_byte(device)));
    }
};

}  // namespace

DeviceDriver &usbhost_driver()
{
    static DeviceDriver *driver = new UsbHostDriver;
    return *driver;
}

void register_usbhost_driver() { register_device_driver(&usbhost_driver(), kRankHardware); }

}  // namespace platform::detail
