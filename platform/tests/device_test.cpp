#include <platform/device.h>
#include <platform/usb_driver_interface.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using platform::DeviceConnection;
using platform::DeviceDriver;
using platform::DeviceFile;
using platform::InterfaceClass;
using platform::IoRequest;
using platform::Overlapped;

namespace {

// I/O-control codes the fake device understands.
constexpr uint32_t kEcho = 1;     // completes at once with its input
constexpr uint32_t kPending = 2;  // stays pending until delivered or aborted
constexpr uint32_t kFail = 3;     // fails at once with EIO and a status byte
constexpr uint32_t kAbort = 4;    // cancels every pending request

class FakeConnection : public DeviceConnection {
public:
    void submit(std::shared_ptr<IoRequest> request) override
    {
        const auto &in = request->input();
        switch (request->code()) {
        case kEcho: request->complete(0, in.data(), in.size()); break;
        // Queuing the shared pointer keeps the request alive after submit returns, even if the
        // caller drops its own record. The lock is needed because deliver may run on another
        // thread.
        case kPending: {
            std::lock_guard<std::mutex> hold(lock_);
            pending_.push_back(std::move(request));
            break;
        }
        case kFail: {
            const uint8_t status = 0x5A;
            request->complete(EIO, &status, 1);
            break;
        }
        // The abort request is not in the queue, so it does not cancel itself. The others are
        // completed first, so they are already finished when the abort reports success.
        case kAbort:
            cancel_all();
            request->complete(0, nullptr, 0);
            break;
        default: request->complete(EINVAL, nullptr, 0);
        }
    }
    int close() override
    {
        cancel_all();
        closed_ = true;
        return 0;
    }

    // Completes the oldest pending request with data; false when none.
    bool deliver(const std::vector<uint8_t> &data)
    {
        std::shared_ptr<IoRequest> r;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (pending_.empty())
                return false;
            // The request leaves the queue under the lock but is completed after the lock is
            // released, so code run by the completion can call back into this connection without
            // deadlock.
            r = pending_.front();
            pending_.pop_front();
        }
        r->complete(0, data.data(), data.size());
        return true;
    }
    size_t pending() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return pending_.size();
    }
    bool closed_ = false;

private:
    void cancel_all()
    {
        // Swapping the whole queue out gives each request to exactly one party: a deliver on
        // another thread either took it before the swap or finds the queue empty.
        std::deque<std::shared_ptr<IoRequest>> all;
        {
            std::lock_guard<std::mutex> hold(lock_);
            all.swap(pending_);
        }
        for (auto &r : all)
            r->complete(ECANCELED, nullptr, 0);
    }
    mutable std::mutex lock_;
    std::deque<std::shared_ptr<IoRequest>> pending_;  // guarded by lock_
};

// Lists paths "<prefix><n>" for its class; open fails with open_error when set.
class FakeDriver : public DeviceDriver {
public:
    FakeDriver(std::string prefix, InterfaceClass cls, int devices)
        : prefix_(std::move(prefix)), cls_(cls), devices_(devices)
    {
    }
    std::vector<std::string> enumerate(const InterfaceClass &cls) override
    {
        std::vector<std::string> paths;
        if (cls == cls_)
            for (int i = 0; i < devices_; ++i)
                paths.push_back(prefix_ + std::to_string(i));
        return paths;
    }
    std::unique_ptr<DeviceConnection> open(const std::string &path, int *error) override
    {
        // rfind with start position 0 can match just at the beginning, so this is a prefix test.
        // The number after the prefix is not checked: "fake:7" opens even when one device is
        // listed.
        if (path.rfind(prefix_, 0) != 0) {
            *error = ENOENT;
            return nullptr;
        }
        // Counted after the prefix test but before open_error, so refused paths leave it unchanged
        // and failed opens of the driver's own paths are included.
        ++opens;
        if (open_error) {
            *error = open_error;
            return nullptr;
        }
        auto c = std::make_unique<FakeConnection>();
        // The caller owns the connection; last merely points at it and must not be used once the
        // owner has destroyed it.
        last = c.get();
        return c;
    }
    int open_error = 0;
    int opens = 0;
    FakeConnection *last = nullptr;

private:
    std::string prefix_;
    InterfaceClass cls_;
    int devices_;
};

