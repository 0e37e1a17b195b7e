#pragma once

// Which answer belongs to which call, and which data to which notice: the
// link's bookkeeping as pure state. No thread, no clock, no transfer: the
// caller passes the time and, for data, a function that does one read. The
// link keeps one Exchange under its lock (link_state.h) and calls these functions
// with the lock held; the data items belong to the polling thread alone.
//
// Answers. Each request is numbered. The polling thread transmits a copy, so
// the request buffer is the caller's again as soon as the thread has taken
// it, and a return value goes only to the call whose request it answers. A
// call that ends without its return value leaves its request withdrawn
// (never transmitted later) or, when it already went out, owed. The board
// answers requests in order, each within kAnswerLimit, so the next answers
// belong to the owed requests first and are read off and dropped. Since a
// board may also drop a request, an answer that comes while owed ones are
// out and the waiting call's request has gone too is held: another answer
// after it proves it an owed one, and the owed ones running out of time prove
// it the waiting call's. Owed answers do not run out of time while the board
// has stopped (a transfer given up on), nor while the write of their request
// is still out.
//
// Data. The data of each notice is read in the order of the notices: what a
// failed or given-up read did not take stays owed and is read off before the
// next notice's data, so that each notice gets its own.

#include <pipelane/wire.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>

namespace pipelane {

using Clock = std::chrono::steady_clock;

// The board answers every request within this time.
inline constexpr auto kAnswerLimit = std::chrono::seconds(10);
// Answers owed to ended calls that are remembered at most.
inline constexpr size_t kMaxOwed = 16;

// An error code and its detail packed into one word, so that both change
// together.
constexpr uint64_t pack(uint32_t code, uint32_t detail) { return (uint64_t(code) << 32) | detail; }
constexpr uint32_t code_of(uint64_t packed) { return uint32_t(packed >> 32); }
constexpr uint32_t detail_of(uint64_t packed) { return uint32_t(packed); }

// A request whose call ended without its answer. One whose write was given
// up on may still reach the board whenever the board goes on: until that
// write is seen to end, it is not known to have been delivered, and its
// answer cannot run out of time.
struct Owed {
    Clock::time_point sent_at;
    bool delivered = true;
};

// What the caller of PlUsbSend and the polling thread share. Request ids
// count from 1; 0 means none.
struct Exchange {
    uint64_t next_id = 0;
    uint64_t waiting = 0;  // the call inside PlUsbSend
    uint64_t queued = 0;   // in request_buffer, not yet taken by the thread
    uint64_t sent = 0;     // transmitted for the waiting call, no notice yet
    Clock::time_point sent_at{};
    // Requests whose calls ended before their return-value notice came,
    // oldest first.
    std::deque<Owed> owed;
    uint64_t ready = 0;  // the call whose return value is in reply_buffer
    // An answer in reply_buffer whose owner is not known yet (see above);
    // held_lost when its message could not be read.
    bool held = false;
    bool held_lost = false;
    // A transfer was given up on: the board has stopped, and answers nothing
    // until it goes on (board_seen).
    bool board_stalled = false;
    uint64_t link_error = 0;  // code and detail; 0 = none
    std::array<uint8_t, 1 + PL_WIRE_MAX_REQUEST> request_buffer{};
    uint32_t request_length = 0;
    std::array<uint8_t, 256> reply_buffer{};
    uint32_t reply_length = 0;
};

// ---- the caller's side ----

// Queues a request of length bytes (at most PL_WIRE_MAX_REQUEST) for the
// call that now waits; its id.
uint64_t post_request(Exchange &x, const uint8_t *request, uint16_t length);
// The call with this id leaves PlUsbSend: a request not yet taken is
// withdrawn, one transmitted without its answer becomes owed.
void end_call(Exchange &x, uint64_t id);
// A recorded link error (packed), cleared so that it is handed out once; 0
// when there is none.
uint64_t take_link_error(Exchange &x);
// Copies the return value of the ready call as the caller asked: at most
// *reply_capacity bytes; *reply_capacity then holds the length of the value
// unless it was cut.
void copy_reply(const Exchange &x, uint8_t *reply, uint16_t *reply_capacity);

// ---- the polling thread's side ----

// Takes the queued request into message (room for 1 + PL_WIRE_MAX_REQUEST
// bytes); its id and *length, or 0 when none is queued.
uint64_t take_request(Exchange &x, uint8_t *message, uint32_t *length);

enum class WriteEnd {
    kWritten,   // the whole request went out
    kFailed,    // it never reached the board
    kTimedOut,  // it may have reached the board, which then answers it
    kGivenUp,   // its write is still out and may reach the board whenever it goes on
};
// How the write of the request taken as id ended, at now. A write that did
// not go out whole fails the call still waiting for it (code 5, sending).
void write_ended(Exchange &x, uint64_t id, WriteEnd end, Clock::time_point now);
// The write given up on last has ended: delivered after all (its answer is
// owed from now on) or not (no answer will come).
void settle_late_write(Exchange &x, bool delivered, Clock::time_point now);

// The board was seen stopped (a transfer given up on) or going on. While it
// is stopped no answer runs out of time; once it goes on, each gets its time
// anew from now.
void board_seen(Exchange &x, bool stalled, Clock::time_point now);

// One return value came from the board: value (length bytes) when whole,
// otherwise lost (it came but could not be read, which is also a link error,
// code 5). It answers the oldest request still out.
void answer_came(Exchange &x, const uint8_t *value, uint32_t length, bool lost,
                 Clock::time_point now);
// A return value was read off without being taken (reading off what the
// board holds): it settles the oldest answer still out.
void answer_read_off(Exchange &x, Clock::time_point now);
// Drops the owed answers the board can no longer be expected to send; a
// held answer that no owed one is left to claim is the waiting call's.
void resolve(Exchange &x, Clock::time_point now);

// The waiting call's request went out and its answer may be among what the
// link could not read: the call fails (code 5, return value). False when
// there is no such call or an error is already recorded.
bool fail_waiting_answer(Exchange &x);
// True when the waiting call's request has gone out without its answer.
bool waiting_call_sent(const Exchange &x);

// ---- the data of the notices ----

// What the data endpoint carries for one notice: a data message [L, L bytes]
// (types 1 to 3), or one packet of ask bytes (an I2C error report), and how
// far it has been read.
struct DataItem {
    bool packet = false;
    uint32_t ask = 0;
    uint32_t total = 0;  // L + 1, known once the first packet came
    uint32_t arrived = 0;
};

// One transfer on the data endpoint into packet: *n asks for at most so many
// bytes and then holds how many came (also when it failed). False when the
// transfer failed or was given up on.
using DataRead = std::function<bool(uint8_t *packet, uint32_t *n)>;

// Reads the data of the notice just taken (item), after what earlier notices
// still owe (owed, oldest first), keeping what fits into dest (capacity
// bytes) in *kept. A message is read in packets of packet's size until its
// L + 1 bytes have arrived; bytes a failing transfer still moved count. False
// when it could not be read whole: what was not read stays owed, to be read
// off before the next notice's data.
bool read_data(std::deque<DataItem> &owed, std::span<uint8_t> packet, const DataRead &read,
               DataItem item, uint8_t *dest, uint32_t capacity, uint32_t *kept);

}  // namespace pipelane
