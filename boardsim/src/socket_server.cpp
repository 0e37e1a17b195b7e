#include "socket_server.h"

#include <platform/event.h>
#include <platform/runtime_dir.h>
#include <platform/simsocket_protocol.h>
#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace boardsim {

namespace simsock = platform::simsock;

namespace {

// Clients that have submitted requests (that opened the board), and clients
// that have not yet: those are closed after kIdleLimit, and the oldest makes
// room when a new one comes while all places are taken, so that connections
// that never open the board cannot lock anyone out.
constexpr size_t kMaxClients = 16;
constexpr size_t kMaxIdleClients = 16;
constexpr auto kIdleLimit = std::chrono::seconds(5);
// A request beyond this many in flight is answered with EBUSY and the client stays connected,
// while unsent output above kMaxOutBuffer costs it the connection.
constexpr size_t kMaxPendingPerClient = 64;
constexpr size_t kMaxOutBuffer = 4 * 1024 * 1024;

// Fails for an empty path and for one that leaves no room for the closing zero byte: with a
// sun_path of 108 bytes, 107 characters fit and 108 do not. start() reports both cases as
// ENAMETOOLONG.
bool make_address(const std::string &path, struct sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the kernel for the peer's credentials, so the answer does not depend on anything the client
// sends. On failure *uid keeps its earlier value.
bool peer_uid(int fd, uid_t *uid)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
}

// One connection, used by run() alone. An id stays in pending from its submission until its
// completion is encoded, and an id in deadlines is also in pending.
struct Client {
    int fd = -1;
    std::unique_ptr<platform::DeviceConnection> connection;
    simsock::FrameReader reader;
    // Encoded frames the socket has not taken yet. POLLOUT is asked for only while this holds
    // something, since a writable socket would otherwise end each poll at once.
    std::vector<uint8_t> out;
    std::map<uint32_t, std::shared_ptr<platform::IoRequest>> pending;
    // Of the pending endpoint transfers submitted with a time-out: when the
    // server ends them, as a driver applying the host's time-out does.
    std::map<uint32_t, std::chrono::steady_clock::time_point> deadlines;
    bool broken = false;
    bool submitted = false;  // has used the board
    std::chrono::steady_clock::time_point connected;
};

// One run of the server, on its thread: the clients and the steps of one
// turn of the loop.
class Serving {
public:
    Serving(Board &board, int listen_fd, int wake_fd, std::atomic<unsigned> &refused,
            const std::function<void(const std::string &)> &log)
        : board_(board), listen_fd_(listen_fd), wake_fd_(wake_fd), refused_(refused), log_(log)
    {
    }
    ~Serving()
    {
        for (auto &c : clients_)
            drop(*c);
    }

    // Until stop() wakes it (or poll fails).
    void run();

private:
    // The poll set: the wake event, the completion event, the listening
    // socket, then one entry per client in the order of clients_. Returns
    // poll's time-out.
    int poll_set(std::vector<struct pollfd> &fds) const;
    // Accepts every waiting connection of our uid.
    void admit();
    // Reads what the client sent and submits its requests.
    void read_frames(Client &c);
    // Ends the transfers whose time-out ran out.
    void expire_deadlines();
    // Frames the completions and sends what each client can take.
    void write_completions();
    // Closes the broken clients and those idle too long.
    void reap();
    static void drop(Client &c)
    {
        c.connection->close();
        ::close(c.fd);
    }

    Board &board_;
    const int listen_fd_;
    const int wake_fd_;
    std::atomic<unsigned> &refused_;
    const std::function<void(const std::string &)> &log_;
    // One event for every request of every client: a completion sets it and
    // the loop then collects whatever has completed.
    std::shared_ptr<platform::Event> completed_ =
        platform::Event::create(platform::Event::Reset::Auto, false);
    std::vector<std::unique_ptr<Client>> clients_;
};

void Serving::run()
{
    if (!completed_)
        return;
    for (;;) {
        std::vector<struct pollfd> fds;
        const int timeout_ms = poll_set(fds);
        if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[2].revents & POLLIN)
            admit();
        for (size_t i = 0; i < clients_.size(); ++i) {
            const short revents = fds.size() > 3 + i ? fds[3 + i].revents : 0;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                read_frames(*clients_[i]);
        }
        expire_deadlines();
        write_completions();
        reap();
    }
}

