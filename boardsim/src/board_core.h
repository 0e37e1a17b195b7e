#pragma once

// The state behind a Board: the USB device model, its fault injection and
// recording, and the board's thread. One class under one lock, its members
// defined by job in board_core.cpp (connections, I/O controls, the firmware
// seam), usb_endpoints.cpp (the endpoints and their queues) and
// board_faults.cpp (faults and histories for tests); the thread is
// board_thread.h. Connections and the in-process driver keep it alive past
// the Board, so a host that still holds a device sees it gone instead of
// freed memory.

#include <boardsim/board.h>

#include "board_thread.h"
#include "descriptors.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace boardsim::detail {

class BoardCore : public HostPort, public std::enable_shared_from_this<BoardCore> {
public:
    BoardCore(std::unique_ptr<Firmware> firmware, BoardIdentity identity);
    ~BoardCore() override;

    // --- The board and its connections (board_core.cpp) ---

    // Attaches the firmware and starts the board's thread. Once.
    void start();
    // Stops the thread, drops the firmware and ends every connection with
    // ENODEV for good.
    void shutdown();
    bool gone() const;

    // resets_usb: closing it resets the USB side when it was the last to
    // use the endpoints.
    std::unique_ptr<platform::DeviceConnection> connect(bool resets_usb);
    void unplug();

    // Driver side, for the connections.
    void submit(uint64_t connection, uint64_t generation,
                std::shared_ptr<platform::IoRequest> request);
    void close_connection(uint64_t connection, bool resets_usb);

    Timers &timers() { return thread_; }
    void post(std::function<void()> fn) { thread_.post(std::move(fn)); }
    void sync() { thread_.sync(); }

    const BoardIdentity &identity() const { return identity_; }
    Firmware &firmware() { return *firmware_; }

    // --- What the board sends (usb_endpoints.cpp) ---

    // HostPort
    void send_event(uint8_t kind, uint8_t peer, int8_t rssi_dbm,
                    std::span<const uint8_t> payload) override;
    void send_user_interrupt(std::span<const uint8_t> data) override;
    void send_i2c_error(uint8_t code) override;

    void send_notice(uint8_t type, std::span<const uint8_t> extra);
    void send_data_message(uint8_t notice_type, std::span<const uint8_t> body);
    void time_out(const std::shared_ptr<platform::IoRequest> &request);
    bool wait_for_in_transfer(uint8_t endpoint, bool pending,
                              std::chrono::milliseconds timeout) const;

    // --- Fault injection and recording, for tests (board_faults.cpp) ---

    void fail_next_transfer(uint8_t endpoint);
    void deliver_at_abort(uint8_t endpoint, bool on);
    void set_release(uint16_t release);
    void remove_endpoint(uint8_t address);
    void set_configuration_descriptor(std::vector<uint8_t> raw);
    void set_silent(bool silent);
    bool silent() const;

    std::vector<std::vector<uint8_t>> requests() const;
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;
    void clear_requests();
    void set_request_observer(std::function<void(std::span<const uint8_t>)> observer);
    std::vector<SetupPacket> control_requests() const;
    std::vector<uint8_t> aborts() const;
    void set_log(std::function<void(const std::string &)> log);

private:
    struct Packet {
        std::vector<uint8_t> bytes;
        bool ends_message = true;
    };
    struct PendingIn {
        std::shared_ptr<platform::IoRequest> request;
        uint64_t connection;
        std::vector<uint8_t> head;  // the record up to its data
        size_t want;
    };
    struct Completion {
        std::shared_ptr<platform::IoRequest> request;
        int status;
        std::vector<uint8_t> output;
    };
    using Completions = std::vector<Completion>;

    // All of the *_locked members run with usb_lock_ held and leave
    // completions (and log lines) for the caller to deliver after unlocking.

