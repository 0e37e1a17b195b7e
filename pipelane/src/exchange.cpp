/*
 * Matches return values with calls and data messages with notices. A call posts a request, the
 * polling thread takes a copy, reports how the write ended and passes in the answers; end_call
 * turns a request that is still unanswered into an owed entry. settle_answer gives an answer to
 * the waiting call, drops it, or holds it until a later answer or resolve shows whose it is.
 * read_data keeps unfinished items in a similar queue and reads them off first.
 */
#include "exchange.h"

#include "error_texts.h"

#include <pipelane/pipelane.h>

#include <algorithm>
#include <cstring>

namespace pipelane {

namespace {

void owe(Exchange &x, Clock::time_point sent_at, bool delivered = true)
{
    // The queue is oldest first, so at the limit the entry that has waited longest makes room.
    if (x.owed.size() >= kMaxOwed)
        x.owed.pop_front();
    x.owed.push_back({sent_at, delivered});
}

// The waiting call's request has its answer in value (lost: it came but
// could not be read).
void assign(Exchange &x, const uint8_t *value, uint32_t length, bool lost)
{
    if (!lost) {
        // A whole message is at most 255 + 1 bytes, which is exactly the size of reply_buffer;
        // length is not checked here.
        std::memcpy(x.reply_buffer.data(), value, length);
        x.reply_length = length;
        x.ready = x.waiting;
    }
    // Cleared for a lost answer too: the board has answered, so end_call must not add an owed
    // entry for this request.
    x.sent = 0;
}

void settle_answer(Exchange &x, const uint8_t *value, uint32_t length, bool lost,
                   Clock::time_point now)
{
    // Expired entries go first, or one of them would claim the answer that has just come.
    resolve(x, now);
    if (!waiting_call_sent(x)) {
        // Nobody waits for it: an ended call's answer, or none at all.
        if (!x.owed.empty())
            x.owed.pop_front();
        return;
    }
    // With A owed and B waiting, the first answer is held; the second proves the first was A's,
    // removes A and goes to B. With two owed, the second answer is held in turn and the third goes
    // to B.
    if (x.held) {
        x.owed.pop_front();  // the held one answered an ended call
        x.held = false;
    }
    if (x.owed.empty()) {
        assign(x, value, length, lost);
        return;
    }
    x.held = true;
    x.held_lost = lost;
    if (!lost) {
        std::memcpy(x.reply_buffer.data(), value, length);
        x.reply_length = length;
    }
}

// Reads the data item on from where it stands, keeping what fits into dest
// behind *kept. False when a read failed before the item was whole.
bool read_item(DataItem &item, std::span<uint8_t> packet, const DataRead &read, uint8_t *dest,
               uint32_t capacity, uint32_t *kept)
{
    for (;;) {
        uint32_t n = item.packet ? item.ask : uint32_t(packet.size());
        const bool ok = read(packet.data(), &n);
        // Bytes are counted before ok is looked at, so an item whose last bytes came with a failed
        // transfer still counts as whole.
        if (n > 0) {
            if (!item.packet && item.arrived == 0)
                item.total = uint32_t(packet[0]) + 1;
            // For L = 100 the total is 101: a first packet of 64 leaves 37, and anything beyond
            // those in the second is ignored.
            const uint32_t useful = item.packet ? n : std::min(n, item.total - item.arrived);
            // Bytes that do not fit are still counted as arrived, so a small or zero capacity
            // discards them without losing the place in the stream.
            const uint32_t take = std::min(useful, capacity - *kept);
            if (take)
                std::memcpy(dest + *kept, packet.data(), take);
            *kept += take;
            item.arrived += useful;
            if (item.packet || item.arrived >= item.total)
                return true;
        }
        // A successful read of zero bytes also ends the attempt, as it makes no progress and the
        // loop might otherwise never finish.
        if (!ok || n == 0)
            return false;
    }
}

}  // namespace

uint64_t post_request(Exchange &x, const uint8_t *request, uint16_t length)
{
    const uint64_t id = ++x.next_id;
    x.waiting = id;
    x.request_buffer[0] = uint8_t(length);
    if (length)
        std::memcpy(x.request_buffer.data() + 1, request, length);
    x.request_length = uint32_t(length) + 1;
    x.queued = id;
    // Clears the mark of an earlier reply, so the new call cannot take an old value for its own.
    x.ready = 0;
    return id;
}

void end_call(Exchange &x, uint64_t id)
{
    if (x.queued == id)
        x.queued = 0;
    // This comes before the call's own request is added, so the entry removed is an older one:
    // with A owed and B ending, A goes and B takes its place.
    if (x.held) {
        // It answered the oldest of the requests now all ended.
        x.held = false;
        if (!x.owed.empty())
            x.owed.pop_front();
    }
    if (x.sent == id) {
        owe(x, x.sent_at);
        x.sent = 0;
    }
    if (x.waiting == id)
        x.waiting = 0;
    if (x.ready == id)
        x.ready = 0;
}

uint64_t take_link_error(Exchange &x)
{
    const uint64_t err = x.link_error;
    x.link_error = 0;
    return err;
}

void copy_reply(const Exchange &x, uint8_t *reply, uint16_t *reply_capacity)
{
    // The value starts behind two leading bytes: a 4-byte message holds 2 bytes of value. With a
    // capacity of 1, one byte is copied and *reply_capacity stays 1.
    const uint32_t value_length = x.reply_length >= 2 ? x.reply_length - 2 : 0;
    const uint32_t capacity = reply && reply_capacity ? *reply_capacity : 0;
    if (capacity < value_length) {
        if (capacity)
            std::memcpy(reply, x.reply_buffer.data() + 2, capacity);
    } else {
        if (value_length)
            std::memcpy(reply, x.reply_buffer.data() + 2, value_length);
        if (reply_capacity)
            *reply_capacity = uint16_t(value_length);
    }
}

uint64_t take_request(Exchange &x, uint8_t *message, uint32_t *length)
{
    if (x.queued == 0)
        return 0;
    const uint64_t id = x.queued;
    // From here end_call can no longer withdraw the request, so the thread has to report its fate
    // through write_ended.
    x.queued = 0;
    *length = x.request_length;
    std::memcpy(message, x.request_buffer.data(), x.request_length);
    return id;
}

void write_ended(Exchange &x, uint64_t id, WriteEnd end, Clock::time_point now)
{
    if (end == WriteEnd::kWritten) {
        if (x.waiting == id) {
            x.sent = id;
            x.sent_at = now;
        } else {
            owe(x, now);  // its call ended while it went out
        }
        return;
    }
    // The error is recorded only while the call still waits, so a later call does not receive it.
    if (x.waiting == id)
        x.link_error = pack(PL_USB_TRANSFER_TIMEOUT, kContextSend);
    // A board that stopped answering may still take what was written and
    // answer it once it goes on; a write given up on may yet reach it at any
    // time. One that failed otherwise was never issued.
    if (end == WriteEnd::kTimedOut || end == WriteEnd::kGivenUp)
        owe(x, now, end == WriteEnd::kTimedOut);
}

void settle_late_write(Exchange &x, bool delivered, Clock::time_point now)
{
    const auto late =
        std::find_if(x.owed.begin(), x.owed.end(), [](const Owed &o) { return !o.delivered; });
    if (late == x.owed.end())
        return;
    // A delivered entry keeps its place, as answers come in request order, and its time starts
    // now. An undelivered one is erased, since resolve never expires it and it would block those
    // behind it.
    if (delivered)
        *late = {now, true};
    else
        x.owed.erase(late);
}

void board_seen(Exchange &x, bool stalled, Clock::time_point now)
{
    // Repeated sightings of the same state change nothing; otherwise each report of a running
    // board would restart the time limits.
    if (stalled == x.board_stalled)
        return;
    x.board_stalled = stalled;
    if (stalled)
        return;
    for (Owed &o : x.owed)
        if (o.delivered)
            o.sent_at = now;
    if (x.sent != 0)
        x.sent_at = now;
}

void answer_came(Exchange &x, const uint8_t *value, uint32_t length, bool lost,
                 Clock::time_point now)
{
    settle_answer(x, value, length, lost, now);
    if (lost)
        x.link_error = pack(PL_USB_TRANSFER_TIMEOUT, kContextReturnValue);
}

void answer_read_off(Exchange &x, Clock::time_point now)
{
    settle_answer(x, nullptr, 0, true, now);
}

void resolve(Exchange &x, Clock::time_point now)
{
    // Only the front is tested, so an undelivered entry there also keeps the later ones. An entry
    // exactly 10 seconds old still stays.
    while (!x.board_stalled && !x.owed.empty() && x.owed.front().delivered &&
           now - x.owed.front().sent_at > kAnswerLimit)
        x.owed.pop_front();
    if (x.held && x.owed.empty()) {
        x.held = false;
        // If the waiting call has gone meanwhile, the held answer is dropped.
        if (waiting_call_sent(x))
            assign(x, x.reply_buffer.data(), x.reply_length, x.held_lost);
    }
}

bool fail_waiting_answer(Exchange &x)
{
    // An error already recorded is kept, so the first cause is the one reported.
    if (!waiting_call_sent(x) || x.link_error != 0)
        return false;
    x.link_error = pack(PL_USB_TRANSFER_TIMEOUT, kContextReturnValue);
    return true;
}

bool waiting_call_sent(const Exchange &x) { return x.sent != 0 && x.sent == x.waiting; }

bool read_data(std::deque<DataItem> &owed, std::span<uint8_t> packet, const DataRead &read,
               DataItem item, uint8_t *dest, uint32_t capacity, uint32_t *kept)
{
    *kept = 0;
    while (!owed.empty()) {
        uint32_t ignored = 0;
        // The front item is advanced in place, so a failed attempt resumes where it stopped. The
        // new item then queues behind it unread, which keeps the order of the notices.
        if (!read_item(owed.front(), packet, read, nullptr, 0, &ignored)) {
            owed.push_back(item);
            return false;
        }
        owed.pop_front();
    }
    if (read_item(item, packet, read, dest, capacity, kept))
        return true;
    // The item is stored with its progress, so the next call reads off only the remainder; the
    // bytes already in dest are not delivered again.
    owed.push_back(item);
    return false;
}

}  // namespace pipelane
