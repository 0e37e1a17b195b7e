/*
 * Finds devices through registered drivers, lists them as boards and carries I/O requests to them.
 * The drivers stand in one registry ordered by rank, which enumerating, listing and opening walk
 * under a shared lock after the built-in drivers have been registered. An opened device becomes a
 * DeviceFile, which also leaves a lock-file mark for its place; list_boards looks at such marks to
 * tell which boards other processes hold. Each io_control wraps its input in an IoRequest shared
 * with the connection, and the result is picked up at once or later through the same Overlapped.
 */
#include <platform/device.h>
#include <platform/hex_digit.h>
#include <platform/runtime_dir.h>
#include <platform/usb_driver_interface.h>

#include "drivers/builtin.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

// ---- interface classes ----

bool parse_interface_class(const std::string &text, InterfaceClass *out)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    // Parsed into a local, so *out keeps its old value when the text is rejected.
    InterfaceClass result;
    size_t byte = 0;
    // Indexes 1 to 36 lie between the braces: four dashes and 32 digits, which make 16 bytes. The
    // digit runs between dashes have even lengths, so i + 1 stays inside the text, and a dash in a
    // digit's place fails as no hex digit.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        int hi = hex_digit_value(text[i]);
        int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // Bytes are kept in the order written: "1A2B" gives 0x1A, then 0x2B, with no swapping
        // within a group.
        result.bytes[byte++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    if (byte != result.bytes.size())
        return false;
    if (out)
        *out = result;
    return true;
}

// ---- requests ----

IoRequest::IoRequest(uint32_t code, const void *in, size_t in_len, size_t out_capacity,
                     std::shared_ptr<Event> done, uint32_t timeout_ms)
    : code_(code), timeout_ms_(timeout_ms),
      input_(in && in_len ? std::vector<uint8_t>(static_cast<const uint8_t *>(in),
                                                 static_cast<const uint8_t *>(in) + in_len)
                          : std::vector<uint8_t>()),
      out_capacity_(out_capacity), done_(std::move(done))
{
}

// The first call wins and later ones return false without touching the result, so racing
// completions are harmless. Data beyond out_capacity_ is cut off: 10 bytes for a capacity of 4
// keep the first 4.
bool IoRequest::complete(int status, const uint8_t *data, size_t len)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (completed_)
            return false;
        status_ = status;
        if (data && len > 0)
            output_.assign(data, data + std::min(len, out_capacity_));
        completed_ = true;
    }
    // Signalled after lock_ is released and completed_ is set, so a woken thread finds the
    // finished state and need not wait for the lock.
    if (done_)
        done_->set();
    return true;
}

bool IoRequest::completed() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return completed_;
}

int IoRequest::status() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // EINPROGRESS stands for "not finished yet"; the real status is hidden until complete() has
    // run.
    return completed_ ? status_ : EINPROGRESS;
}

size_t IoRequest::bytes_returned() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return output_.size();
}

std::vector<uint8_t> IoRequest::output() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return output_;
}

// ---- driver registry ----

namespace {

// The registry does not own the driver, which must stay alive until it is unregistered.
struct Registered {
    DeviceDriver *driver;
    int rank;
};

struct Registry {
    // Shared while calling into drivers, exclusive to change the list, so
    // that unregistering waits for calls in progress.
    std::shared_mutex lock;
    std::vector<Registered> drivers;  // guarded by lock; by rank, then registration
};

Registry &registry()
{
    // Never deleted, so it can still be used while other static objects are destroyed at exit.
    static Registry *r = new Registry;
    return *r;
}

std::once_flag g_builtin_once;

// To be called before the registry lock is taken: registering a driver needs that lock exclusively
// and would deadlock under a shared hold.
void ensure_builtin()
{
    std::call_once(g_builtin_once, [] { detail::register_builtin_drivers(); });
}

}  // namespace