int Serving::poll_set(std::vector<struct pollfd> &fds) const
{
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({completed_->fd(), POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto &c : clients_)
        fds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
    // Until the first idle client runs out of time, or the first transfer's
    // time-out.
    int timeout_ms = -1;
    const auto wait_until = [&](std::chrono::steady_clock::time_point due) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        const int ms = int(std::clamp<long>(left.count(), 0, 60000));
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    };
    for (const auto &c : clients_) {
        if (!c->submitted)
            wait_until(c->connected + kIdleLimit + std::chrono::milliseconds(1));
        for (const auto &[id, due] : c->deadlines)
            wait_until(due);
    }
    return timeout_ms;
}

void Serving::admit()
{
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        uid_t uid = 0;
        if (!peer_uid(fd, &uid) || uid != ::geteuid()) {
            ++refused_;
            if (log_)
                log_("refused a client of uid " + std::to_string(uid));
            ::close(fd);
            continue;
        }
        // The oldest client that has not used the board makes room.
        const auto idle = [](const std::unique_ptr<Client> &c) {
            return !c->submitted && !c->broken;
        };
        if (size_t(std::count_if(clients_.begin(), clients_.end(), idle)) >= kMaxIdleClients)
            (*std::find_if(clients_.begin(), clients_.end(), idle))->broken = true;
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->connection = board_.connect();
        c->out = simsock::encode_hello();
        c->connected = std::chrono::steady_clock::now();
        clients_.push_back(std::move(c));
    }
}

void Serving::read_frames(Client &c)
{
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.reader.feed(buf, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            c.broken = n == 0 || errno != EAGAIN;
            break;
        }
    }
    simsock::Message m;
    simsock::FrameReader::Result r;
    while (!c.broken && (r = c.reader.next(&m)) != simsock::FrameReader::kNeedMore) {
        if (r == simsock::FrameReader::kBadFrame || m.type != simsock::kSubmit ||
            c.pending.count(m.id)) {
            c.broken = true;
            break;
        }
        if (!c.submitted) {
            const auto using_board = [](const std::unique_ptr<Client> &o) {
                return o->submitted && !o->broken;
            };
            if (size_t(std::count_if(clients_.begin(), clients_.end(), using_board)) >=
                kMaxClients) {
                c.broken = true;  // no room: as a board already taken
                break;
            }
            c.submitted = true;
        }
        if (c.pending.size() >= kMaxPendingPerClient) {
            const std::vector<uint8_t> frame = simsock::encode_complete(m.id, EBUSY, {});
            c.out.insert(c.out.end(), frame.begin(), frame.end());
            continue;
        }
        auto request = std::make_shared<platform::IoRequest>(
            m.code, m.bytes.data(), m.bytes.size(), m.out_capacity, completed_, m.timeout_ms);
        c.pending[m.id] = request;
        c.connection->submit(request);
        if (m.timeout_ms > 0 && m.code == platform::usbdrv::kIoctlEndpointTransfer &&
            !request->completed())
            c.deadlines[m.id] =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(m.timeout_ms);
    }
}

void Serving::expire_deadlines()
{
    // They end with what came for them by then; write_completions collects
    // the completion.
    const auto now = std::chrono::steady_clock::now();
    for (auto &cp : clients_) {
        for (auto it = cp->deadlines.begin(); it != cp->deadlines.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            const auto request = cp->pending.find(it->first);
            if (request != cp->pending.end())
                board_.time_out_transfer(request->second);
            it = cp->deadlines.erase(it);
        }
    }
}

