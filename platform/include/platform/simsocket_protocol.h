#pragma once

// The protocol between the device layer's socket driver and a boardsim
// process: the driver's I/O controls carried over a Unix-domain stream socket
// in the per-user runtime directory (platform::runtime_dir()).
//
// Every message is a frame: a 4-byte big-endian length n (1..kMaxFrame), then
// n bytes: a type byte and its fields, multi-byte fields big-endian.
//   Hello    (server to client, first message):  magic "TRXB", u16 version
//   Submit   (client to server):  u32 id, u32 code, u32 output capacity, input
//   SubmitTimed (client to server, servers of version 2 on): u32 id, u32 code,
//            u32 output capacity, u32 time-out in ms, input
//   Complete (server to client):  u32 id, i32 status (errno value), output
// The server completes each submitted id exactly once, possibly much later (an
// IN transfer with nothing to deliver; one submitted with a time-out ends with
// ETIMEDOUT when nothing came by then). Closing the socket cancels what is
// pending. A client takes a server of any version from 1 to kVersion, and
// sends SubmitTimed only to one of version 2 or later. A peer that breaks a
// rule (bad length, bad type, short fields, duplicate id) is disconnected.
// Both ends accept only a peer of their own uid.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::simsock {

inline constexpr const char *kPathPrefix = "simsock:";  // device paths
inline constexpr const char *kSocketPrefix = "board-";  // socket file names
inline constexpr const char *kSocketSuffix = ".sock";
inline constexpr uint16_t kVersion = 2;
// The first version whose server takes SubmitTimed.
inline constexpr uint16_t kTimedSubmitVersion = 2;

// Large enough for any transfer record of the board's endpoints.
inline constexpr size_t kMaxPayload = 65536;
inline constexpr uint32_t kMaxFrame = 1 + 16 + kMaxPayload;

enum MessageType : uint8_t { kHello = 1, kSubmit = 2, kComplete = 3, kSubmitTimed = 4 };

struct Message {
    MessageType type = kHello;
    uint16_t version = 0;        // Hello
    uint32_t id = 0;             // Submit, Complete
    uint32_t code = 0;           // Submit
    uint32_t out_capacity = 0;   // Submit
    uint32_t timeout_ms = 0;     // SubmitTimed; 0 for Submit
    int32_t status = 0;          // Complete
    std::vector<uint8_t> bytes;  // Submit: input; Complete: output
};

namespace wire {

inline void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline uint32_t get_u32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline std::vector<uint8_t> frame(std::vector<uint8_t> body)
{
    std::vector<uint8_t> out;
    out.reserve(4 + body.size());
    put_u32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace wire

inline std::vector<uint8_t> encode_hello()
{
    return wire::frame({kHello, 'T', 'R', 'X', 'B', uint8_t(kVersion >> 8), uint8_t(kVersion)});
}

// Input longer than kMaxPayload is the caller's error; check first. A
// time-out other than 0 makes it a SubmitTimed.
inline std::vector<uint8_t> encode_submit(uint32_t id, uint32_t code, uint32_t out_capacity,
                                          std::span<const uint8_t> input, uint32_t timeout_ms = 0)
{
    std::vector<uint8_t> body{timeout_ms ? kSubmitTimed : kSubmit};
    wire::put_u32(body, id);
    wire::put_u32(body, code);
    wire::put_u32(body, out_capacity);
    if (timeout_ms)
        wire::put_u32(body, timeout_ms);
    body.insert(body.end(), input.begin(), input.end());
    return wire::frame(std::move(body));
}

inline std::vector<uint8_t> encode_complete(uint32_t id, int32_t status,
                                            std::span<const uint8_t> output)
{
    std::vector<uint8_t> body{kComplete};
    wire::put_u32(body, id);
    wire::put_u32(body, uint32_t(status));
    body.insert(body.end(), output.begin(), output.end());
    return wire::frame(std::move(body));
}

// Cuts frames out of the bytes read from a socket. Not thread-safe.
class FrameReader {
public:
    enum Result { kNeedMore, kGotMessage, kBadFrame };

    void feed(const uint8_t *data, size_t len) { buffer_.insert(buffer_.end(), data, data + len); }

    // The next whole message, if one has arrived. kBadFrame is final: the
    // stream cannot be trusted after it.
    Result next(Message *out)
    {
        if (bad_)
            return kBadFrame;
        const size_t avail = buffer_.size() - pos_;
        if (avail < 4)
            return kNeedMore;
        const uint32_t n = wire::get_u32(buffer_.data() + pos_);
        if (n == 0 || n > kMaxFrame)
            return fail();
        if (avail - 4 < n)
            return kNeedMore;
        const uint8_t *p = buffer_.data() + pos_ + 4;
        const uint8_t *end = p + n;
        Message m;
        switch (p[0]) {
        case kHello:
            if (n != 7 || p[1] != 'T' || p[2] != 'R' || p[3] != 'X' || p[4] != 'B')
                return fail();
            m.type = kHello;
            m.version = uint16_t(p[5] << 8 | p[6]);
            break;
        case kSubmit:
        case kSubmitTimed: {
            // Both kinds are taken as Submit, the second with its time-out.
            const uint32_t fields = p[0] == kSubmitTimed ? 17 : 13;
            if (n < fields || n - fields > kMaxPayload)
                return fail();
            m.type = kSubmit;
            m.id = wire::get_u32(p + 1);
            m.code = wire::get_u32(p + 5);
            m.out_capacity = wire::get_u32(p + 9);
            if (m.out_capacity > kMaxPayload)
                return fail();
            if (p[0] == kSubmitTimed)
                m.timeout_ms = wire::get_u32(p + 13);
            m.bytes.assign(p + fields, end);
            break;
        }
        case kComplete:
            if (n < 9 || n - 9 > kMaxPayload)
                return fail();
            m.type = kComplete;
            m.id = wire::get_u32(p + 1);
            m.status = int32_t(wire::get_u32(p + 5));
            m.bytes.assign(p + 9, end);
            break;
        default: return fail();
        }
        pos_ += 4 + n;
        if (pos_ == buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
        } else if (pos_ > 65536) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + long(pos_));
            pos_ = 0;
        }
        *out = std::move(m);
        return kGotMessage;
    }

    // Bytes received and not yet taken as messages.
    size_t buffered() const { return buffer_.size() - pos_; }

private:
    Result fail()
    {
        bad_ = true;
        return kBadFrame;
    }
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    bool bad_ = false;
};

// True for a socket file name the server would create ("board-<id>.sock").
inline bool is_socket_name(const std::string &name)
{
    const std::string prefix = kSocketPrefix;
    const std::string suffix = kSocketSuffix;
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '_'))
            return false;
    }
    return true;
}

}  // namespace platform::simsock
