/*
 * Turns events into capture records and back, and gives the text forms of kinds, directions, times
 * and totals. A record is a header with the payload behind it up to the record's end, so the
 * payload's length is not stored. Time stamp and interface are not in it either: encode_record
 * leaves them out, and a decoded event keeps its defaults for them. An unknown kind passes through
 * as its raw number.
 */
#include <trxcapture/capture.h>

#include <cstdio>
#include <ctime>

namespace trxcapture {

Direction direction_of(uint8_t kind)
{
    switch (kind) {
    case kReceived: return Direction::kReceived;
    case kTransmitFailed:
    case kTransmitSucceeded: return Direction::kTransmitted;
    default: return Direction::kUnknown;
    }
}

const char *kind_name(uint8_t kind)
{
    switch (kind) {
    case kTransmitFailed: return "transmit failed";
    case kTransmitSucceeded: return "transmit succeeded";
    case kReceived: return "received";
    default: return "unknown";
    }
}

const char *direction_name(Direction direction)
{
    switch (direction) {
    case Direction::kReceived: return "rx";
    case Direction::kTransmitted: return "tx";
    default: return "unknown";
    }
}

void Summary::count(const Event &event)
{
    ++events;
    // Kinds 1 to 3 have a slot each; 0 and anything above 3 share slot 0, so a kind of 200 cannot
    // index past them.
    ++by_kind[event.kind >= 1 && event.kind <= 3 ? event.kind : 0];
}

std::string Summary::text() const
{
    std::string s = std::to_string(events) + (events == 1 ? " event" : " events") + " (" +
                    std::to_string(by_kind[kReceived]) + " received, " +
                    std::to_string(by_kind[kTransmitSucceeded]) + " transmit succeeded, " +
                    std::to_string(by_kind[kTransmitFailed]) + " transmit failed, " +
                    std::to_string(by_kind[0]) + " of another kind); " +
                    std::to_string(lost_in_capture) + " lost in the capture; ";
    // Unset is kept apart from 0: a link without a count must not read as one that dropped
    // nothing.
    if (dropped_by_link)
        s += std::to_string(*dropped_by_link) + " dropped or malformed in the link";
    else
        s += "dropped or malformed in the link: not counted by this link";
    return s;
}

std::vector<uint8_t> encode_record(const Event &event)
{
    std::vector<uint8_t> r;
    r.reserve(kHeaderLength + event.payload.size());
    r.push_back(kHeaderVersion);
    r.push_back(uint8_t(kHeaderLength));
    r.push_back(event.kind);
    r.push_back(uint8_t(direction_of(event.kind)));
    r.push_back(event.peer);
    r.push_back(uint8_t(event.rssi_dbm));
    r.push_back(0);
    r.push_back(0);
    r.insert(r.end(), event.payload.begin(), event.payload.end());
    return r;
}

std::optional<Event> decode_record(std::span<const uint8_t> record)
{
    if (record.size() < kHeaderLength || record[0] != kHeaderVersion)
        return std::nullopt;
    const std::size_t header = record[1];
    // The stated length says where the payload starts, so it must lie within the record. Equal to
    // the record's size, it leaves an empty payload.
    if (header < kHeaderLength || header > record.size())
        return std::nullopt;
    Event e;
    e.kind = record[2];
    e.peer = record[4];
    e.rssi_dbm = int8_t(record[5]);
    e.payload.assign(record.begin() + std::ptrdiff_t(header), record.end());
    return e;
}

std::string iso8601_utc(uint64_t time_ns)
{
    const std::time_t seconds = std::time_t(time_ns / 1000000000u);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buf[64];
    // tm counts years from 1900 and months from 0. %09u keeps leading zeros: 5 ns prints as
    // .000000005.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  unsigned(time_ns % 1000000000u));
    return buf;
}

}  // namespace trxcapture