// Null is ignored, and a driver already listed keeps its first rank.
void register_device_driver(DeviceDriver *driver, int rank)
{
    if (!driver)
        return;
    Registry &r = registry();
    std::unique_lock<std::shared_mutex> hold(r.lock);
    for (const Registered &d : r.drivers)
        if (d.driver == driver)
            return;
    // upper_bound puts equal ranks in order of registration: with ranks 0, 10, 10 listed, a new 10
    // goes last and a new 5 goes second.
    auto at = std::upper_bound(r.drivers.begin(), r.drivers.end(), rank,
                               [](int value, const Registered &d) { return value < d.rank; });
    r.drivers.insert(at, Registered{driver, rank});
}

// Not to be called from inside a driver call made under the shared lock, which would then wait for
// itself. The wait does not cover connections already opened.
void unregister_device_driver(DeviceDriver *driver)
{
    Registry &r = registry();
    std::unique_lock<std::shared_mutex> hold(r.lock);
    std::erase_if(r.drivers, [driver](const Registered &d) { return d.driver == driver; });
}

std::vector<std::string> enumerate_device_interfaces(const InterfaceClass &cls)
{
    ensure_builtin();
    Registry &r = registry();
    std::shared_lock<std::shared_mutex> hold(r.lock);
    std::vector<std::string> paths;
    for (const Registered &d : r.drivers) {
        std::vector<std::string> found = d.driver->enumerate(cls);
        paths.insert(paths.end(), found.begin(), found.end());
    }
    return paths;
}

// ---- boards ----

std::string place_file_name(const std::string &place)
{
    // Other bytes, '%' and '/' among them, become % and two hex digits, so different places get
    // different names and none can leave the folder: "1/2_a" becomes "1%2F2%5Fa".
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : place) {
        // Unsigned, so that a byte of 0x80 or more shifts to an index from 8 to 15 and not to a
        // negative one.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '.' || b == '-') {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
    }
    return out;
}

