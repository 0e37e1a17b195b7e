#pragma once

// Device-interface enumeration and overlapped device I/O control.
//
// The transport was written against a kernel driver reached through a device
// path and I/O controls that complete at once or stay pending with an event to
// wait on. This layer keeps that contract and lets drivers supply the devices:
// the simulated board (in this process or in a boardsim process) and real
// boards through the USB host library. Drivers register themselves; callers
// see only device paths and I/O controls.

#include <platform/event.h>
#include <platform/export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// 16-byte device-interface class identifier, in the byte order of its text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" read left to right.
struct InterfaceClass {
    std::array<uint8_t, 16> bytes{};
    friend bool operator==(const InterfaceClass &, const InterfaceClass &) = default;
};

// Parses the braced text form; false when the text is not one.
PLATFORM_API bool parse_interface_class(const std::string &text, InterfaceClass *out);

// Result codes below are 0 for success or an errno value. Pending requests
// report EINPROGRESS; requests ended by an abort or a close report ECANCELED;
// a device that went away reports ENODEV.

// One I/O control on its way through a driver. The device layer creates it;
// the driver completes it exactly once, before submit() returns or later from
// any thread. The request owns its output buffer, so a driver never writes
// into caller memory.
class PLATFORM_API IoRequest {
public:
    IoRequest(uint32_t code, const void *in, size_t in_len, size_t out_capacity,
              std::shared_ptr<Event> done, uint32_t timeout_ms = 0);

    uint32_t code() const { return code_; }
    // For an endpoint transfer: how long its caller waits for it before
    // aborting it (0: no limit). A driver that applies time-outs (see
    // DeviceConnection::applies_timeouts) ends it itself then.
    uint32_t timeout_ms() const { return timeout_ms_; }
    const std::vector<uint8_t> &input() const { return input_; }
    size_t output_capacity() const { return out_capacity_; }

    // Stores the result (data cut to the output capacity; the byte count
    // reported is what was kept) and signals the request's event. Only the
    // first call counts; it returns false for later ones.
    bool complete(int status, const uint8_t *data, size_t len);

    bool completed() const;
    // Valid once completed(): status, bytes returned, and the output.
    int status() const;
    size_t bytes_returned() const;
    std::vector<uint8_t> output() const;

private:
    const uint32_t code_;
    const uint32_t timeout_ms_;
    const std::vector<uint8_t> input_;
    const size_t out_capacity_;
    const std::shared_ptr<Event> done_;
    mutable std::mutex lock_;
    bool completed_ = false;       // guarded by lock_
    int status_ = 0;               // guarded by lock_
    std::vector<uint8_t> output_;  // guarded by lock_
};

// Driver side of one open device.
class DeviceConnection {
public:
    virtual ~DeviceConnection() = default;
    // Starts an I/O control. Must not wait for the device: complete the
    // request now or keep it and complete it when the device answers. Any
    // thread may call it, also while earlier requests are pending.
    virtual void submit(std::shared_ptr<IoRequest> request) = 0;
    // Completes every pending request with ECANCELED, then releases the
    // device. Returns 0 or an errno value. Called once.
    virtual int close() = 0;
    // True when the driver ends an endpoint transfer that is still pending
    // after its time-out (IoRequest::timeout_ms) itself, completing it with
    // ETIMEDOUT, so that its caller need not abort it. A transfer that
    // received data by then completes with that data instead: nothing that
    // arrived is lost at the time-out. Must not block; any thread.
    virtual bool applies_timeouts() const { return false; }
};

// What the device layer lists of one present device besides its path.
struct DeviceIdentity {
    std::string serial;    // the serial-number string, ASCII; empty when it has none
    std::string place;     // where it sits: "usb:BUS-PORT[.PORT...]", "sim:NAME"
    uint16_t release = 0;  // the device descriptor's device release word
    bool simulated = false;
};

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;
    // The place of a path this driver listed, unique among present devices
    // (the default names it by the path). No I/O; any thread.
    virtual std::string place_of(const std::string &path) { return path; }
    // Fills the serial and release of a listed path and returns true, or
    // returns false to leave them to the device layer, which asks the device
    // for its descriptors through the driver's open (the default). May do
    // short I/O without taking the device from another program, bounded by
    // about 1 s.
    virtual bool describe(const std::string &path, DeviceIdentity *id)
    {
        (void)path;
        (void)id;
        return false;
    }
    // Paths of the present devices of the class, best first. May look at
    // local files and sockets; must not wait on a device.
    virtual std::vector<std::string> enumerate(const InterfaceClass &cls) = 0;
    // Opens a path this driver listed. Null on failure with *error set to an
    // errno value (ENOENT when the device is gone, EACCES, EBUSY...). Every
    // path a driver lists begins with the driver's own prefix ("inproc:",
    // "simsock:", "usb:"), and a path without it fails with ENOENT before the
    // driver looks any further: the device layer offers a path to the drivers
    // in rank order and the first that does not answer ENOENT decides.
    virtual std::unique_ptr<DeviceConnection> open(const std::string &path, int *error) = 0;
};

