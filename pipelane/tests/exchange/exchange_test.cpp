// The link's bookkeeping without a link: each row plays calls, writes,
// answers and the passing of time on one exchange and checks which call
// ends up with which answer or error. No thread and no board: time is
// handed in, and the data endpoint is a script of transfers.

#include "exchange.h"

#include <pipelane/pipelane.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace pipelane;

namespace {

// The details of code 5 that say which transfer failed.
constexpr int kSending = 0;
constexpr int kReturnValue = 1;

enum class Op {
    kPost,  // call (a letter) enters PlUsbSend
    kTake,  // the polling thread takes the queued request: call, or '-' for none
    // The write of the request taken last: went out whole, never reached the
    // board, timed out, or is still out and given up on (WriteEnd).
    kWritten,
    kFailed,
    kTimedOut,
    kGivenUp,
    kLateWrite,    // the write given up on ended: value 1 delivered, 0 not
    kAnswer,       // a return value came: value
    kLostAnswer,   // a return value came but could not be read
    kReadOff,      // a return value was read off at open or while out of step
    kEnd,          // call leaves PlUsbSend without its answer
    kStalled,      // the board is seen stopped (value 1) or going on (0)
    kAdvance,      // value seconds pass
    kFailWaiting,  // the link could not read what may hold the answer
    kReady,        // expect: call holds the answer value (value -1: no answer)
    kError,        // expect: a recorded link error, code 5 with detail value (-1: none)
};

struct Step {
    Op op;
    char call = 0;
    int value = 0;
};

using Steps = std::vector<Step>;

Step post(char c) { return {Op::kPost, c}; }
Step take(char c) { return {Op::kTake, c}; }
Step written() { return {Op::kWritten}; }
Step failed() { return {Op::kFailed}; }
Step timed_out() { return {Op::kTimedOut}; }
Step given_up() { return {Op::kGivenUp}; }
Step late_write(bool delivered) { return {Op::kLateWrite, 0, delivered ? 1 : 0}; }
Step answer(int v) { return {Op::kAnswer, 0, v}; }
Step lost_answer() { return {Op::kLostAnswer}; }
Step read_off() { return {Op::kReadOff}; }
Step end(char c) { return {Op::kEnd, c}; }
Step stalled(bool yes) { return {Op::kStalled, 0, yes ? 1 : 0}; }
Step advance(int s) { return {Op::kAdvance, 0, s}; }
Step fail_waiting() { return {Op::kFailWaiting}; }
Step ready(char c, int v) { return {Op::kReady, c, v}; }
Step none(char c) { return {Op::kReady, c, -1}; }
Step error(int detail) { return {Op::kError, 0, detail}; }

Steps operator+(Steps a, const Steps &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// c's request has gone out.
Steps sent(char c) { return {post(c), take(c), written()}; }
// ... and its call ended without the answer: the answer is owed.
Steps owed(char c) { return sent(c) + Steps{end(c)}; }
// b's request goes out; the first answer is b's.
const Steps kBTakesFirst = sent('b') + Steps{answer(0x22), ready('b', 0x22)};
// b's request goes out; the first answer is an owed one, the second b's.
const Steps kBTakesSecond =
    sent('b') + Steps{answer(0x11), none('b'), answer(0x22), ready('b', 0x22)};

struct Row {
    const char *name;
    Steps steps;
};

const std::vector<Row> kRows = {
    {"a call gets the answer to its request", sent('a') + Steps{answer(0x11), ready('a', 0x11)}},
    {"a request withdrawn before it was taken is never written and owes nothing",
     Steps{post('a'), end('a'), take('-')} + kBTakesFirst},
    {"the answer of an ended call goes to it, not to the next call", owed('a') + kBTakesSecond},
    {"a request written after its call ended is owed",
     Steps{post('a'), take('a'), end('a'), written()} + kBTakesSecond},
    {"an answer held while an owed one is out is the waiting call's once that one expires",
     owed('a') + sent('b') +
         Steps{answer(0x22), none('b'), advance(5), none('b'), advance(6), ready('b', 0x22)}},
    {"owed answers do not expire while a transfer is given up on, and start anew after",
     owed('a') + sent('b') +
         Steps{answer(0x22), stalled(true), advance(30), none('b'), stalled(false), advance(9),
               none('b'), advance(2), ready('b', 0x22)}},
    {"the answer of a write given up on does not expire until that write ends",
     Steps{post('a'), take('a'), given_up(), error(kSending), end('a'), advance(60)} + sent('b') +
         Steps{answer(0x22), advance(60), none('b'), late_write(false), advance(0),
               ready('b', 0x22)}},
    {"a write given up on that is delivered later makes its answer owed from then",
     Steps{post('a'), take('a'), given_up(), end('a'), advance(60), late_write(true)} +
         kBTakesSecond},
    {"a write that timed out may have reached the board: its answer is owed",
     Steps{post('a'), take('a'), timed_out(), error(kSending), end('a')} + kBTakesSecond},
    {"a write that failed owes nothing",
     Steps{post('a'), take('a'), failed(), error(kSending), end('a')} + kBTakesFirst},
    {"an answer nobody waits for is dropped", Steps{answer(0x11)} + kBTakesFirst},
    {"an answer read off settles the oldest owed one",
     owed('a') + Steps{read_off()} + kBTakesFirst},
    {"an answer that could not be read fails the call, and no later one is taken for it",
     sent('a') + Steps{lost_answer(), none('a'), error(kReturnValue), answer(0x11), none('a')}},
    {"a held answer that could not be read is nobody's once the owed one expires",
     owed('a') + sent('b') + Steps{lost_answer(), advance(11), none('b')}},
    {"a held answer is the oldest owed one's when the waiting call ends",
     owed('a') + sent('b') + Steps{answer(0x11), end('b')} + sent('c') +
         Steps{answer(0x22), none('c'), answer(0x33), ready('c', 0x33)}},
    {"what the link could not read fails a call whose request went out",
     sent('a') + Steps{fail_waiting(), error(kReturnValue)}},
    {"what the link could not read leaves a call alone whose request did not go out",
     Steps{post('a'), fail_waiting(), error(-1)}},
};

void play(const Row &row)
{
    Exchange x;
    Clock::time_point now{};
    std::map<char, uint64_t> ids;
    uint64_t taken = 0;
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Step &st = row.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (st.op) {
        case Op::kPost: {
            const uint8_t request[] = {uint8_t(st.call)};
            ids[st.call] = post_request(x, request, 1);
            break;
        }
        case Op::kTake: {
            std::array<uint8_t, 1 + PL_WIRE_MAX_REQUEST> message{};
            uint32_t length = 0;
            taken = take_request(x, message.data(), &length);
            if (st.call == '-') {
                EXPECT_EQ(taken, 0u);
            } else {
                EXPECT_EQ(taken, ids[st.call]);
                EXPECT_EQ(length, 2u);
                EXPECT_EQ(message[0], 1);
                EXPECT_EQ(message[1], uint8_t(st.call));
            }
            break;
        }
        case Op::kWritten: write_ended(x, taken, WriteEnd::kWritten, now); break;
        case Op::kFailed: write_ended(x, taken, WriteEnd::kFailed, now); break;
        case Op::kTimedOut: write_ended(x, taken, WriteEnd::kTimedOut, now); break;
        case Op::kGivenUp: write_ended(x, taken, WriteEnd::kGivenUp, now); break;
        case Op::kLateWrite: settle_late_write(x, st.value != 0, now); break;
        case Op::kAnswer: {
            const uint8_t value[] = {2, 0, uint8_t(st.value)};
            answer_came(x, value, sizeof value, false, now);
            break;
        }
        case Op::kLostAnswer: answer_came(x, nullptr, 0, true, now); break;
        case Op::kReadOff: answer_read_off(x, now); break;
        case Op::kEnd: end_call(x, ids[st.call]); break;
        case Op::kStalled: board_seen(x, st.value != 0, now); break;
        case Op::kAdvance:
            now += std::chrono::seconds(st.value);
            // As the waiting caller does at each of its steps.
            resolve(x, now);
            break;
        case Op::kFailWaiting: fail_waiting_answer(x); break;
        case Op::kReady:
            if (st.value < 0) {
                EXPECT_NE(x.ready, ids[st.call]) << "call " << st.call << " has an answer";
            } else {
                ASSERT_EQ(x.ready, ids[st.call]) << "call " << st.call << " has no answer";
                uint8_t reply[4] = {};
                uint16_t capacity = sizeof reply;
                copy_reply(x, reply, &capacity);
                EXPECT_EQ(capacity, 1);
                EXPECT_EQ(reply[0], st.value);
            }
            break;
        case Op::kError: {
            const uint64_t err = take_link_error(x);
            if (st.value < 0) {
                EXPECT_EQ(err, 0u);
            } else {
                EXPECT_EQ(code_of(err), uint32_t(PL_USB_TRANSFER_TIMEOUT));
                EXPECT_EQ(detail_of(err), uint32_t(st.value));
                EXPECT_EQ(take_link_error(x), 0u) << "handed out twice";
            }
            break;
        }
        }
    }
}

TEST(Exchange, AnswersGoToTheCallsTheyAnswer)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        play(row);
    }
}