namespace {

// The marks of the devices this process has open: a read lock (fcntl) on
// "<runtime dir>/open-<place>.lock" per place. Record locks belong to the
// process, so F_GETLK reports only other processes' marks, which is what
// "in use" means; and since closing any descriptor of the file would drop
// the process's lock, each file is opened once here and kept while marked.
struct OpenMarks {
    // count is the number of opens of the place within this process; the descriptor is closed when
    // it reaches zero.
    struct Mark {
        int fd;
        int count;
    };
    std::mutex lock;
    std::map<std::string, Mark> marks;  // guarded by lock
};

OpenMarks &open_marks()
{
    static OpenMarks *m = new OpenMarks;
    return *m;
}

// The mark's file, opened (created when create is set); -1 on failure.
int open_mark_file(const std::string &place, bool create)
{
    int error = 0;
    const std::string dir = runtime_dir(&error);
    if (dir.empty())
        return -1;
    const std::string path = dir + "/open-" + place_file_name(place) + ".lock";
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a pipe,
    // which the check below then turns away along with files of another owner.
    const int fd = ::open(
        path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The mutex is held from lookup to insertion, so two threads cannot both open the file for one
// place.
bool mark_open(const std::string &place)
{
    OpenMarks &m = open_marks();
    std::lock_guard<std::mutex> hold(m.lock);
    if (auto it = m.marks.find(place); it != m.marks.end()) {
        ++it->second.count;
        return true;
    }
    const int fd = open_mark_file(place, true);
    if (fd < 0)
        return false;
    // Zeroed start and length make the lock cover the whole file. Read locks do not exclude one
    // another, so several processes can mark the same place.
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) != 0) {
        ::close(fd);
        return false;
    }
    m.marks[place] = {fd, 1};
    return true;
}

void unmark_open(const std::string &place)
{
    OpenMarks &m = open_marks();
    std::lock_guard<std::mutex> hold(m.lock);
    auto it = m.marks.find(place);
    if (it == m.marks.end() || --it->second.count > 0)
        return;
    ::close(it->second.fd);
    // The file itself stays on disk; the lock, gone with the descriptor, is what counts.
    m.marks.erase(it);
}

bool open_elsewhere(const std::string &place)
{
    OpenMarks &m = open_marks();
    std::lock_guard<std::mutex> hold(m.lock);
    const auto it = m.marks.find(place);
    const bool own = it != m.marks.end();
    // A marked place must reuse its descriptor, since opening and closing a second one would drop
    // our own lock. Otherwise the file is opened without creating it, and a missing file counts as
    // not in use.
    const int fd = own ? it->second.fd : open_mark_file(place, false);
    if (fd < 0)
        return false;
    struct flock fl {};
    // Nothing is locked here. F_GETLK asks whether a write lock would fit: another process's read
    // lock stands in the way and is written into fl, while no conflict sets l_type to F_UNLCK.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool busy = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    // Safe: this process holds no lock on a file it has no mark of.
    if (!own)
        ::close(fd);
    return busy;
}

// Shared by all the descriptor reads of one device, not granted to each.
constexpr auto kIdentityLimit = std::chrono::seconds(1);

// A GET_DESCRIPTOR on a connection of our own; the data, empty on failure.
std::vector<uint8_t> read_descriptor(DeviceConnection &c, uint8_t type, uint8_t index,
                                     uint16_t language, uint16_t length,
                                     std::chrono::steady_clock::time_point deadline)
{
    namespace drv = usbdrv;
    // One record serves as input and output: a head, then room for length bytes of data.
    std::vector<uint8_t> rec(drv::kRecHeadSize + length, 0);
    rec[drv::kRecRequestType] = 0x80;
    rec[drv::kRecRequest] = 6;
    // The type goes in the high byte and the index in the low one: string descriptor 2 gives
    // 0x0302.
    drv::put_le16(rec.data() + drv::kRecValue, uint16_t(type << 8 | index));
    drv::put_le16(rec.data() + drv::kRecIndex, language);
    drv::put_le16(rec.data() + drv::kRecLength, length);
    drv::put_le32(rec.data() + drv::kRecTimeoutSec, 1);
    drv::put_le32(rec.data() + drv::kRecDataOffset, uint32_t(drv::kRecHeadSize));
    drv::put_le32(rec.data() + drv::kRecDataLength, length);
    std::shared_ptr<Event> done = Event::create(Event::Reset::Auto, false);
    if (!done)
        return {};
    auto request = std::make_shared<IoRequest>(drv::kIoctlControlTransfer, rec.data(), rec.size(),
                                               rec.size(), done);
    try {
        c.submit(request);
    } catch (...) {
        return {};
    }
    while (!request->completed()) {
        // Rounded up, so that a last fraction of a millisecond still counts as time left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};  // the connection's close cancels it
        done->wait(int(std::min<long>(left.count(), 50)));
    }
    const std::vector<uint8_t> out = request->output();
    // The request can succeed while the transfer failed, so both status fields in the head must be
    // zero as well.
    if (request->status() != 0 || out.size() < drv::kRecHeadSize ||
        drv::get_le32(out.data() + drv::kRecSystemStatus) != 0 ||
        drv::get_le32(out.data() + drv::kRecUsbStatus) != 0)
        return {};
    return {out.begin() + long(drv::kRecHeadSize), out.end()};
}

// The serial and release of a device, asked of it over a connection that
// is closed again at once.
void read_identity(DeviceDriver &driver, const std::string &path, DeviceIdentity *id)
{
    int error = 0;
    std::unique_ptr<DeviceConnection> c;
    try {
        c = driver.open(path, &error);
    } catch (...) {
        return;
    }
    if (!c)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kIdentityLimit;
    const std::vector<uint8_t> d = read_descriptor(*c, 1, 0, 0, 18, deadline);
    // In a USB device descriptor bytes 12 and 13 hold the release and byte 16 the index of the
    // serial string, where 0 means there is none.
    if (d.size() >= 18) {
        id->release = usbdrv::get_le16(d.data() + 12);
        if (const uint8_t index = d[16]; index != 0) {
            const std::vector<uint8_t> languages = read_descriptor(*c, 3, 0, 0, 255, deadline);
            uint16_t language = 0;
            for (size_t i = 2; i + 1 < languages.size(); i += 2) {
                const uint16_t l = usbdrv::get_le16(languages.data() + i);
                // Takes the first language, unless US English (0x0409) is listed too: 0x0407,
                // 0x0409 selects 0x0409.
                if (i == 2 || l == 0x0409)
                    language = l;
            }
            const std::vector<uint8_t> s = read_descriptor(*c, 3, index, language, 255, deadline);
            // The first byte is the string's own length, counting two header bytes; a length of 10
            // gives four UTF-16 units. Units outside printable ASCII become '?'.
            const size_t end = s.empty() ? 0 : std::min<size_t>(s[0], s.size());
            for (size_t i = 2; i + 1 < end; i += 2) {
                const uint16_t ch = usbdrv::get_le16(s.data() + i);
                id->serial += ch >= 0x20 && ch < 0x7F ? char(ch) : '?';
            }
        }
    }
    // An exception from close is dropped, and what was read so far stays in id.
    try {
        c->close();
    } catch (...) {
    }
}

}  // namespace