InterfaceClass test_class()
{
    InterfaceClass cls;
    EXPECT_TRUE(platform::parse_interface_class("{01234567-89AB-CDEF-0123-456789ABCDEF}", &cls));
    return cls;
}

// Registers a driver for the life of a test.
struct Registration {
    // The driver is not owned and must outlive this object, so tests declare drivers before their
    // registrations.
    Registration(DeviceDriver *d, int rank) : driver(d)
    {
        platform::register_device_driver(d, rank);
    }
    ~Registration() { platform::unregister_device_driver(driver); }
    DeviceDriver *driver;
};

class Device : public ::testing::Test {
protected:
    void SetUp() override
    {
        int error = -1;
        file_ = DeviceFile::open("fake:0", &error);
        ASSERT_TRUE(file_) << error;
        conn_ = driver_.last;
    }
    // Member order matters. reg_ needs driver_ to be built first, and destruction in reverse drops
    // file_ before the driver is unregistered and destroyed.
    FakeDriver driver_{"fake:", test_class(), 1};
    Registration reg_{&driver_, platform::kRankInProcess};
    std::unique_ptr<DeviceFile> file_;
    FakeConnection *conn_ = nullptr;
};

}  // namespace

TEST(InterfaceClassText, ParsesTheBracedFormInReadingOrder)
{
    InterfaceClass cls;
    ASSERT_TRUE(platform::parse_interface_class(platform::usbdrv::kBoardInterfaceClass, &cls));
    // Bytes follow the text from left to right. The first group BB4D42FA gives 0xBB in byte 0 and
    // 0xFA in byte 3; a layout with that group stored little-endian would swap them.
    EXPECT_EQ(cls.bytes[0], 0xBB);
    EXPECT_EQ(cls.bytes[3], 0xFA);
    EXPECT_EQ(cls.bytes[4], 0xA3);
    EXPECT_EQ(cls.bytes[15], 0x11);
    EXPECT_EQ(platform::usbdrv::board_interface_class(), cls);
    InterfaceClass lower;
    ASSERT_TRUE(platform::parse_interface_class("{bb4d42fa-a327-4f05-bda0-3de12aa91811}", &lower));
    EXPECT_EQ(lower, cls);

    // Among the rejected forms are missing braces, one digit too few or too many, a dash moved by
    // one place at unchanged length, a non-hex letter, and another character where a dash belongs.
    for (const char *bad :
         {"", "BB4D42FA-A327-4F05-BDA0-3DE12AA91811", "{BB4D42FA-A327-4F05-BDA0-3DE12AA9181}",
          "{BB4D42FA-A327-4F05-BDA0-3DE12AA918111}", "{BB4D42FAA-327-4F05-BDA0-3DE12AA91811}",
          "{BB4D42FA-A327-4F05-BDA0-3DE12AA9181G}", "{BB4D42FA+A327-4F05-BDA0-3DE12AA91811}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(platform::parse_interface_class(bad, &cls));
    }
}

TEST(DeviceRegistry, ListsByRankThenRegistrationOrderAndOpensByPrefix)
{
    FakeDriver sim_a("sima:", test_class(), 2);
    FakeDriver hw("hw:", test_class(), 1);
    FakeDriver sim_b("simb:", test_class(), 1);
    FakeDriver other_class("oc:", InterfaceClass{}, 3);
    // The hardware driver is registered second yet expected first, which shows that rank outweighs
    // registration order. The two simulator drivers share a rank and so keep the order in which
    // they were added.
    Registration ra(&sim_a, platform::kRankSimulatorProcess);
    Registration rh(&hw, platform::kRankHardware);
    Registration rb(&sim_b, platform::kRankSimulatorProcess);
    Registration ro(&other_class, platform::kRankHardware);
    platform::register_device_driver(&sim_a, platform::kRankHardware);  // no second entry

    EXPECT_EQ(platform::enumerate_device_interfaces(test_class()),
              (std::vector<std::string>{"hw:0", "sima:0", "sima:1", "simb:0"}));

    int error = -1;
    auto f = DeviceFile::open("simb:0", &error);
    ASSERT_TRUE(f);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sim_b.opens, 1);
    EXPECT_EQ(sim_a.opens + hw.opens, 0) << "other drivers refused the path by its prefix";

    // The registration object rh unregisters hw again when the test ends, so removing a driver
    // that is no longer listed has to be harmless.
    platform::unregister_device_driver(&hw);
    EXPECT_EQ(platform::enumerate_device_interfaces(test_class()),
              (std::vector<std::string>{"sima:0", "sima:1", "simb:0"}));
}