// Ranks order the drivers' devices in enumerations: lower ranks first, equal
// ranks in registration order. Real boards come before simulated ones.
inline constexpr int kRankHardware = 0;
inline constexpr int kRankInProcess = 10;
inline constexpr int kRankSimulatorProcess = 20;

// The registry keeps plain pointers: a driver stays valid until unregistered.
// Unregistering waits for calls into the driver's enumerate() and open() that
// are in progress, so those must not register or unregister drivers.
// Registering a registered driver again changes nothing. Any thread.
PLATFORM_API void register_device_driver(DeviceDriver *driver, int rank);
PLATFORM_API void unregister_device_driver(DeviceDriver *driver);

// Every present device of the class, as paths, across all drivers. The drivers
// built into the platform (boardsim processes, USB hardware) are registered on
// first use.
PLATFORM_API std::vector<std::string> enumerate_device_interfaces(const InterfaceClass &cls);

// One present board as a user chooses it.
struct BoardListing {
    std::string path;  // for DeviceFile::open
    // What selects it: its serial, or its place when it has no serial or
    // another present board has the same one.
    std::string name;
    DeviceIdentity identity;
    bool in_use = false;  // another process has it open through this layer
};

// Every present board of the class, in the order of
// enumerate_device_interfaces (real boards first). Reads each device's
// descriptors where its driver does not know them (a short open, at most
// about 1 s for a device that does not answer; then serial and release stay
// empty). May block that long; any thread.
PLATFORM_API std::vector<BoardListing> list_boards(const InterfaceClass &cls);

// The board a name selects: the one at that place, else the one whose serial
// it is when no other listed board shares that serial. Null when none.
PLATFORM_API const BoardListing *find_board(const std::vector<BoardListing> &boards,
                                            const std::string &name);

// A text made of a place that is safe as a file name in the runtime
// directory: letters, digits, '.' and '-' as they are, every other byte as
// "%XX". Different places give different texts.
PLATFORM_API std::string place_file_name(const std::string &place);

// The record of one overlapped request: the caller keeps it until the request
// has completed (the device layer holds the request itself, so abandoning a
// pending one is safe, but its result is then lost).
struct Overlapped {
    std::shared_ptr<Event> event;        // signalled on completion; auto-reset
    std::shared_ptr<IoRequest> request;  // set by DeviceFile::io_control
    void *out = nullptr;                 // caller's output buffer
    size_t out_len = 0;
    uint32_t timeout_ms = 0;  // given to the request (IoRequest::timeout_ms)
};

// An open device path: the stand-in for a file handle opened for overlapped
// I/O. Safe to use from several threads at once for different requests.
class PLATFORM_API DeviceFile {
public:
    // Opens a path from enumerate_device_interfaces. Null on failure, *error
    // set (ENOENT when no driver knows the path). Does not wait on a device.
    // While open, other processes list the device as in use.
    static std::unique_ptr<DeviceFile> open(const std::string &path, int *error);

    ~DeviceFile();  // closes if still open
    DeviceFile(const DeviceFile &) = delete;
    DeviceFile &operator=(const DeviceFile &) = delete;

    // Issues an I/O control. Returns 0 when it completed at once (output
    // copied, *bytes set when bytes is not null), EINPROGRESS when pending
    // (ov.event is signalled on completion), or the request's failure status.
    // ov.event is created when null.
    int io_control(uint32_t code, const void *in, size_t in_len, void *out, size_t out_len,
                   Overlapped &ov, uint32_t *bytes = nullptr);

    // Result of the request in ov: when wait is set, blocks until it has
    // completed. Returns 0 (output copied to the caller's buffer, *bytes set),
    // EINPROGRESS when it is still pending and wait is false, or its failure
    // status (with *bytes set to what was returned).
    int overlapped_result(Overlapped &ov, uint32_t *bytes, bool wait);
    // As above, waiting at most timeout_ms (-1: no limit); EINPROGRESS when
    // the request is still pending then. A request given up on stays with
    // the device layer, so its late completion writes into nothing of ours.
    int overlapped_result_for(Overlapped &ov, uint32_t *bytes, int timeout_ms);

    // Whether the driver ends timed-out endpoint transfers itself
    // (DeviceConnection::applies_timeouts); false once closed.
    bool applies_timeouts() const;

    // Returns 0 or the driver's errno (EBADF when already closed); pending
    // requests complete with ECANCELED. The file is unusable afterwards:
    // io_control then answers EBADF.
    int close();

private:
    DeviceFile(std::unique_ptr<DeviceConnection> connection, std::string place);
    std::unique_ptr<DeviceConnection> connection_;
    // The device counts as open (BoardListing::in_use, for other processes)
    // until close.
    std::string place_;
};

}  // namespace platform
