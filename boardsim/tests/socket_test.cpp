#include <boardsim/board.h>

#include <platform/runtime_dir.h>
#include <platform/simsocket_protocol.h>
#include <platform/testing/temp_dir.h>

#include "socket_server.h"
#include "usb_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using boardsim::Board;
using boardsim::SocketServer;
using boardsim::testing::UsbHost;
namespace simsock = platform::simsock;
namespace usbdrv = platform::usbdrv;
using Bytes = std::vector<uint8_t>;

namespace {

std::string socket_path(const std::string &name)
{
    int error = 0;
    return platform::runtime_dir(&error) + "/" + name;
}

// A raw client for the protocol tests; -1 on failure.
int raw_connect(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    struct timeval tv {
        5, 0
    };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// A listening socket at path, standing in for a server; -1 on failure.
int listen_at(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (or 5 s pass).
Bytes read_until_closed(int fd)
{
    Bytes all;
    uint8_t buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        all.insert(all.end(), buf, buf + n);
    return all;
}

// Points the runtime directory into a parent of its own for a scope and opens
// both to other users, so that only the uid checks stand in their way. Never
// touches a folder it did not create (the parent may otherwise be /tmp), and
// puts back the environment and each mode exactly as it found them.
class OpenedForOthers {
public:
    explicit OpenedForOthers(mode_t dir_mode)
    {
        if (tmp_.str().empty())
            return;  // TempDir has failed the test
        parent_ = tmp_.str();
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        had_old_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("XDG_RUNTIME_DIR", parent_.c_str(), 1);
        int error = 0;
        dir_ = platform::runtime_dir(&error);
        EXPECT_FALSE(dir_.empty()) << error;
        parent_mode_ = mode_of(parent_);
        dir_mode_ = mode_of(dir_);
        ::chmod(parent_.c_str(), 0755);
        if (!dir_.empty())
            ::chmod(dir_.c_str(), dir_mode);
    }
    ~OpenedForOthers()
    {
        if (parent_.empty())
            return;
        if (!dir_.empty())
            ::chmod(dir_.c_str(), dir_mode_);
        ::chmod(parent_.c_str(), parent_mode_);
        if (had_old_)
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    OpenedForOthers(const OpenedForOthers &) = delete;
    OpenedForOthers &operator=(const OpenedForOthers &) = delete;
    const std::string &dir() const { return dir_; }

private:
    static mode_t mode_of(const std::string &path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0700;
    }

    platform::testing::TempDir tmp_;
    std::string parent_;
    std::string dir_;
    std::string old_;
    bool had_old_ = false;
    mode_t parent_mode_ = 0700;
    mode_t dir_mode_ = 0700;
};

}  // namespace

TEST(SimSocketFrames, RoundTripAndSplitFeeding)
{
    Bytes stream = simsock::encode_hello();
    const Bytes in{1, 2, 3};
    const Bytes submit = simsock::encode_submit(7, 0x220024, 100, in);
    const Bytes timed = simsock::encode_submit(8, 0x220024, 64, in, 250);
    const Bytes complete = simsock::encode_complete(7, -5, Bytes{9});
    stream.insert(stream.end(), submit.begin(), submit.end());
    stream.insert(stream.end(), timed.begin(), timed.end());
    stream.insert(stream.end(), complete.begin(), complete.end());

    simsock::FrameReader reader;
    std::vector<simsock::Message> got;
    for (uint8_t b : stream) {  // one byte at a time
        reader.feed(&b, 1);
        simsock::Message m;
        while (reader.next(&m) == simsock::FrameReader::kGotMessage)
            got.push_back(m);
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, simsock::kHello);
    EXPECT_EQ(got[0].version, simsock::kVersion);
    EXPECT_EQ(got[1].type, simsock::kSubmit);
    EXPECT_EQ(got[1].id, 7u);
    EXPECT_EQ(got[1].code, 0x220024u);
    EXPECT_EQ(got[1].out_capacity, 100u);
    EXPECT_EQ(got[1].timeout_ms, 0u);
    EXPECT_EQ(got[1].bytes, in);
    // A timed submit is a submit with its time-out.
    EXPECT_EQ(timed[4], simsock::kSubmitTimed);
    EXPECT_EQ(got[2].type, simsock::kSubmit);
    EXPECT_EQ(got[2].id, 8u);
    EXPECT_EQ(got[2].out_capacity, 64u);
    EXPECT_EQ(got[2].timeout_ms, 250u);
    EXPECT_EQ(got[2].bytes, in);
    EXPECT_EQ(got[3].type, simsock::kComplete);
    EXPECT_EQ(got[3].status, -5);
    EXPECT_EQ(got[3].bytes, Bytes{9});
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(SimSocketFrames, BadFramesAreFinal)
{
    struct Row {
        const char *name;
        Bytes bytes;
    } rows[] = {
        {"zero length", {0, 0, 0, 0}},
        {"too long", {0x7F, 0xFF, 0xFF, 0xFF}},
        {"unknown type", {0, 0, 0, 1, 9}},
        {"short submit", {0, 0, 0, 5, simsock::kSubmit, 0, 0, 0, 1}},
        {"timed submit without its time-out",
         {0, 0, 0, 13, simsock::kSubmitTimed, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"short complete", {0, 0, 0, 3, simsock::kComplete, 0, 0}},
        {"wrong magic", {0, 0, 0, 7, simsock::kHello, 'X', 'R', 'X', 'B', 0, 1}},
        {"huge capacity",
         {0, 0, 0, 13, simsock::kSubmit, 0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        simsock::FrameReader reader;
        reader.feed(r.bytes.data(), r.bytes.size());
        simsock::Message m;
        EXPECT_EQ(reader.next(&m), simsock::FrameReader::kBadFrame);
        const Bytes hello = simsock::encode_hello();
        reader.feed(hello.data(), hello.size());
        EXPECT_EQ(reader.next(&m), simsock::FrameReader::kBadFrame);
    }
}

TEST(SimSocketFrames, SocketNames)
{
    EXPECT_TRUE(simsock::is_socket_name("board-123.sock"));
    for (const char *bad :
         {"board-.sock", "board-1.socket", "xboard-1.sock", "board-../x.sock", "board-a b.sock"})
        EXPECT_FALSE(simsock::is_socket_name(bad)) << bad;
}

class SocketBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        int error = 0;
        path = SocketServer::default_path(&error);
        ASSERT_FALSE(path.empty()) << error;
        ASSERT_EQ(server.start(path), 0);
    }
    Board board;
    SocketServer server{board};
    std::string path;
};

TEST_F(SocketBoard, SocketIsPrivateAndListedAsABoard)
{
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::enumerate_device_interfaces(usbdrv::board_interface_class()),
              std::vector<std::string>{simsock::kPathPrefix + path});
    EXPECT_TRUE(platform::enumerate_device_interfaces(platform::InterfaceClass{}).empty());

    server.stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0);  // removed
    EXPECT_TRUE(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).empty());
}

TEST_F(SocketBoard, TransfersGoThroughTheSocket)
{
    UsbHost host(simsock::kPathPrefix + path);
    ASSERT_TRUE(host.is_open()) << host.open_error;
    boardsim::testing::Transfer d = host.control_in(0x80, 6, 0x0100, 0, 18);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.bytes, 38u + 18u);
    EXPECT_EQ(usbdrv::get_le16(&d.data[8]), TRX_USB_VID);

    // A pending read completes when the board answers later.
    auto notice = host.start_read(0x81, 64);
    EXPECT_TRUE(notice->pending());
    host.send_request({0x01});
    EXPECT_EQ(notice->wait().data, Bytes{1});
    EXPECT_EQ(host.read_message(),
              (Bytes{3, 0, boardsim::kDefaultRpcVersion, boardsim::kDefaultMacVersion}));
    EXPECT_EQ(board.requests(), std::vector<Bytes>{{0x01}});

    // Abort and failures travel with their status.
    auto data = host.start_read(0x88, 64);
    EXPECT_TRUE(data->pending());
    EXPECT_EQ(host.abort(0x88), 0);
    boardsim::testing::Transfer aborted = data->wait();
    EXPECT_EQ(aborted.status, ECANCELED);
    EXPECT_EQ(aborted.usb_status, usbdrv::kUsbStatusCancelled);
}

// A transfer submitted with a time-out is ended by the server at that time:
// with ETIMEDOUT when nothing came, with the data when it comes at that very
// moment; the host sends no abort.
TEST_F(SocketBoard, TheServerEndsTimedTransfersAtTheirTimeOut)
{
    UsbHost host(simsock::kPathPrefix + path);
    ASSERT_TRUE(host.is_open()) << host.open_error;
    ASSERT_EQ(host.control_in(0x80, 6, 0x0100, 0, 18).status, 0);  // greeted by now
    EXPECT_TRUE(host.file().applies_timeouts());

    auto start = std::chrono::steady_clock::now();
    const boardsim::testing::Transfer idle = host.start_read(0x81, 64, 100)->wait(3000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(idle.status, ETIMEDOUT);
    EXPECT_EQ(idle.usb_status, usbdrv::kUsbStatusCancelled);
    EXPECT_TRUE(idle.data.empty());
    EXPECT_GE(took, std::chrono::milliseconds(95));
    EXPECT_LT(took, std::chrono::milliseconds(1500));

    board.send_notice(0);
    EXPECT_EQ(host.start_read(0x81, 64, 100)->wait().data, Bytes{0});

    board.deliver_at_abort(0x81, true);
    board.send_notice(7);
    auto late = host.start_read(0x81, 64, 100);
    EXPECT_TRUE(late->pending());
    const boardsim::testing::Transfer at_time_out = late->wait(3000);
    EXPECT_EQ(at_time_out.status, 0);
    EXPECT_EQ(at_time_out.data, Bytes{7});
    board.deliver_at_abort(0x81, false);
    EXPECT_TRUE(board.aborts().empty());
}

TEST_F(SocketBoard, CloseCancelsAndServerExitEndsTheDevice)
{
    {
        UsbHost host(simsock::kPathPrefix + path);
        auto pending = host.start_read(0x81, 64);
        EXPECT_TRUE(pending->pending());
        EXPECT_EQ(host.close(), 0);
        EXPECT_EQ(pending->wait().status, ECANCELED);
    }
    // The server closed that client's board connection: a notice sent now
    // goes to the next reader, not to the cancelled one.
    UsbHost host(simsock::kPathPrefix + path);
    board.send_notice(0);
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{0});

    auto pending = host.start_read(0x81, 64);
    server.stop();
    EXPECT_EQ(pending->wait().status, ENODEV);
    EXPECT_EQ(host.read(0x81, 64).status, ENODEV);
}

TEST_F(SocketBoard, ProtocolBreakDisconnects)
{
    const int fd = raw_connect(path);
    ASSERT_GE(fd, 0);
    const Bytes hello = simsock::encode_hello();
    const Bytes garbage{0, 0, 0, 1, 0x77};
    ASSERT_EQ(::send(fd, garbage.data(), garbage.size(), 0), ssize_t(garbage.size()));
    EXPECT_EQ(read_until_closed(fd), hello);  // greeted, then dropped
    ::close(fd);

    // A duplicate id while the first is pending is a break too.
    const int fd2 = raw_connect(path);
    Bytes rec = boardsim::testing::make_record(0x81, 64);
    Bytes twice =
        simsock::encode_submit(1, usbdrv::kIoctlEndpointTransfer, uint32_t(rec.size()), rec);
    Bytes again = twice;
    twice.insert(twice.end(), again.begin(), again.end());
    ASSERT_EQ(::send(fd2, twice.data(), twice.size(), 0), ssize_t(twice.size()));
    EXPECT_EQ(read_until_closed(fd2), hello);
    ::close(fd2);
}

// Connections that never use the board (held open, or stuck) make room for
// one that does, and are closed after a few seconds in any case.
TEST_F(SocketBoard, ConnectionsThatNeverUseTheBoardLockNobodyOut)
{
    std::vector<int> idle;
    const size_t hello_size = simsock::encode_hello().size();
    for (int i = 0; i < 24; ++i) {
        const int fd = raw_connect(path);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        // Taken by the server (greeted), so the listen backlog never fills
        // and the host's connect below meets a server that keeps up.
        Bytes greeting(hello_size);
        ASSERT_EQ(::recv(fd, greeting.data(), greeting.size(), MSG_WAITALL), ssize_t(hello_size));
    }
    UsbHost host(simsock::kPathPrefix + path);
    ASSERT_TRUE(host.is_open()) << host.open_error;
    EXPECT_EQ(host.control_in(0x80, 6, 0x0100, 0, 18).status, 0);
    // The oldest idle ones were closed to make room (greeted or not); the
    // last ones go after their time.
    auto closed_within = [](int fd, std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        read_until_closed(fd);  // ends at the close, or after 5 s
        return std::chrono::steady_clock::now() - start < limit;
    };
    EXPECT_TRUE(closed_within(idle.front(), std::chrono::milliseconds(1000)));
    // The newest goes after its idle time: the server closes it (recv sees
    // the end) well before this longer receive time-out.
    struct timeval longer {
        10, 0
    };
    ::setsockopt(idle.back(), SOL_SOCKET, SO_RCVTIMEO, &longer, sizeof longer);
    uint8_t byte = 0;
    EXPECT_EQ(::recv(idle.back(), &byte, 1, 0), 0);
    for (int fd : idle)
        ::close(fd);
    // The client that used the board stays.
    host.send_request({0x01});
    EXPECT_EQ(host.read(0x81, 64).data, Bytes{1});
}

// A server that takes requests but never answers (a stopped process): the
// driver ends control transfers after their record's time-out and its own
// requests after its limit; endpoint transfers wait for their abort.
TEST(SimSocketDriver, RequestsToAServerThatNeverAnswersEndInTime)
{
    const std::string path = socket_path("board-mute.sock");
    const int listener = listen_at(path);
    ASSERT_GE(listener, 0);

    UsbHost host(simsock::kPathPrefix + path);
    ASSERT_TRUE(host.is_open()) << host.open_error;
    const auto start = std::chrono::steady_clock::now();
    boardsim::testing::InFlight descriptor(
        host.file(), usbdrv::kIoctlControlTransfer,
        platform::testing::make_setup(0x80, 6, 0x0100, 0, 18));  // 5 s in its record
    boardsim::testing::InFlight value(host.file(), usbdrv::kIoctlDriverValue1, Bytes(4, 0));
    auto notice = host.start_read(0x81, 64);
    const boardsim::testing::Transfer d = descriptor.wait(8000);
    EXPECT_EQ(d.status, ETIMEDOUT);
    EXPECT_EQ(value.wait(8000).status, ETIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(6500));
    EXPECT_TRUE(notice->pending());
    EXPECT_EQ(host.close(), 0);
    EXPECT_EQ(notice->wait().status, ECANCELED);
    ::close(listener);
    ::unlink(path.c_str());
}

// The driver takes a server of an older version too, and sends a transfer's
// time-out only to a server that ends transfers at it (version 2 on).
TEST(SimSocketDriver, TimeOutsGoOnlyToServersThatTakeThem)
{
    for (const uint16_t version : {uint16_t(1), simsock::kTimedSubmitVersion}) {
        SCOPED_TRACE(version);
        const std::string path = socket_path("board-v" + std::to_string(version) + ".sock");
        const int listener = listen_at(path);
        ASSERT_GE(listener, 0);
        // A server that greets with its version and keeps the first message.
        simsock::Message first;
        std::thread server([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            const Bytes hello = simsock::wire::frame(
                {simsock::kHello, 'T', 'R', 'X', 'B', uint8_t(version >> 8), uint8_t(version)});
            ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            simsock::FrameReader reader;
            uint8_t buf[512];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
                reader.feed(buf, size_t(n));
                if (reader.next(&first) == simsock::FrameReader::kGotMessage)
                    break;
            }
            ::close(fd);
        });

        UsbHost host(simsock::kPathPrefix + path);
        ASSERT_TRUE(host.is_open()) << host.open_error;
        const bool timed = version >= simsock::kTimedSubmitVersion;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (host.file().applies_timeouts() != timed &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!timed)  // the greeting has come by now
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(host.file().applies_timeouts(), timed);
        auto read = host.start_read(0x81, 64, 100);
        server.join();
        EXPECT_EQ(first.type, simsock::kSubmit);
        EXPECT_EQ(first.timeout_ms, timed ? 100u : 0u);
        EXPECT_EQ(read->wait(3000).status, ENODEV);  // the server went
        ::close(listener);
        ::unlink(path.c_str());
    }
}

