#pragma once

// One simulated target board: its USB device (descriptors, three endpoints,
// the driver's I/O-control interface) and the firmware behind it.
//
// Threads: the board owns one thread of its own. The firmware's requests and
// timers run there, and so do request observers. Every other member may be
// called from any thread. Driver connections (connect()) complete their
// requests from the submitting thread (when the board can answer at once) or
// from the board's thread and fault-injection callers (when data arrives
// later for a pending IN transfer).
//
// USB model:
// - endpoint 0x81, interrupt IN, 64 bytes: notices, one packet each;
// - endpoint 0x04, bulk OUT, 64 bytes: requests, a length byte N and N bytes,
//   accepted in packets of 64 bytes and reassembled as a byte stream;
// - endpoint 0x88, bulk IN, 64 bytes: data messages [L, L bytes], queued in
//   packets of 64 bytes. An IN transfer ends after a short packet, when its
//   buffer is full, or at the end of one board message; a packet bigger than
//   the room left ends the transfer with what fit and an overflow error, as a
//   real host controller reports babble.
// An IN transfer with nothing to deliver stays pending until data arrives,
// the endpoint is aborted (0x220044), its connection is closed, or its driver
// ends it at its time-out (time_out_transfer: the socket server does so for
// its clients; the in-process driver leaves time-outs to the host, whose
// abort is a plain call there).
//
// When the connection that made the last endpoint transfer closes (the host
// program ended, or was killed), the USB side is reset as a host's reset of
// the device would reset it: queued notices and data and a partly received
// request are dropped, and requests received before get no answer. A new
// program so never reads what was meant for an earlier one.
//
// The board's buffers are bounded as a real board's are: at most
// kNoticeQueueLimit notices wait for the host, of them at most
// kUnsolicitedLimit events, interrupts and error reports (the rest is room
// for answers); what does not fit is dropped, with one log line when
// dropping starts. The request, control and abort histories keep the last
// kHistoryLimit entries each.

#include <boardsim/firmware.h>

#include <pipelane/wire.h>

#include <platform/device.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

inline constexpr size_t kNoticeQueueLimit = 64;
inline constexpr size_t kUnsolicitedLimit = 56;
inline constexpr size_t kHistoryLimit = 4096;

// Release word of the first firmware the transport accepts.
inline constexpr uint16_t kDefaultRelease = PL_WIRE_MIN_FIRMWARE_RELEASE;

// The USB identity of a board. Defaults: the build's vendor and product id.
struct BoardIdentity {
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t release = kDefaultRelease;
    std::string manufacturer = "TRX5590 evaluation";
    std::string product = "TRX5590 target board (simulated)";
    std::string serial = "SIM0001";
    // String descriptor 0: the languages the strings are offered in.
    std::vector<uint16_t> language_ids = {0x0409};

    BoardIdentity();
};

// The setup packet of a control transfer the board received.
struct SetupPacket {
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// The firmware a board gets when none is given: the TRX5590 firmware model
// with its default options (EEPROM in memory).
std::unique_ptr<Firmware> make_default_firmware();

namespace detail {
class BoardCore;
}

class Board {
public:
    // Starts the board's thread and attaches the firmware (the default one
    // when null).
    explicit Board(std::unique_ptr<Firmware> firmware = nullptr, BoardIdentity identity = {});
    // Stops the board's thread. Connections still open see the device gone:
    // their pending and later requests complete with ENODEV.
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // How a connection is used: as a program's device file, whose close
    // resets the USB side when it was the last to use the endpoints (see
    // above), or as the handle of single transfers (an emulated host
    // controller's), whose close only cancels what it has pending.
    enum class ConnectionUse { kDevice, kTransfer };

    // A new driver connection to the board. Never null.
    std::unique_ptr<platform::DeviceConnection> connect(ConnectionUse use = ConnectionUse::kDevice);

    // Ends every connection as an unplug does: pending requests complete with
    // ENODEV, and so does everything later submitted on them. Queued notices
    // and data and a partly received request are dropped, as a device reset
    // drops them. The board and its firmware keep running; connect() gives
    // working connections again.
    void unplug();