std::vector<BoardListing> list_boards(const InterfaceClass &cls)
{
    ensure_builtin();
    std::vector<BoardListing> boards;
    {
        Registry &r = registry();
        std::shared_lock<std::shared_mutex> hold(r.lock);
        for (const Registered &d : r.drivers) {
            for (const std::string &path : d.driver->enumerate(cls)) {
                BoardListing b;
                b.path = path;
                b.identity.place = d.driver->place_of(path);
                b.identity.simulated = d.rank != kRankHardware;
                // The device is opened and asked only when its driver cannot describe it. This
                // happens under the shared lock, so unregistering a driver waits for it.
                if (!d.driver->describe(path, &b.identity))
                    read_identity(*d.driver, path, &b.identity);
                boards.push_back(std::move(b));
            }
        }
    }
    // A second pass, because a name depends on the serials of all boards. The count includes the
    // board itself, so above 1 means shared: two boards with serial "A1" are both named by place.
    for (BoardListing &b : boards) {
        b.in_use = open_elsewhere(b.identity.place);
        const auto same = std::count_if(boards.begin(), boards.end(), [&](const BoardListing &o) {
            return o.identity.serial == b.identity.serial;
        });
        b.name = b.identity.serial.empty() || same > 1 ? b.identity.place : b.identity.serial;
    }
    return boards;
}

// A place wins over a serial. The pointer leads into the caller's vector and lasts only as long as
// that is unchanged; null means no match.
const BoardListing *find_board(const std::vector<BoardListing> &boards, const std::string &name)
{
    for (const BoardListing &b : boards)
        if (b.identity.place == name)
            return &b;
    const BoardListing *found = nullptr;
    for (const BoardListing &b : boards) {
        if (b.identity.serial.empty() || b.identity.serial != name)
            continue;
        if (found)
            return nullptr;  // a serial two boards share selects neither
        found = &b;
    }
    return found;
}

// ---- open devices ----

namespace {

void copy_out(const IoRequest &request, void *out, size_t out_len, uint32_t *bytes)
{
    std::vector<uint8_t> data = request.output();
    size_t n = std::min(data.size(), out_len);
    if (out && n > 0)
        std::memcpy(out, data.data(), n);
    // Reports what was copied, not what the driver produced: 0 without a buffer, and at most
    // out_len.
    if (bytes)
        *bytes = uint32_t(out ? n : 0);
}

}  // namespace

DeviceFile::DeviceFile(std::unique_ptr<DeviceConnection> connection, std::string place)
    : connection_(std::move(connection)), place_(std::move(place))
{
}

DeviceFile::~DeviceFile() { close(); }

