#pragma once

// A simulated board on an emulated USB bus, for testing the libusb driver
// without hardware or kernel USB support.
//
// umockdev's testbed shows the process (through its preload library, linked
// into the test program) a USB device at /dev/bus/usb/001/001 whose sysfs
// descriptors are the board's own. The usbfs ioctls that libusb issues on the
// device node are answered here: every URB becomes a transfer record on a
// connection to a boardsim::Board, so the board's USB model and firmware
// answer, exactly as they do behind the in-process driver.
//
// URBs: SUBMITURB hands the URB to the board; it becomes reapable when the
// board completes the record (at once for control transfers, later from the
// board's thread for IN transfers that wait for data). REAPURBNDELAY gives
// back one reapable URB or EAGAIN. DISCARDURB makes a pending URB reapable
// with -ENOENT (and ends its board transfer), or answers EINVAL for one that
// is already finished, as the kernel does.
//
// The device node is a FIFO that is kept full while nothing is reapable: the
// libusb event loop polls the node for writability, and a plain file would be
// always ready.
//
// One board per process (the testbed is process-wide); create it before the
// first enumeration of USB devices in the process.

#include <boardsim/board.h>

#include <platform/device.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbhost_test {

// The device path the libusb driver lists for the emulated board.
inline constexpr const char *kEmulatedPath = "usb:001/001";

class EmulatedUsbBoard {
public:
    // Adds the board's device to a new testbed. ok() tells whether that
    // worked; error() says why not.
    explicit EmulatedUsbBoard(boardsim::Board &board);
    ~EmulatedUsbBoard();
    EmulatedUsbBoard(const EmulatedUsbBoard &) = delete;
    EmulatedUsbBoard &operator=(const EmulatedUsbBoard &) = delete;

    bool ok() const { return error_.empty(); }
    // The testbed's directory, standing in for / (its sys and dev trees).
    std::string root_dir() const;
    const std::string &error() const { return error_; }

    // Pulls the board out: in-flight URBs finish with -ESHUTDOWN, new ones
    // are refused with ENODEV, and a "remove" uevent goes out. Any thread but
    // umockdev's (the board's included, from a request observer).
    void unplug();

    // Claiming the interface fails with EBUSY while set, as when another
    // program holds it.
    void set_claim_busy(bool busy);

    struct Counts {
        size_t submitted = 0;
        size_t discarded = 0;
        size_t reaped = 0;
        size_t claims = 0;
        size_t detaching_claims = 0;  // claims that detach a bound kernel driver
        size_t releases = 0;
        size_t reattaches = 0;  // asks to bind the kernel driver again
        size_t pending = 0;     // submitted, not yet finished
        size_t reapable = 0;    // finished, not yet reaped
    };
    Counts counts() const;
    // Waits until no URB is pending or reapable; false on time-out.
    bool wait_idle(int timeout_ms) const;

private:
    struct Urb {
        UMockdevIoctlData *urb = nullptr;     // owned reference
        UMockdevIoctlData *buffer = nullptr;  // owned reference, may be null
        unsigned long client_address = 0;
        uint8_t type = 0;
        uint8_t endpoint = 0;
        bool in = false;
        int length = 0;
        std::unique_ptr<platform::DeviceConnection> connection;
        std::shared_ptr<platform::IoRequest> request;
    };

    static int on_ioctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *self);
    void handle_ioctl(UMockdevIoctlClient *client);
    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void finish_locked(std::shared_ptr<Urb> urb, int status, const std::vector<uint8_t> &record);
    void pump();
    void fifo_fill_locked();
    void fifo_drain_locked();
    bool make_fifo();

    boardsim::Board &board_;
    std::string error_;
    std::string syspath_;
    UMockdevTestbed *testbed_ = nullptr;
    UMockdevIoctlBase *handler_ = nullptr;
    int fifo_ = -1;
    std::shared_ptr<platform::Event> completed_;  // set by the board per record

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;                // with lock_
    std::map<unsigned long, std::shared_ptr<Urb>> pending_;  // guarded by lock_; by client address
    std::deque<std::shared_ptr<Urb>> reapable_;              // guarded by lock_
    int submitting_ = 0;       // guarded by lock_; URBs going to the board
    bool unplugged_ = false;   // guarded by lock_
    bool claim_busy_ = false;  // guarded by lock_
    bool stopping_ = false;    // guarded by lock_
    Counts counts_;            // guarded by lock_
    std::thread pump_;
};

}  // namespace usbhost_test