    // The identity as constructed (set_release changes only the descriptor).
    const BoardIdentity &identity() const;
    // The firmware runs on the board's thread; which of its members other
    // threads may call is the firmware's own contract.
    Firmware &firmware();
    // The ports the firmware was attached with, for tests that drive them.
    HostPort &host();
    Timers &timers();

    // Runs fn on the board's thread, after what is already queued there.
    void post(std::function<void()> fn);
    // Blocks until everything posted or received before the call has been
    // handled on the board's thread (not timers still due later).
    void sync();

    // --- Requests the board received, for tests and the request log ---

    // Every whole request (opcode and arguments, without the length byte) in
    // the order received, also while silent; the last kHistoryLimit of them.
    std::vector<std::vector<uint8_t>> requests() const;
    // Waits until at least count requests were received since the last
    // clear_requests(); false on time-out.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;
    void clear_requests();
    // Called on the board's thread for each request before the firmware
    // sees it; replaces an earlier observer (null removes it).
    void set_request_observer(std::function<void(std::span<const uint8_t>)> observer);

    // Setup packets of every control transfer received, in order (the last
    // kHistoryLimit).
    std::vector<SetupPacket> control_requests() const;
    // Endpoint addresses of every abort request (0x220044) received, in
    // order (the last kHistoryLimit).
    std::vector<uint8_t> aborts() const;
    // Waits until an IN transfer is pending on the endpoint (pending true) or
    // none is (false); false on time-out. Shows where a host's polling is.
    bool wait_for_in_transfer(uint8_t endpoint, bool pending,
                              std::chrono::milliseconds timeout) const;

    // Called with one line when the board drops something (see above), on
    // the thread that caused it and never under the board's own lock.
    // Replaces an earlier one (null removes it).
    void set_log(std::function<void(const std::string &)> log);

    // --- Fault injection ---

    // Device release word of the device descriptor (the firmware version).
    void set_release(uint16_t release);
    // Leaves the endpoint out of the interface descriptor; transfers on it
    // then fail as on an address the device does not have. Called before the
    // host opens the board, as a board would be built.
    void remove_endpoint(uint8_t address);
    // Replaces the configuration descriptor the board reports (all of it, the
    // 9-byte head included, lengths as they stand, lies included). Empty
    // restores the built one.
    void set_configuration_descriptor(std::vector<uint8_t> raw);
    // Answers no request while on (the requests are still received and
    // logged); answers resume with the next request after it is turned off.
    void set_silent(bool silent);
    bool silent() const;
    // Ends a pending IN transfer as a driver ends one whose time-out ran
    // out: with ETIMEDOUT, or with what waits for its endpoint when
    // deliver_at_abort is on there. Nothing when it is no longer pending.
    void time_out_transfer(const std::shared_ptr<platform::IoRequest> &request);
    // Queues a notice packet: the type byte, then extra bytes if any. No data
    // message goes with it.
    void send_notice(uint8_t type, std::span<const uint8_t> extra = {});
    // Queues a notice of the given type and a data message [L, body] with
    // L = body.size() (at most 255 bytes are sent). This is how a message
    // longer than any host buffer is sent.
    void send_data_message(uint8_t notice_type, std::span<const uint8_t> body);
    // Notice 16 and one packet [code].
    void send_i2c_error(uint8_t code);
    // Notice 2 and [L, 0, kind, peer, rssi, length, payload]; a payload over
    // 250 bytes is cut to 250 so that L fits its byte.
    void send_event(uint8_t kind, uint8_t peer, int8_t rssi_dbm, std::span<const uint8_t> payload);
    // Notice 3 and [L, data].
    void send_user_interrupt(std::span<const uint8_t> data = {});
    // The next transfer on the endpoint fails: one pending there now fails at
    // once, otherwise the next one submitted fails without moving data.
    void fail_next_transfer(uint8_t endpoint);
    // While on, what is queued for the IN endpoint reaches a pending transfer
    // only when the endpoint is aborted or the transfer is timed out
    // (time_out_transfer): the transfer then completes with it just before
    // the abort or the time-out would have ended it, as one that completes
    // at the very moment of its time-out does.
    void deliver_at_abort(uint8_t endpoint, bool on);

private:
    std::shared_ptr<detail::BoardCore> core_;
    friend class InProcessDriver;
};

}  // namespace boardsim