// ---- the data of the notices ----

struct Transfer {
    bool ok;
    std::vector<uint8_t> bytes;  // what came, also when it failed
};

struct Read {
    DataItem item;
    uint32_t capacity;
    bool whole;
    std::vector<uint8_t> kept;
    size_t owed_after;
};

struct DataRow {
    const char *name;
    uint32_t packet_size;
    std::vector<Transfer> script;
    std::vector<Read> reads;
};

DataItem message_item() { return DataItem{}; }
DataItem packet_item(uint32_t ask)
{
    DataItem item;
    item.packet = true;
    item.ask = ask;
    return item;
}

const std::vector<DataRow> kDataRows = {
    {"a message in one packet",
     8,
     {{true, {3, 0, 7, 8}}},
     {{message_item(), 64, true, {3, 0, 7, 8}, 0}}},
    {"a message over packets",
     4,
     {{true, {5, 1, 2, 3}}, {true, {4, 5}}},
     {{message_item(), 64, true, {5, 1, 2, 3, 4, 5}, 0}}},
    {"a message cut to the room, read whole all the same",
     4,
     {{true, {5, 1, 2, 3}}, {true, {4, 5}}, {true, {1, 9}}},
     {{message_item(), 3, true, {5, 1, 2}, 0}, {message_item(), 64, true, {1, 9}, 0}}},
    {"the rest of a message broken off is read off before the next notice's data",
     4,
     {{true, {5, 1, 2, 3}}, {false, {}}, {true, {4, 5}}, {true, {1, 9}}},
     {{message_item(), 64, false, {5, 1, 2, 3}, 1}, {message_item(), 64, true, {1, 9}, 0}}},
    {"bytes a failing transfer still moved count",
     4,
     {{true, {5, 1, 2, 3}}, {false, {4, 5}}, {true, {1, 9}}},
     {{message_item(), 64, true, {5, 1, 2, 3, 4, 5}, 0}, {message_item(), 64, true, {1, 9}, 0}}},
    {"a notice whose data does not come is owed behind the older ones, in order",
     4,
     {{false, {}}, {false, {}}, {true, {1, 0xA}}, {true, {1, 0xB}}, {true, {1, 0xC}}},
     {{message_item(), 64, false, {}, 1},
      {message_item(), 64, false, {}, 2},
      {message_item(), 64, true, {1, 0xC}, 0}}},
    {"an error report is one packet of the size asked for",
     8,
     {{true, {0x42}}, {true, {2, 0, 1}}},
     {{packet_item(1), 64, true, {0x42}, 0}, {message_item(), 64, true, {2, 0, 1}, 0}}},
    {"an empty transfer is no data: the data after it is the notice's",
     4,
     {{true, {}}, {true, {1, 0xA}}, {true, {1, 0xB}}},
     {{message_item(), 64, false, {}, 1}, {message_item(), 64, true, {1, 0xB}, 0}}},
};