void Serving::write_completions()
{
    // Also of requests that completed at once.
    completed_->try_consume();
    for (auto &cp : clients_) {
        Client &c = *cp;
        for (auto it = c.pending.begin(); it != c.pending.end();) {
            if (!it->second->completed()) {
                ++it;
                continue;
            }
            c.deadlines.erase(it->first);
            const std::vector<uint8_t> output = it->second->output();
            const std::vector<uint8_t> frame =
                simsock::encode_complete(it->first, it->second->status(), output);
            c.out.insert(c.out.end(), frame.begin(), frame.end());
            it = c.pending.erase(it);
        }
        while (!c.broken && !c.out.empty()) {
            const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(c.out.begin(), c.out.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                c.broken = true;
            break;
        }
        if (c.out.size() > kMaxOutBuffer)
            c.broken = true;  // a client that never reads
    }
}

void Serving::reap()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto &c : clients_)
        if (!c->submitted && now - c->connected >= kIdleLimit)
            c->broken = true;
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->broken) {
            drop(**it);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

SocketServer::SocketServer(Board &board) : board_(board) {}

SocketServer::~SocketServer() { stop(); }

std::string SocketServer::default_path(int *error)
{
    const std::string dir = platform::runtime_dir(error);
    if (dir.empty())
        return {};
    return dir + "/" + simsock::kSocketPrefix + std::to_string(::getpid()) + simsock::kSocketSuffix;
}

// Binds, listens and makes the wake descriptor before the thread starts, so that run() finds them
// in place and their failures come back as an errno value. A running server must be stopped before
// another start(), because assigning to a joinable std::thread ends the process.
int SocketServer::start(const std::string &path)
{
    struct sockaddr_un addr;
    if (!make_address(path, &addr))
        return ENAMETOOLONG;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    // Used again after a stale file is removed. The mask belongs to the whole process, so it is
    // put back right after bind, whose errno is carried past that call. Mask 0177 takes 0777 down
    // to 0600.
    auto bind_it = [&] {
        // The mode is set at creation, so there is no moment when another
        // user could connect.
        const mode_t old = ::umask(0177);
        const int rc = ::bind(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr);
        const int e = errno;
        ::umask(old);
        errno = e;
        return rc;
    };
    if (bind_it() != 0) {
        const int e = errno;
        if (e != EADDRINUSE) {
            ::close(fd);
            return e;
        }
        // Replace only a stale socket of ours: one nobody listens on.
        struct stat st {};
        // A socket file left behind by an ended process refuses the connection, while a listening
        // server takes it, so connecting tells the two apart.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            probe >= 0 &&
            ::connect(probe, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        // Removal needs all of this: nobody answered, the path itself is a socket (lstat does not
        // follow a link), and it belongs to this user. Otherwise the file is left alone.
        if (live || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            ::close(fd);
            return EADDRINUSE;
        }
        ::unlink(path.c_str());
        if (bind_it() != 0) {
            const int again = errno;
            ::close(fd);
            return again;
        }
    }
    // The device and inode of the file just bound let stop() tell it from another file put at the
    // same path later.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    ::chmod(path.c_str(), 0600);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        const int e = errno;
        ::unlink(path.c_str());
        ::close(fd);
        return e;
    }
    listen_fd_ = fd;
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    thread_ = std::thread([this] { run(); });
    return 0;
}

void SocketServer::stop()
{
    // Not joinable before start() and after an earlier stop(), so a repeated call, such as the
    // destructor's, returns here.
    if (!thread_.joinable())
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    // The loop polls both descriptors until it ends, so they may be closed only after the join.
    thread_.join();
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    ::close(listen_fd_);
    ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
}

void SocketServer::run() { Serving(board_, listen_fd_, wake_fd_, refused_, log_).run(); }

}  // namespace boardsim