TEST(DeviceRegistry, OpenFailures)
{
    FakeDriver busy("busy:", test_class(), 1);
    Registration r(&busy, platform::kRankInProcess);
    int error = 0;
    EXPECT_FALSE(DeviceFile::open("nobody:0", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(DeviceFile::open("", &error));
    EXPECT_EQ(error, ENOENT);
    // The path now matches the driver's prefix, so its EBUSY has to reach the caller instead of
    // being replaced by the ENOENT used when nobody owns a path.
    busy.open_error = EBUSY;
    EXPECT_FALSE(DeviceFile::open("busy:0", &error));
    EXPECT_EQ(error, EBUSY) << "the owning driver's failure is reported, not ENOENT";
}

TEST_F(Device, CompletedAtOnceCopiesTheOutputCutToTheBuffer)
{
    const uint8_t in[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out[4] = {};
    // Starting at 99 shows that the call really writes the count. Six bytes are echoed into a
    // four-byte buffer, so 4 is reported, both here and by the later fetch.
    uint32_t bytes = 99;
    Overlapped ov;
    EXPECT_EQ(file_->io_control(kEcho, in, sizeof in, out, sizeof out, ov, &bytes), 0);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::memcmp(out, in, 4), 0);
    ASSERT_TRUE(ov.event);
    EXPECT_EQ(file_->overlapped_result(ov, &bytes, false), 0);
    EXPECT_EQ(bytes, 4u);

    // A failure completes at once with its status and what was returned.
    uint8_t status = 0;
    // The same Overlapped serves a second request once the first has completed. An error does not
    // suppress the output: the single status byte is still copied and counted.
    EXPECT_EQ(file_->io_control(kFail, nullptr, 0, &status, 1, ov, &bytes), EIO);
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(status, 0x5A);
}

TEST_F(Device, PendingRequestCompletedFromAnotherThread)
{
    uint8_t out[8] = {};
    Overlapped ov;
    uint32_t bytes = 99;
    ASSERT_EQ(file_->io_control(kPending, nullptr, 0, out, sizeof out, ov, &bytes), EINPROGRESS);
    EXPECT_EQ(bytes, 0u);
    // A fetch without waiting reports EINPROGRESS and leaves the request pending, so it can be
    // fetched again after completion.
    EXPECT_EQ(file_->overlapped_result(ov, &bytes, false), EINPROGRESS);
    EXPECT_FALSE(ov.event->wait(20));

    std::thread device([this] { conn_->deliver({0xA1, 0xB2, 0xC3}); });
    EXPECT_TRUE(ov.event->wait(5000));
    device.join();
    EXPECT_EQ(out[0], 0) << "nothing is written into caller memory before the result is fetched";
    // The wait above has already used up the event, yet the fetch succeeds, and it is this call
    // that copies the three bytes into out.
    EXPECT_EQ(file_->overlapped_result(ov, &bytes, false), 0);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[2], 0xC3);
}

TEST_F(Device, WaitingForTheResultBlocksUntilCompletion)
{
    uint8_t out[2] = {};
    Overlapped ov;
    ASSERT_EQ(file_->io_control(kPending, nullptr, 0, out, sizeof out, ov), EINPROGRESS);
    // Another thread consuming the auto-reset event must not make the
    // waiting fetch hang: the request's own state decides.
    std::thread thief([&] { ov.event->wait(5000); });
    // The delay makes it likely that the main thread is already blocked in the fetch when the data
    // arrives.
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        conn_->deliver({7, 8});
    });
    uint32_t bytes = 0;
    EXPECT_EQ(file_->overlapped_result(ov, &bytes, true), 0);
    late.join();
    thief.join();
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(out[1], 8);
}