TEST(Exchange, EachNoticeGetsItsOwnData)
{
    for (const DataRow &row : kDataRows) {
        SCOPED_TRACE(row.name);
        std::deque<DataItem> owed;
        std::vector<uint8_t> packet(row.packet_size);
        size_t next = 0;
        const DataRead read = [&](uint8_t *into, uint32_t *n) {
            EXPECT_LE(*n, row.packet_size);
            if (next >= row.script.size()) {
                ADD_FAILURE() << "read past the script";
                *n = 0;
                return false;
            }
            const Transfer &t = row.script[next++];
            EXPECT_LE(t.bytes.size(), *n) << "transfer " << next - 1 << " asked for less";
            *n = uint32_t(t.bytes.size());
            std::copy(t.bytes.begin(), t.bytes.end(), into);
            return t.ok;
        };
        for (size_t i = 0; i < row.reads.size(); ++i) {
            SCOPED_TRACE("read " + std::to_string(i));
            const Read &r = row.reads[i];
            std::vector<uint8_t> dest(r.capacity);
            uint32_t kept = 0;
            EXPECT_EQ(read_data(owed, packet, read, r.item, dest.data(), r.capacity, &kept),
                      r.whole);
            dest.resize(kept);
            EXPECT_EQ(dest, r.kept);
            EXPECT_EQ(owed.size(), r.owed_after);
        }
        EXPECT_EQ(next, row.script.size()) << "script not read whole";
    }
}

}  // namespace