    // board_core.cpp: the driver's I/O controls.
    void handle_locked(uint64_t connection, std::shared_ptr<platform::IoRequest> request,
                       Completions &done);
    void end_all_locked(int status, Completions &done);
    // Drops what the USB side holds, as a reset of the device does.
    void reset_usb_locked();
    void note_locked(std::string line);
    // Completes the requests and writes the log lines; without the lock.
    void deliver(Completions &done);
    // Hands one request to the firmware and queues its answer; on the
    // board's thread. epoch: the USB side's epoch when the request arrived.
    void run_request(std::vector<uint8_t> request, uint64_t epoch);

    // usb_endpoints.cpp: the control endpoint and the three others.
    void control_locked(const std::shared_ptr<platform::IoRequest> &request, Completions &done);
    void endpoint_locked(uint64_t connection, const std::shared_ptr<platform::IoRequest> &request,
                         Completions &done);
    void abort_locked(uint8_t endpoint, int status, uint32_t usb_status, Completions &done);
    void deliver_locked(uint8_t endpoint, Completions &done, bool at_abort = false);
    void accept_out_locked(std::span<const uint8_t> data);
    // Queues a notice and the data message that goes with it (none when
    // empty), or drops both when the notice queue has no room for its kind.
    void queue_locked(std::vector<uint8_t> notice, std::span<const uint8_t> message, bool answer,
                      Completions &done);
    void queue_message_locked(std::span<const uint8_t> message);
    bool has_endpoint_locked(uint8_t address) const;
    std::vector<uint8_t> config_locked() const;

    // board_faults.cpp: the histories, each bounded by kHistoryLimit.
    void record_request_locked(const std::vector<uint8_t> &request);
    void record_control_locked(const SetupPacket &setup);
    void record_abort_locked(uint8_t endpoint);
    template <typename Log, typename Entry>
    void remember_locked(Log &log, Entry entry);

    const BoardIdentity identity_;
    std::unique_ptr<Firmware> firmware_;  // used on the board's thread only

    mutable std::mutex usb_lock_;
    mutable std::condition_variable requests_changed_;  // with usb_lock_
    mutable std::condition_variable pending_changed_;   // with usb_lock_
    uint16_t release_;                                  // guarded by usb_lock_
    std::set<uint8_t> removed_endpoints_;               // guarded by usb_lock_
    std::vector<uint8_t> config_override_;              // guarded by usb_lock_
    bool silent_ = false;                               // guarded by usb_lock_
    bool gone_ = false;                                 // guarded by usb_lock_
    uint64_t generation_ = 1;                           // guarded by usb_lock_
    uint64_t next_connection_ = 1;                      // guarded by usb_lock_
    std::deque<Packet> notices_;                        // guarded by usb_lock_
    std::deque<Packet> data_;                           // guarded by usb_lock_
    std::map<uint8_t, std::deque<PendingIn>> pending_;  // guarded by usb_lock_
    std::set<uint8_t> fail_next_;                       // guarded by usb_lock_
    std::set<uint8_t> deliver_at_abort_;                // guarded by usb_lock_
    std::vector<uint8_t> out_stream_;                   // guarded by usb_lock_
    // The connection that made the last endpoint transfer, and the count of
    // resets of the USB side (answers of an older epoch are not sent).
    uint64_t active_connection_ = 0;                          // guarded by usb_lock_
    uint64_t usb_epoch_ = 1;                                  // guarded by usb_lock_
    std::deque<std::vector<uint8_t>> requests_;               // guarded by usb_lock_
    size_t requests_received_ = 0;                            // guarded by usb_lock_
    std::deque<SetupPacket> control_log_;                     // guarded by usb_lock_
    std::deque<uint8_t> abort_log_;                           // guarded by usb_lock_
    std::function<void(std::span<const uint8_t>)> observer_;  // guarded by usb_lock_
    std::function<void(const std::string &)> log_;            // guarded by usb_lock_
    std::vector<std::string> log_lines_;                      // guarded by usb_lock_
    bool dropping_notices_ = false;                           // guarded by usb_lock_
    bool history_full_ = false;                               // guarded by usb_lock_

    BoardThread thread_;
};

}  // namespace boardsim::detail