TEST_F(Device, AbortCompletesPendingRequestsAsCancelled)
{
    uint8_t out[4] = {};
    Overlapped first, second, abort;
    ASSERT_EQ(file_->io_control(kPending, nullptr, 0, out, sizeof out, first), EINPROGRESS);
    ASSERT_EQ(file_->io_control(kPending, nullptr, 0, out, sizeof out, second), EINPROGRESS);
    const uint8_t endpoint = 0x88;
    // The fake ignores the endpoint byte and cancels both queued requests.
    EXPECT_EQ(file_->io_control(kAbort, &endpoint, 1, nullptr, 0, abort), 0);
    uint32_t bytes = 99;
    // A zero timeout is enough because the cancellation took place inside the abort call. This
    // wait also consumes the event, so the waiting fetch that follows must return from the
    // request's state alone.
    EXPECT_TRUE(first.event->wait(0));
    EXPECT_EQ(file_->overlapped_result(first, &bytes, true), ECANCELED);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(file_->overlapped_result(second, &bytes, false), ECANCELED);
    EXPECT_FALSE(conn_->deliver({1})) << "nothing left pending";
}

TEST_F(Device, CloseCancelsPendingRequestsAndEndsTheFile)
{
    uint8_t out[4] = {};
    Overlapped ov;
    ASSERT_EQ(file_->io_control(kPending, nullptr, 0, out, sizeof out, ov), EINPROGRESS);
    // A separate reference keeps the request reachable for the checks below, whatever the fetch
    // does with ov.
    auto request = ov.request;
    EXPECT_EQ(file_->close(), 0);
    EXPECT_TRUE(ov.event->wait(0));
    // Requests made before the close can still be fetched afterwards, and a null byte count is
    // accepted. New I/O and a second close get EBADF.
    EXPECT_EQ(file_->overlapped_result(ov, nullptr, false), ECANCELED);
    // The late success is refused and the first status stays, so a completion racing with a cancel
    // cannot change a result already reported.
    EXPECT_FALSE(request->complete(0, nullptr, 0)) << "a request completes once";
    EXPECT_EQ(request->status(), ECANCELED);

    Overlapped after;
    EXPECT_EQ(file_->io_control(kEcho, nullptr, 0, nullptr, 0, after), EBADF);
    EXPECT_EQ(file_->close(), EBADF);
}

TEST_F(Device, AnAbandonedPendingRequestIsSafeToCompleteLater)
{
    {
        uint8_t out[4] = {};
        Overlapped ov;
        ASSERT_EQ(file_->io_control(kPending, nullptr, 0, out, sizeof out, ov), EINPROGRESS);
    }  // caller's buffer and record are gone
    // The queue still holds the request, so there is something to deliver. Its four bytes must
    // stay with the request, because out no longer exists and is written only by a fetch.
    EXPECT_TRUE(conn_->deliver({1, 2, 3, 4}));
}

TEST_F(Device, AFetchWithoutARequestIsAnError)
{
    Overlapped ov;
    uint32_t bytes = 5;
    // Even with waiting requested, the call must return at once, since no completion could ever
    // end the wait. The count is reset from 5 to 0, so a stale value is not mistaken for data.
    EXPECT_EQ(file_->overlapped_result(ov, &bytes, true), EINVAL);
    EXPECT_EQ(bytes, 0u);
}