TEST(SimSocketDriver, StaleSocketsAndForeignFilesAreSkipped)
{
    // A socket file left behind by a server that is gone.
    const std::string stale = socket_path("board-stale.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    // A plain file with a socket's name.
    FILE *f = std::fopen(socket_path("board-file.sock").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).empty());

    int error = 0;
    EXPECT_EQ(platform::DeviceFile::open(simsock::kPathPrefix + stale, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // Paths outside the runtime directory are never connected to.
    EXPECT_EQ(
        platform::DeviceFile::open(std::string(simsock::kPathPrefix) + "/tmp/board-1.sock", &error),
        nullptr);
    EXPECT_EQ(error, ENOENT);

    // A server may take over a stale socket of ours, never a live one.
    Board board;
    SocketServer first(board);
    ASSERT_EQ(first.start(stale), 0);
    SocketServer second(board);
    EXPECT_EQ(second.start(stale), EADDRINUSE);
    EXPECT_EQ(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).size(), 1u);
}

TEST_F(SocketBoard, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    OpenedForOthers open_dirs(0755);
    // The fixture's server moves into the opened directory (named there
    // directly: asking for the runtime directory would narrow it again).
    server.stop();
    path = open_dirs.dir() + "/board-peer.sock";
    ASSERT_EQ(server.start(path), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char verdict = 'x';
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = raw_connect(path);
            if (fd >= 0) {
                uint8_t b;
                verdict = ::recv(fd, &b, 1, 0) == 0 ? 'r' : 'a';  // refused: closed without a hello
            }
        }
        [[maybe_unused]] ssize_t n = ::write(result[1], &verdict, 1);
        ::_exit(0);
    }
    char verdict = 0;
    ASSERT_EQ(::read(result[0], &verdict, 1), 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(verdict, 'r');
    EXPECT_EQ(server.refused(), 1u);
}

TEST(SimSocketDriver, OpeningForOthersLeavesTheRealRuntimeDirAlone)
{
    int error = 0;
    const std::string real = platform::runtime_dir(&error);
    ASSERT_FALSE(real.empty()) << error;
    const std::string parent = real.substr(0, real.rfind('/'));
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(parent.c_str(), &before), 0);
    {
        OpenedForOthers open_dirs(0777);
        EXPECT_NE(open_dirs.dir(), real);
    }
    ASSERT_EQ(::stat(parent.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(platform::runtime_dir(&error), real);
}

TEST(SimSocketDriver, ServerOfAnotherUserIsNotListed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    OpenedForOthers open_dirs(0777);
    const std::string path = open_dirs.dir() + "/board-foreign.sock";
    int error = 0;
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char ok = 'n';
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0 &&
                ::listen(fd, 4) == 0)
                ok = 'y';
        }
        [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
        char c;
        n = ::read(done[0], &c, 1);
        ::_exit(0);
    }
    struct Release {
        int fd;
        pid_t child;
        ~Release()
        {
            [[maybe_unused]] ssize_t n = ::write(fd, "x", 1);
            ::waitpid(child, nullptr, 0);
        }
    } release{done[1], child};
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // Owned by the other user: skipped on its owner alone.
    EXPECT_TRUE(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).empty());
    // Ours by ownership, but the server behind it is not ours.
    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_TRUE(platform::enumerate_device_interfaces(usbdrv::board_interface_class()).empty());
    EXPECT_EQ(platform::DeviceFile::open(simsock::kPathPrefix + path, &error), nullptr);
    EXPECT_EQ(error, EACCES);
    ::unlink(path.c_str());
}
