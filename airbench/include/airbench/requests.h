#pragma once

// Requests from the interface thread to the scheduler thread. A request is a
// thread message (REQUEST_MSG, request code, heap record) on the scheduler
// thread's queue; posting never waits, and the worker takes one request per
// run, performs it with the remote operations and frees the record.

#include <remcall/remcall.h>
#include <trxlinktest/link_test.h>

#include <cstdint>

namespace airbench {

// The first user-defined message code plus one; the worker looks at codes in
// kRequestMsgFirst..kRequestMsgLast and drops every other one of them.
inline constexpr uint32_t kUserMessageBase = 0x400;
inline constexpr uint32_t REQUEST_MSG = kUserMessageBase + 1;
inline constexpr uint32_t kRequestMsgFirst = 0x400;
inline constexpr uint32_t kRequestMsgLast = 0x402;

// The request codes, numbered as the program always numbered them: the
// window's buttons that post a request carry its code as their control id.
enum RequestCode : uint32_t {
    REQ_TRANSMIT = 1008,          // TX_PARAMS_T, data buffer apart
    REQ_PURGE_PACKET = 1024,      // uint8_t destination
    REQ_READ_EE_WORD = 1027,      // uint16_t byte address
    REQ_WRITE_EE_WORD = 1028,     // EE_WRITE_PARAMS_T
    REQ_ERASE_EE_PAGE = 1029,     // uint16_t byte address
    REQ_ERASE_EE_ALL = 1030,      // no record
    REQ_PROGRAM_CONFIG = 1048,    // PROTOCOL_CONFIG_T copy
    REQ_READ_DUTY_CYCLE = 1069,   // no record
    REQ_LINK_TEST_PACKET = 1071,  // LinkTestRequest (link_test.h)
};

// The board's EEPROM: its size, and the aligned page that dd_erase_ee_page
// clears whole whatever byte address it is given.
inline constexpr uint32_t kEepromBytes = 32 * 1024;
inline constexpr uint32_t kEepromPageBytes = 64;

// The worker runs every this many scheduler ticks of this many ms.
inline constexpr int16_t kWorkerPeriodTicks = 10;
inline constexpr int kSchedulerTickMs = 10;
// What the worker returns after a request at the fast cadence: a negative
// count runs it again on the scheduler's next pass, without a wait.
inline constexpr int16_t kWorkerAgainTicks = -1;

// Records are allocated with new (the data buffer with new[]) by the poster
// and deleted by the worker once the request was performed.
struct TX_PARAMS_T {
    uint8_t destination = 0;
    int32_t acknowledged = 0;
    uint8_t length = 0;       // 0..250
    uint8_t *data = nullptr;  // exactly length bytes, new[]
};

struct EE_WRITE_PARAMS_T {
    uint16_t address = 0;
    uint32_t value = 0;
};

// The remote operations the worker performs, replaceable so that tests can
// give results a board would not (remcall_operations() is the real set).
struct RemoteOps {
    MAC_TX_RETURN_CODE_E (*mac_tx_packet)(uint8_t, int, uint8_t, const uint8_t *);
    int (*mac_purge_packet)(uint8_t);
    uint32_t (*dd_read_ee_word)(uint16_t);
    void (*dd_write_ee_word)(uint16_t, uint32_t);
    void (*dd_erase_ee_page)(uint16_t);
    void (*dd_erase_ee_all)();
    uint16_t (*phy_read_duty_cycle)();
    // Nonzero when the latest call above was carried out by the board; null
    // for a set whose calls never fail.
    int (*last_call_ok)();

    // The latest call was not carried out: its result is the call's fallback,
    // not the board's answer.
    bool last_call_failed() const { return last_call_ok && !last_call_ok(); }
};

const RemoteOps &remcall_operations();

// Performs one request: logs the call, makes it, logs the result and frees
// the record. Blocks for the remote calls. An unknown code does nothing.
void perform_request(const RemoteOps &ops, uint32_t code, void *record);

// The text "<< " logs for a transmit result.
using trxlinktest::tx_result_text;

// The scheduler task: takes the calling thread's oldest message in
// 0x400..0x402 and performs it when it is a REQUEST_MSG. Returns 10 (ticks)
// when there was none; after one, worker_ticks_after_request(). Scheduler
// thread only.
int16_t request_worker_task() noexcept;

// At the fixed cadence the worker keeps its period of 10 ticks after a
// request; at the fast cadence it takes the next one at once
// (kWorkerAgainTicks).
int16_t worker_ticks_after_request();

// Tells the worker that a request was posted: at the fast cadence it wakes
// and takes it at once; at the fixed cadence it keeps its period and this
// does nothing. Any thread; never waits.
void wake_request_worker();

}  // namespace airbench