namespace {

// A driver that knows its devices' serials, as the libusb driver does.
class SerialDriver : public FakeDriver {
public:
    SerialDriver(std::string prefix, std::vector<std::string> serials)
        : FakeDriver(std::move(prefix), test_class(), int(serials.size())),
          serials_(std::move(serials))
    {
    }
    std::string place_of(const std::string &path) override { return "at-" + path; }
    bool describe(const std::string &path, platform::DeviceIdentity *id) override
    {
        id->serial = serials_.at(size_t(path.back() - '0'));
        id->release = 0x0040;
        return true;
    }

private:
    std::vector<std::string> serials_;
};

}  // namespace

TEST(BoardList, NamesBySerialUnlessSharedOrEmptyAndFindsByPlaceOrSerial)
{
    SerialDriver hw("hw:", {"A", "TWIN"});
    SerialDriver sim("sim:", {"TWIN", ""});
    Registration rs(&sim, platform::kRankSimulatorProcess);
    Registration rh(&hw, platform::kRankHardware);
    const std::vector<platform::BoardListing> boards = platform::list_boards(test_class());
    ASSERT_EQ(boards.size(), 4u);
    const struct {
        const char *path, *name;
        bool simulated;
    } listed[] = {{"hw:0", "A", false},
                  {"hw:1", "at-hw:1", false},
                  {"sim:0", "at-sim:0", true},
                  {"sim:1", "at-sim:1", true}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(listed[i].path);
        EXPECT_EQ(boards[i].path, listed[i].path);
        EXPECT_EQ(boards[i].name, listed[i].name);
        EXPECT_EQ(boards[i].identity.place, std::string("at-") + listed[i].path);
        EXPECT_EQ(boards[i].identity.simulated, listed[i].simulated);
        EXPECT_EQ(boards[i].identity.release, 0x0040);
        EXPECT_FALSE(boards[i].in_use);
    }
    const struct {
        const char *name;
        int index;  // -1: none
    } found[] = {{"A", 0}, {"TWIN", -1}, {"at-sim:0", 2}, {"at-hw:1", 1}, {"B", -1}, {"", -1}};
    for (const auto &f : found) {
        SCOPED_TRACE(f.name);
        const platform::BoardListing *b = platform::find_board(boards, f.name);
        EXPECT_EQ(b, f.index < 0 ? nullptr : &boards[size_t(f.index)]);
    }
}

TEST(BoardList, ADeviceOpenInAnotherProcessIsInUse)
{
    SerialDriver hw("hw:", {"A", "B"});
    Registration rh(&hw, platform::kRankHardware);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int error = 0;
        auto file = DeviceFile::open("hw:0", &error);
        const char c = file ? '1' : '0';
        [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
        char stop = 0;
        n = read(done[0], &stop, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    // Ours is not another program's.
    int error = 0;
    auto mine = DeviceFile::open("hw:1", &error);
    ASSERT_TRUE(mine);
    std::vector<platform::BoardListing> boards = platform::list_boards(test_class());
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_TRUE(boards[0].in_use);
    EXPECT_FALSE(boards[1].in_use);

    // The mark goes with the other process's file, and ours stays ours.
    [[maybe_unused]] ssize_t n = write(done[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    boards = platform::list_boards(test_class());
    EXPECT_FALSE(boards[0].in_use);
    EXPECT_FALSE(boards[1].in_use);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

TEST(BoardList, PlaceFileNamesAreSafeAndDistinct)
{
    EXPECT_EQ(platform::place_file_name("usb:1-2.3"), "usb%3A1-2.3");
    EXPECT_EQ(platform::place_file_name("sim:board-42"), "sim%3Aboard-42");
    EXPECT_EQ(platform::place_file_name("a/b_%"), "a%2Fb%5F%25");
    EXPECT_NE(platform::place_file_name("a:b"), platform::place_file_name("a%3Ab"));
}
