#pragma once

// Captures of a board's MAC events: the record one event becomes, and the two
// file formats trxcapture writes (pcapng for packet analysers, CSV for
// spreadsheets and scripts), with a pcapng reader for replaying a capture.
//
// No window, no link, no I/O: the writers return the bytes to put out and
// the reader takes the bytes of a whole file, so the program that owns the
// output decides where they go. Every function here may be called from any
// thread; none blocks.
//
// The record of one event, in a pcapng packet block (link-layer type
// kLinkType), is a header of kHeaderLength bytes followed by the payload:
//
//   byte 0  header version, kHeaderVersion
//   byte 1  header length in bytes (8 now; a reader skips what it does not know)
//   byte 2  event kind: 1 transmit failed, 2 transmit succeeded, 3 packet received
//   byte 3  direction: 1 received from the peer, 2 transmitted to it (the
//           result of a transmission), 0 unknown (an event of another kind)
//   byte 4  peer address
//   byte 5  RSSI in dBm, signed (two's complement)
//   bytes 6-7  reserved, written 0
//   bytes 8... the event's payload

#include <pipelane/wire.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trxcapture {

// DLT_USER6: from the range kept for private use, so no dissector of
// Wireshark's own claims it.
inline constexpr uint16_t kLinkType = 153;
inline constexpr uint8_t kHeaderVersion = 1;
inline constexpr std::size_t kHeaderLength = 8;

// The record keeps the kind as the board sent it.
enum EventKind : uint8_t {
    kTransmitFailed = PL_WIRE_EVENT_TX_FAILED,
    kTransmitSucceeded = PL_WIRE_EVENT_TX_SUCCEEDED,
    kReceived = PL_WIRE_EVENT_RECEIVED,
};

enum class Direction : uint8_t { kUnknown = 0, kReceived = 1, kTransmitted = 2 };

// The direction an event of this kind is about.
Direction direction_of(uint8_t kind);
// "transmit failed", "transmit succeeded", "received", "unknown".
const char *kind_name(uint8_t kind);
// "rx", "tx", "unknown".
const char *direction_name(Direction direction);

// One MAC event as captured.
struct Event {
    uint64_t time_ns = 0;    // wall-clock time, nanoseconds since 1970 (UTC)
    uint32_t interface = 0;  // which board heard it: its index in Capture::interfaces
    uint8_t kind = 0;
    uint8_t peer = 0;
    int8_t rssi_dbm = 0;
    std::vector<uint8_t> payload;

    bool operator==(const Event &) const = default;
};

// One board a capture listens to.
struct Interface {
    std::string name;         // short, for if_name ("trx5590")
    std::string description;  // what is known of the board, for if_description
};

// What the end of a capture says. Its text holds counts only (no times), so
// that it can be compared between runs. A count the link does not offer
// stays empty, and the text says that it is not counted.
struct Summary {
    uint64_t events = 0;                      // written to the capture
    std::array<uint64_t, 4> by_kind{};        // [1..3] per kind, [0] any other kind
    uint64_t lost_in_capture = 0;             // came while the capture could not keep them
    std::optional<uint64_t> dropped_by_link;  // dropped or rejected as malformed by the link
    uint64_t start_ns = 0, end_ns = 0;        // wall clock, for pcapng's statistics block

    void count(const Event &event);
    // One sentence, for the end of a file and for standard error.
    std::string text() const;
};

// The record of a packet block: header and payload.
std::vector<uint8_t> encode_record(const Event &event);
// The event in a record; nullopt for a record that is not one of ours (too
// short, a version this reader does not know, a header length past its end).
// time_ns and interface are left 0.
std::optional<Event> decode_record(std::span<const uint8_t> record);

// "2026-12-31T21:08:41.123456789Z".
std::string iso8601_utc(uint64_t time_ns);

// --- pcapng -------------------------------------------------------------
// Written little-endian, one section of unknown length (so that it can be
// streamed), time stamps in nanoseconds.

// Section header (naming application), then one interface description block
// per interface, in order.
std::string pcapng_begin(std::string_view application, const std::vector<Interface> &interfaces);
// One enhanced packet block, its direction in the packet flags.
std::string pcapng_event(const Event &event);
// An interface statistics block for each interface, the first carrying the
// summary as its comment and the start and end times; the counts that pcapng
// has fields for go into those fields (received, dropped by the interface
// when the link gives it, dropped by the capture).
std::string pcapng_end(const Summary &summary, std::size_t interfaces);

struct PcapngCapture {
    std::vector<Interface> interfaces;  // of our link type, in file order...
    std::vector<Event> events;          // ...and their events (other packets are left out)
    std::vector<std::string> comments;  // of the statistics blocks, in order
};

// Reads a pcapng file as written above or as Wireshark saves it again (either
// byte order, several sections, any time resolution, blocks of other types
// skipped). Nullopt, with *error saying where, for a file that is not pcapng
// or is cut short or damaged; everything is bounds-checked.
std::optional<PcapngCapture> read_pcapng(std::span<const uint8_t> file, std::string *error);

// --- CSV ----------------------------------------------------------------
// '#' lines first (the application, each interface, the start time), a header
// naming the units, one row per event, and the summary as a last '#' line:
//
//   time_utc,time_s,interface,kind,event,direction,peer,rssi_dbm,length_bytes,payload_hex
//   2026-12-31T21:08:41.100000000Z,0.100000000,0,3,received,rx,0x06,-72,3,414243
//
// time_s counts from the start of the capture; interface is the board's index
// among the '# interface' lines.

std::string csv_begin(std::string_view application, const std::vector<Interface> &interfaces,
                      uint64_t start_ns);
std::string csv_event(const Event &event, uint64_t start_ns);
std::string csv_end(const Summary &summary);

}  // namespace trxcapture