std::unique_ptr<DeviceFile> DeviceFile::open(const std::string &path, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    ensure_builtin();
    std::unique_ptr<DeviceConnection> connection;
    std::string place;
    int status = ENOENT;
    if (!path.empty()) {
        Registry &r = registry();
        std::shared_lock<std::shared_mutex> hold(r.lock);
        for (const Registered &d : r.drivers) {
            int e = 0;
            connection = d.driver->open(path, &e);
            if (connection) {
                place = d.driver->place_of(path);
                status = 0;
                break;
            }
            // ENOENT means the path is not this driver's, so the next one is tried. Any other
            // error ends the search and is what the caller gets.
            if (e != ENOENT && e != 0) {
                status = e;
                break;
            }
        }
    }
    if (!connection) {
        *error = status;
        return nullptr;
    }
    *error = 0;
    // Unmarked when the mark cannot be made: the device then only lists as
    // free to others.
    if (!mark_open(place))
        place.clear();
    return std::unique_ptr<DeviceFile>(new DeviceFile(std::move(connection), std::move(place)));
}

// Returns the final status if the request finishes during submit, else EINPROGRESS. In that case
// ov and the out buffer must stay valid until the result is collected.
int DeviceFile::io_control(uint32_t code, const void *in, size_t in_len, void *out, size_t out_len,
                           Overlapped &ov, uint32_t *bytes)
{
    if (bytes)
        *bytes = 0;
    if (!connection_)
        return EBADF;
    if (!ov.event) {
        ov.event = Event::create(Event::Reset::Auto, false);
        if (!ov.event)
            return errno ? errno : ENOMEM;
    }
    // Clears a signal left by an earlier use of ov. It has to come before submit, or it could wipe
    // out this request's own completion.
    ov.event->reset();
    auto request =
        std::make_shared<IoRequest>(code, in, in_len, out ? out_len : 0, ov.event, ov.timeout_ms);
    ov.request = request;
    ov.out = out;
    ov.out_len = out ? out_len : 0;
    try {
        connection_->submit(request);
    } catch (...) {
        // A driver that fails to take the request still completes it once.
        request->complete(EIO, nullptr, 0);
    }
    if (!request->completed())
        return EINPROGRESS;
    copy_out(*request, ov.out, ov.out_len, bytes);
    return request->status();
}

int DeviceFile::overlapped_result(Overlapped &ov, uint32_t *bytes, bool wait)
{
    // -1 waits without limit and 0 only looks.
    return overlapped_result_for(ov, bytes, wait ? -1 : 0);
}

int DeviceFile::overlapped_result_for(Overlapped &ov, uint32_t *bytes, int timeout_ms)
{
    if (bytes)
        *bytes = 0;
    // A reference of its own keeps the request alive even if ov is given a new one during the
    // wait.
    const std::shared_ptr<IoRequest> request = ov.request;
    if (!request)
        return EINVAL;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!request->completed()) {
        int slice = 50;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return EINPROGRESS;
            slice = int(std::min<long>(left.count(), slice));
        }
        // Slices, because another thread may consume the auto-reset event;
        // the request's own state decides.
        if (ov.event)
            ov.event->wait(slice);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, 5)));
    }
    // The caller's buffer is filled here, on the collecting thread, and not when the driver
    // completes the request.
    copy_out(*request, ov.out, ov.out_len, bytes);
    return request->status();
}

bool DeviceFile::applies_timeouts() const { return connection_ && connection_->applies_timeouts(); }

int DeviceFile::close()
{
    if (!connection_)
        return EBADF;
    // Moved out first, so a second close, or the destructor after a close, finds nothing to do.
    // The mark goes only after the connection has closed, so other processes do not see the device
    // as free too early.
    std::unique_ptr<DeviceConnection> connection = std::move(connection_);
    const int rc = connection->close();
    if (!place_.empty())
        unmark_open(place_);
    place_.clear();
    return rc;
}

}  // namespace platform
