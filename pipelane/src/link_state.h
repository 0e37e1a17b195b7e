#pragma once

// The state of the one link of the process, shared by opening, closing and
// sending (link.h) and the polling thread (poller.h).
//
// The caller's thread (PlUsbSend) and the polling thread meet in one small
// exchange record (exchange.h) under Link::lock, held only to look at or
// change it, never across a transfer or a wait.
//
// One open link is a Session: the device, its endpoints and the polling
// thread's buffers. The thread keeps its session alive, so a thread that
// does not end in time at shutdown is left running with everything it
// touches and closes the device itself when its transfer returns; by then
// the exchange belongs to no session or to a newer one (Link::generation),
// and it keeps out.

#include "exchange.h"
#include "usb/usb_device.h"

#include <pipelane/pipelane.h>
#include <pipelane/wire.h>
#include <platform/event.h>
#include <platform/named_mutex.h>
#include <platform/thread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace pipelane {

// The caller's check for its answer, and the fixed cadence's pass.
inline constexpr int kStepMs = 100;
// A notice is one packet, of at most this size.
inline constexpr uint32_t kMaxNoticeLength = PL_WIRE_MAX_PACKET;

// The callback and handler in place when the user set none.
void no_event(MAC_CALLBACK_T *);
void no_interrupt();

// One open link. Built by initialise (link.h); used by its polling thread.
struct Session {
    ~Session()
    {
        if (device) {
            try {
                device->destroy();
            } catch (...) {
                // The handle is gone either way.
            }
        }
    }

    std::unique_ptr<UsbDevice> device;
    UsbEndpoint *notice = nullptr;
    UsbEndpoint *data = nullptr;
    UsbEndpoint *request = nullptr;
    uint64_t generation = 0;
    PL_USB_CADENCE cadence = PL_USB_CADENCE_FIXED;
    std::atomic<bool> running{true};
    // Set by shutdown to end the pass's sleep and the notice read early.
    std::shared_ptr<platform::Event> wake;
    // Set by PlUsbSend when it has queued a request (auto-reset).
    std::shared_ptr<platform::Event> posted;
    // Polling thread only (and initialise before it starts).
    uint32_t notice_size = 0;  // what one notice read asks for
    std::vector<uint8_t> packet;
    std::array<uint8_t, 64> event_buffer{};
    uint32_t event_length = 0;
    // The data of notices already taken that the data endpoint still holds,
    // oldest first (a read failed or was given up on).
    std::deque<DataItem> owed_data;
    // The streams could not be brought back in step yet (resynchronise).
    bool out_of_step = false;
    // The device no longer exists: the polling thread ends.
    bool gone = false;
    std::minstd_rand jitter;
};

struct Link {
    // Held by PlUsbInitialise, PlUsbShutdown and a PlUsbSend that reopens the
    // link to a board that came back: it guards the members up to `sessions`.
    std::mutex open_lock;
    // The single-user lock of the board named by lock_name (one per board).
    std::unique_ptr<platform::NamedMutex> mutex;
    std::string lock_name;
    bool lock_held = false;
    std::shared_ptr<Session> session;
    std::unique_ptr<platform::Thread> thread;
    uint64_t sessions = 0;
    // The name a reopen looks for (pipelane.h, "A board that goes away").
    std::string board_name;

    std::atomic<uint64_t> last_error{0};
    std::atomic<PL_USB_EVENT_CALLBACK> callback{no_event};
    std::atomic<PL_USB_INT_HANDLER> interrupt_handler{no_interrupt};

    std::mutex lock;
    // Guarded by lock: the exchange, the session whose polling thread may
    // use it (0: none), and that session's posted event.
    Exchange x;
    uint64_t generation = 0;
    std::shared_ptr<platform::Event> posted;
    // The open link's board went away; set by its polling thread, cleared
    // when the link reopens or closes.
    bool gone = false;
    // The cadence of the next link, and of the open one (it cannot change
    // while a link is open); guarded by lock.
    PL_USB_CADENCE cadence = PL_USB_CADENCE_FIXED;
    // With lock: an answer or a link error was recorded. Only a caller at the
    // fast cadence waits on it.
    std::condition_variable answered;
};

}  // namespace pipelane
