/*
 * Finds boards served by other processes through Unix sockets and carries device requests to them.
 * The driver lists sockets that accept a connection and opens one by path, handing the connected
 * descriptor to a connection object. There submit() files a request in a map under a fresh id and
 * then writes its frame, while a reader thread matches answers by id and times out overdue
 * requests. Whoever takes a request out of that map completes it, so an answer, a deadline and a
 * lost server cannot complete it twice.
 */
#include "drivers/simsocket.h"

#include <platform/event.h>
#include <platform/runtime_dir.h>
#include <platform/simsocket_protocol.h>
#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A board process that has stopped (SIGSTOP, hung) still takes what is
// written to its socket, so every wait on it needs a limit of its own:
// control transfers get the time-out their record carries, the driver's own
// requests this one; endpoint transfers have none (their caller aborts them,
// or the server ends them at the time-out they carry).
constexpr auto kOwnRequestLimit = std::chrono::seconds(5);
// A write the server does not take in this time ends the connection.
constexpr int kSendLimitSeconds = 5;

// Asks the kernel who is at the other end of a connected socket. A failed or short answer counts
// as a stranger.
bool peer_is_own_user(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

// Repeats send() until the whole frame is out, since one call may take only part of it. After
// false, part of a frame may already be on the stream, so the connection cannot carry another one.
bool send_all(int fd, const std::vector<uint8_t> &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // could end the whole process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// One open board in a boardsim process. A reader thread takes completions off
// the socket; submit() writes under its own lock.
class SocketConnection : public DeviceConnection {
public:
    SocketConnection(int fd, std::shared_ptr<Event> wake) : fd_(fd), wake_(std::move(wake))
    {
        struct timeval limit = {kSendLimitSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Started in the body, not in the initialiser list: read_loop() uses members declared
        // after reader_, such as lock_ and pending_, which must exist first.
        reader_ = std::thread([this] { read_loop(); });
    }

    ~SocketConnection() override
    {
        // close() does not check closed_ itself. Running it twice would close a descriptor number
        // that may by then belong to something else.
        if (!closed_)
            close();
    }

    void submit(std::shared_ptr<IoRequest> request) override
    {
        if (request->input().size() > simsock::kMaxPayload ||
            request->output_capacity() > simsock::kMaxPayload) {
            request->complete(EINVAL, nullptr, 0);
            return;
        }
        uint32_t id = 0;
        bool earlier = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Tested under the lock fail_all() sets it with, so a request is either refused here
            // or already in pending_ when fail_all() empties it. None is left waiting for a dead
            // server.
            if (dead_status_ != 0) {
                const int status = dead_status_;
                request->complete(status, nullptr, 0);
                return;
            }
            id = next_id_++;
            const Clock::time_point deadline = deadline_of(*request);
            // Filed before the frame is written, because the answer can reach the reader before
            // send_all() returns.
            pending_[id] = {request, deadline};
            // With the reader asleep until a deadline 5 s away, a control transfer limited to 2 s
            // must wake it, while one limited to 8 s need not: expire() works out the minimum
            // again after the first.
            earlier = deadline < next_deadline_;
            if (earlier)
                next_deadline_ = deadline;
        }
        // The reader sleeps until the earliest deadline it knows of.
        if (earlier)
            wake_->set();
        // The version stays 0 until the reader has taken the server's hello, so a request sent
        // sooner is judged by 0.
        const uint32_t timeout_ms =
            request->code() == usbdrv::kIoctlEndpointTransfer && applies_timeouts()
                ? request->timeout_ms()
                : 0;
        const std::vector<uint8_t> frame =
            simsock::encode_submit(id, request->code(), uint32_t(request->output_capacity()),
                                   request->input(), timeout_ms);
        bool ok = false;
        {
            // Separate from lock_, so a send that blocks does not keep the reader from completing
            // other requests. Two submitting threads may therefore write their frames out of id
            // order.
            std::lock_guard<std::mutex> hold(write_lock_);
            ok = send_all(fd_, frame);
        }
        if (!ok) {
            // The server is gone; the reader sees the same and fails the rest.
            ::shutdown(fd_, SHUT_RDWR);
            // Null when the reader has already timed out or failed this request; completing it
            // again here would be a second completion.
            std::shared_ptr<IoRequest> mine = take(id);
            if (mine)
                mine->complete(ENODEV, nullptr, 0);
        }
    }

    bool applies_timeouts() const override
    {
        return server_version_.load(std::memory_order_acquire) >= simsock::kTimedSubmitVersion;
    }

    // Must not run on the reader thread, and so not from a completion the reader delivers: a
    // thread cannot join itself. The join comes before ::close() so that the reader never polls a
    // reused descriptor number.
    int close() override
    {
        {
            // Set before the shutdown wakes the reader, which picks ECANCELED or ENODEV by this
            // flag.
            std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
        fail_all(ECANCELED);
        return ::close(fd_) == 0 ? 0 : errno;
    }

private:
    struct Pending {
        std::shared_ptr<IoRequest> request;
        Clock::time_point deadline;  // max(): none
    };

    static Clock::time_point deadline_of(const IoRequest &request)
    {
        const auto none = Clock::time_point::max();
        switch (request.code()) {
        case usbdrv::kIoctlEndpointTransfer: return none;
        case usbdrv::kIoctlControlTransfer: {
            const std::vector<uint8_t> &in = request.input();
            // A record too short for a full head has no time-out to read, so it gets no deadline.
            if (in.size() < usbdrv::kRecHeadSize)
                return none;
            const uint32_t seconds = usbdrv::get_le32(in.data() + usbdrv::kRecTimeoutSec);
            return seconds ? Clock::now() + std::chrono::seconds(seconds) : none;
        }
        default: return Clock::now() + kOwnRequestLimit;
        }
    }

    // Completes the requests whose time is up, as a driver reports a
    // transfer that timed out, and returns the milliseconds until the next
    // deadline (-1: none).
    int expire()
    {
        // Gathered under the lock but completed after it is released, so that a completion which
        // submits again does not block on lock_.
        std::vector<std::shared_ptr<IoRequest>> expired;
        Clock::time_point next = Clock::time_point::max();
        {
            std::lock_guard<std::mutex> hold(lock_);
            const auto now = Clock::now();
            for (auto it = pending_.begin(); it != pending_.end();) {
                // An answer that arrives after this finds no entry in take() and is dropped.
                if (it->second.deadline <= now) {
                    expired.push_back(std::move(it->second.request));
                    it = pending_.erase(it);
                } else {
                    next = std::min(next, it->second.deadline);
                    ++it;
                }
            }
            next_deadline_ = next;
        }
        for (const auto &request : expired) {
            size_t offset = 0;
            size_t length = 0;
            const std::vector<uint8_t> &in = request->input();
            // Bit 7 of a USB request type gives the direction: 0xC0 reads from the device, 0x40
            // writes to it.
            const bool device_to_host = !in.empty() && (in[usbdrv::kRecRequestType] & 0x80);
            if (request->code() == usbdrv::kIoctlControlTransfer &&
                usbdrv::find_record_data(*request, !device_to_host, &offset, &length)) {
                // Only the part of the record ahead of its data goes back, marked as timed out.
                const std::vector<uint8_t> out =
                    usbdrv::answer_record({in.begin(), in.begin() + long(offset)}, ETIMEDOUT,
                                          usbdrv::kUsbStatusCancelled);
                request->complete(ETIMEDOUT, out.data(), out.size());
            } else {
                request->complete(ETIMEDOUT, nullptr, 0);
            }
        }
        if (next == Clock::time_point::max())
            return -1;
        // Rounded up, since 0.4 ms cut down to 0 would make poll() spin until the deadline. With
        // 90 s left the wait is 60000 ms, and the next pass returns about 30000; an overdue
        // deadline gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        return int(std::clamp<long>(left.count(), 0, 60000));
    }

    std::shared_ptr<IoRequest> take(uint32_t id)
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = pending_.find(id);
        if (it == pending_.end())
            return nullptr;
        std::shared_ptr<IoRequest> r = std::move(it->second.request);
        pending_.erase(it);
        return r;
    }

    void fail_all(int status)
    {
        std::map<uint32_t, Pending> left;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The first cause stays: after a lost server, a later close() does not turn ENODEV
            // into ECANCELED.
            if (dead_status_ == 0)
                dead_status_ = status;
            left.swap(pending_);
        }
        for (auto &[id, p] : left)
            p.request->complete(status, nullptr, 0);
    }

    void read_loop()
    {
        simsock::FrameReader reader;
        bool greeted = false;
        uint8_t buf[4096];
        int wait_ms = -1;
        for (;;) {
            struct pollfd pfd[2] = {{fd_, POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
            const int ready = ::poll(pfd, 2, wait_ms);
            // Saved at once, because the calls before the test below may change errno.
            const int poll_error = errno;
            // Consumed before expire() looks at pending_. A submit() that comes later sets the
            // event again, so its earlier deadline is not slept through.
            if (ready > 0 && (pfd[1].revents & POLLIN))
                wake_->try_consume();
            wait_ms = expire();
            if (ready < 0 && poll_error == EINTR)
                continue;
            if (ready <= 0 || !(pfd[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // The descriptor is blocking, so without MSG_DONTWAIT a false readiness report could
            // hold the reader here past its deadlines.
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // A stream keeps no message bounds: one read may bring half a frame or several, hence
            // the inner loop.
            reader.feed(buf, size_t(n));
            simsock::Message m;
            simsock::FrameReader::Result r;
            bool broken = false;
            while ((r = reader.next(&m)) == simsock::FrameReader::kGotMessage) {
                // The first message must be a hello with a version from 1 to kVersion. After it
                // only completions are accepted, and a second hello ends the connection.
                if (!greeted) {
                    greeted = m.type == simsock::kHello && m.version >= 1 &&
                              m.version <= simsock::kVersion;
                    if (!greeted) {
                        broken = true;
                        break;
                    }
                    server_version_.store(m.version, std::memory_order_release);
                } else if (m.type == simsock::kComplete) {
                    if (std::shared_ptr<IoRequest> request = take(m.id))
                        request->complete(m.status, m.bytes.data(), m.bytes.size());
                } else {
                    broken = true;
                    break;
                }
            }
            if (broken || r == simsock::FrameReader::kBadFrame)
                break;
        }
        ::shutdown(fd_, SHUT_RDWR);
        bool closing = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            closing = closing_;
        }
        fail_all(closing ? ECANCELED : ENODEV);
    }

    const int fd_;
    const std::shared_ptr<Event> wake_;  // ends the reader's wait early
    std::atomic<uint16_t> server_version_{0};
    std::thread reader_;
    bool closed_ = false;    // used by the owner's thread only
    std::mutex write_lock_;  // serialises frames on the socket
    std::mutex lock_;
    std::map<uint32_t, Pending> pending_;  // guarded by lock_
    uint32_t next_id_ = 1;                 // guarded by lock_
    int dead_status_ = 0;                  // guarded by lock_
    bool closing_ = false;                 // guarded by lock_
    // The earliest deadline the reader has seen; max(): none.
    Clock::time_point next_deadline_ = Clock::time_point::max();  // guarded by lock_
};

// The socket path of a device path this driver lists, or empty: it must name
// a socket file of the server's pattern directly in the runtime directory.
std::string socket_of(const std::string &path)
{
    const std::string prefix = simsock::kPathPrefix;
    if (path.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::string socket_path = path.substr(prefix.size());
    int error = 0;
    const std::string dir = runtime_dir(&error);
    // The length test leaves room for a name and keeps the index in range. With directory "/d",
    // "/d/board-1.sock" passes, but "/d2/board-1.sock" fails because '2' stands where the slash
    // must be.
    if (dir.empty() || socket_path.size() <= dir.size() + 1 ||
        socket_path.compare(0, dir.size(), dir) != 0 || socket_path[dir.size()] != '/')
        return {};
    if (!simsock::is_socket_name(socket_path.substr(dir.size() + 1)))
        return {};
    return socket_path;
}

class SimSocketDriver : public DeviceDriver {
public:
    std::vector<std::string> enumerate(const InterfaceClass &cls) override
    {
        if (!(cls == usbdrv::board_interface_class()))
            return {};
        int error = 0;
        const std::string dir = runtime_dir(&error);
        if (dir.empty())
            return {};
        DIR *d = ::opendir(dir.c_str());
        if (!d)
            return {};
        struct Found {
            struct timespec changed;
            std::string path;
        };
        std::vector<Found> found;
        while (struct dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (!simsock::is_socket_name(name))
                continue;
            const std::string path = dir + "/" + name;
            struct stat st {};
            // lstat() does not follow links, so a symbolic link to a socket is not listed.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
                st.st_uid != ::geteuid())
                continue;
            const int fd = simsocket_connect(path);
            // EAGAIN means a live server with a full backlog, so its board is still listed.
            if (fd < 0 && errno != EAGAIN)
                continue;  // stale (ECONNREFUSED) or not ours (EACCES)
            if (fd >= 0)
                ::close(fd);
            found.push_back({st.st_mtim, path});
        }
        ::closedir(d);
        // Oldest server first, so that the first board started is device 0.
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
            if (a.changed.tv_sec != b.changed.tv_sec)
                return a.changed.tv_sec < b.changed.tv_sec;
            if (a.changed.tv_nsec != b.changed.tv_nsec)
                return a.changed.tv_nsec < b.changed.tv_nsec;
            // The path settles equal times, which keeps the order the same from one listing to the
            // next.
            return a.path < b.path;
        });
        std::vector<std::string> paths;
        for (const Found &f : found)
            paths.push_back(simsock::kPathPrefix + f.path);
        return paths;
    }

    // "sim:" and the socket's name without ".sock": "sim:board-4242".
    std::string place_of(const std::string &path) override
    {
        const size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string suffix = simsock::kSocketSuffix;
        // A name that is nothing but the suffix is kept whole, so the place is not left empty
        // after "sim:".
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
        return "sim:" + name;
    }

    std::unique_ptr<DeviceConnection> open(const std::string &path, int *error) override
    {
        const std::string socket_path = socket_of(path);
        if (socket_path.empty()) {
            *error = ENOENT;
            return nullptr;
        }
        struct stat st {};
        if (::lstat(socket_path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            *error = ENOENT;
            return nullptr;
        }
        if (st.st_uid != ::geteuid()) {
            *error = EACCES;
            return nullptr;
        }
        // Made before connecting, so a failure here leaves no descriptor to close.
        std::shared_ptr<Event> wake = Event::create(Event::Reset::Auto, false);
        if (!wake) {
            *error = errno ? errno : ENOMEM;
            return nullptr;
        }
        const int fd = simsocket_connect(socket_path);
        // A full backlog is reported as busy; a refused connection or a vanished file counts as no
        // such board.
        if (fd < 0) {
            *error = errno == EACCES ? EACCES : errno == EAGAIN ? EBUSY : ENOENT;
            return nullptr;
        }
        // The connection now owns the descriptor. The hello is not awaited here; the reader
        // handles it.
        return std::make_unique<SocketConnection>(fd, std::move(wake));
    }
};

}  // namespace

int simsocket_connect(const std::string &socket_path)
{
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero: on Linux, where sun_path has 108 bytes, 107
    // characters fit and 108 are refused.
    if (socket_path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Non-blocking, so that a server whose backlog is full (EAGAIN) cannot
    // hold us up; the descriptor is made blocking once connected.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) != 0) {
        // ::close() may overwrite errno, and callers decide by it.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // Left non-blocking, a full socket buffer would make send_all() fail at once instead of
    // waiting up to the send limit.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!peer_is_own_user(fd)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

DeviceDriver &simsocket_driver()
{
    // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
    static DeviceDriver *driver = new SimSocketDriver;
    return *driver;
}

void register_simsocket_driver()
{
    register_device_driver(&simsocket_driver(), kRankSimulatorProcess);
}

}  // namespace platform::detail
