// The capture record and its file formats, byte for byte where the bytes are
// the contract (the record header, pcapng's framing), and the reader over
// files it must take or refuse.

#include <trxcapture/capture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace trxcapture;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Reads four bytes from at, lowest first; the caller makes sure they are there. Each char goes
// through uint8_t first, since a signed char such as 0xB5 would otherwise spread its sign over the
// higher bytes.
uint32_t le32(const std::string &s, std::size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// Leaves the interface at its default; a test that needs another sets it afterwards.
Event event(uint64_t t, uint8_t kind, uint8_t peer, int8_t rssi, Bytes payload)
{
    Event e;
    e.time_ns = t;
    e.kind = kind;
    e.peer = peer;
    e.rssi_dbm = rssi;
    e.payload = std::move(payload);
    return e;
}

const std::vector<Interface> kOneBoard = {{"trx5590", "TRX5590 target board"}};

}  // namespace

TEST(CaptureRecord, HeaderBytesAndRoundTrip)
{
    const Event e = event(0, kReceived, 0x06, -75, {0x41, 0x42});
    // Version, header length, kind, direction, peer, RSSI, two zero bytes, then the payload. RSSI
    // is in two's complement: -75 is 256 - 75 = 181, or 0xB5.
    EXPECT_EQ(encode_record(e), (Bytes{1, 8, 3, 1, 0x06, 0xB5, 0, 0, 0x41, 0x42}));
    EXPECT_EQ(encode_record(event(0, kTransmitFailed, 0x12, 0, {}))[3], 2);  // transmitted
    EXPECT_EQ(encode_record(event(0, 9, 0x12, 0, {}))[3], 0);                // unknown kind
    EXPECT_EQ(decode_record(encode_record(e)), e);

    // A longer header of a later writer is skipped.
    const auto longer = decode_record(Bytes{1, 10, 3, 1, 0x06, 0xB5, 0, 0, 0xEE, 0xEE, 0x41});
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->payload, Bytes{0x41});

    // In turn: no bytes, one byte short of a header, version 2, a stated header length below 8,
    // and one of 9 in a record of 8 bytes.
    for (const Bytes &bad : {Bytes{}, Bytes{1, 8, 3, 1, 6, 0, 0}, Bytes{2, 8, 3, 1, 6, 0, 0, 0},
                             Bytes{1, 7, 3, 1, 6, 0, 0, 0}, Bytes{1, 9, 3, 1, 6, 0, 0, 0}}) {
        SCOPED_TRACE(bad.size());
        EXPECT_FALSE(decode_record(bad));
    }
}

TEST(CaptureRecord, SummaryCountsEachKindAndSaysWhatIsUnknown)
{
    Summary s;
    // Kind 7 has no slot of its own and must turn up as "of another kind", so that the parts still
    // add up to 5.
    for (uint8_t kind : {3, 3, 2, 1, 7})
        s.count(event(0, kind, 0, 0, {}));
    s.lost_in_capture = 4;
    EXPECT_EQ(s.text(),
              "5 events (2 received, 1 transmit succeeded, 1 transmit failed, 1 of another kind); "
              "4 lost in the capture; dropped or malformed in the link: not counted by this link");
    s.dropped_by_link = 2;
    EXPECT_NE(s.text().find("; 2 dropped or malformed in the link"), std::string::npos);
}

TEST(CaptureRecord, TimesInUtcWithNanoseconds)
{
    EXPECT_EQ(iso8601_utc(0), "1970-01-01T00:00:00.000000000Z");
    // Splits into 1798837721 whole seconds and 123456789 ns; the digits show that no nanosecond is
    // rounded away.
    EXPECT_EQ(iso8601_utc(1798837721123456789ull), "2027-01-01T21:08:41.123456789Z");
}

TEST(Pcapng, FramingOfEachBlock)
{
    const std::string head = pcapng_begin("trxcapture 1", kOneBoard);
    ASSERT_GE(head.size(), 28u);
    EXPECT_EQ(le32(head, 0), 0x0A0D0D0Au);
    EXPECT_EQ(le32(head, 8), 0x1A2B3C4Du);
    const uint32_t shb = le32(head, 4);
    // A block's total length stands after its type and again in its last four bytes. It is also
    // the offset of the next block, which is how the checks below find the interface block.
    EXPECT_EQ(le32(head, shb - 4), shb);
    // The interface block: type 1, our link type, nanoseconds.
    EXPECT_EQ(le32(head, shb), 1u);
    EXPECT_EQ(uint8_t(head[shb + 8]) | uint8_t(head[shb + 9]) << 8, kLinkType);
    // Option 9 (if_tsresol), length 1, value 9: units of 10^-9 s. The explicit size of 5 is needed
    // because the bytes contain zeros, where a plain C string would end.
    EXPECT_NE(head.find(std::string("\x09\x00\x01\x00\x09", 5)), std::string::npos);
    EXPECT_NE(head.find("TRX5590 target board"), std::string::npos);
    // Both blocks together fill the head exactly, so packets can be appended straight after it.
    EXPECT_EQ(head.size(), shb + le32(head, shb + 4));

    // The time stamp needs more than 32 bits, so that both words of it are tested.
    const std::string epb = pcapng_event(event(0x123456789ull, kReceived, 6, -70, {1, 2, 3}));
    EXPECT_EQ(le32(epb, 0), 6u);
    EXPECT_EQ(epb.size() % 4, 0u);
    EXPECT_EQ(le32(epb, 4), epb.size());
    EXPECT_EQ(le32(epb, 12), 0x1u);         // time stamp, high word
    EXPECT_EQ(le32(epb, 16), 0x23456789u);  // low word
    EXPECT_EQ(le32(epb, 20), 11u);          // captured: header and payload
    EXPECT_EQ(le32(epb, 24), 11u);
    // The record starts at 28 and its 11 bytes are padded to 12, so options begin at 28 + 12 = 40.
    // The word holds code 2 in its low half and length 4 in its high half.
    EXPECT_EQ(le32(epb, 40), 0x00040002u);  // epb_flags after the padded record...
    EXPECT_EQ(le32(epb, 44), 1u);           // ...inbound
}

TEST(Pcapng, WhatIsWrittenReadsBack)
{
    const std::vector<Interface> two = {{"trx5590", "first"}, {"trx5590-b", "second"}};
    // Covers an empty payload, an unknown kind, the highest RSSI an int8_t holds, and a record
    // length that needs padding.
    std::vector<Event> events = {event(1798837721000000001ull, kReceived, 6, -72, {0x41}),
                                 event(1798837721500000000ull, kTransmitSucceeded, 7, -60, {}),
                                 event(1798837722000000000ull, 9, 0xFF, 127, Bytes(250, 0xAB))};
    // Differs from the default, so the comparison below fails if the interface is lost on the way.
    events[1].interface = 1;
    Summary s;
    for (const Event &e : events)
        s.count(e);
    const std::string file = pcapng_begin("trxcapture", two) + pcapng_event(events[0]) +
                             pcapng_event(events[1]) + pcapng_event(events[2]) +
                             pcapng_end(s, two.size());
    std::string error;
    const auto read = read_pcapng(bytes_of(file), &error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->interfaces.size(), 2u);
    EXPECT_EQ(read->interfaces[1].name, "trx5590-b");
    EXPECT_EQ(read->interfaces[1].description, "second");
    EXPECT_EQ(read->events, events);
    EXPECT_EQ(read->comments, std::vector<std::string>{s.text()});
}

TEST(Pcapng, ReaderTakesOtherByteOrderAndResolution)
{
    // A big-endian section as another writer makes it: microseconds (no
    // if_tsresol), an interface of another link type first, one packet on
    // each.
    auto be32 = [](Bytes &b, uint32_t v) {
        for (int i = 3; i >= 0; --i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes f;
    // The section header is seven words, 28 bytes: type, length, byte-order magic, version 1.0, a
    // section length of all ones (not specified) over two words, and the length again.
    be32(f, 0x0A0D0D0A), be32(f, 28), be32(f, 0x1A2B3C4D), be32(f, 0x00010000);
    be32(f, 0xFFFFFFFF), be32(f, 0xFFFFFFFF), be32(f, 28);
    for (uint16_t link : {uint16_t(1), kLinkType}) {
        // The link type is the first 16 bits of its word, which in big-endian order is the upper
        // half; the lower half is reserved.
        be32(f, 1), be32(f, 20), be32(f, uint32_t(link) << 16), be32(f, 0), be32(f, 20);
    }
    for (uint32_t id : {0u, 1u}) {
        // 44 bytes: 28 of head, 12 of padded record and 4 for the repeated length. The time is
        // 1500000 in the default unit, microseconds.
        be32(f, 6), be32(f, 44), be32(f, id), be32(f, 0), be32(f, 1500000);
        // Captured and original length count 8 header bytes and 1 of payload; the three zeros that
        // end the data below are padding and must not reach the payload.
        be32(f, 9), be32(f, 9);
        for (uint8_t b : {1, 8, 3, 1, 0x05, 0xC4, 0, 0, 0x7E, 0, 0, 0})
            f.push_back(b);
        be32(f, 44);
    }
    std::string error;
    const auto read = read_pcapng(f, &error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->events.size(), 1u);  // the other link type's packet is left out
    // 1500000 µs become 1500000000 ns, and 0xC4 is 196 - 256 = -60. The packet names interface 1
    // in the file but reads back as 0, as the interface of the other link type is not counted.
    EXPECT_EQ(read->events[0], (Event{1500000000, 0, kReceived, 0x05, -60, {0x7E}}));
}

TEST(Pcapng, ReaderRefusesDamagedFiles)
{
    Summary s;
    const std::string good = pcapng_begin("t", kOneBoard) +
                             pcapng_event(event(5, kReceived, 6, -70, {1, 2, 3})) +
                             pcapng_end(s, 1);
    // The same arguments give the same head, so its size is the offset of the packet block in
    // good.
    const std::size_t epb = pcapng_begin("t", kOneBoard).size();
    struct Case {
        const char *name;
        std::string file;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"another format", "\xD4\xC3\xB2\xA1 pcap, not pcapng"},
        {"cut in a block", good.substr(0, good.size() - 6)},
        {"cut after a block's head", good.substr(0, epb + 8)},
    };
    // Overwrites four bytes of a copy in the file's little-endian order, so each case differs from
    // the good file in one word only.
    auto patched = [&](std::size_t at, uint32_t v) {
        std::string f = good;
        for (int i = 0; i < 4; ++i)
            f[at + i] = char(v >> (8 * i));
        return f;
    };
    cases.push_back({"length not a multiple of 4", patched(epb + 4, 45)});
    cases.push_back({"length past the end", patched(epb + 4, 4096)});
    // Start plus length less 4 is where the repeated length stands. 60 is still a multiple of 4,
    // so only the mismatch can be refused.
    cases.push_back({"trailing length differs", patched(epb + le32(good, epb + 4) - 4, 56 + 4)});
    // With one interface declared, 0 is the only valid number and 1 the first that is not.
    cases.push_back({"undeclared interface", patched(epb + 8, 1)});
    cases.push_back({"captured length past the block", patched(epb + 20, 200)});
    cases.push_back({"header of another version", patched(epb + 28, 0x00080302)});
    cases.push_back({"bad byte-order magic", patched(8, 0x11223344)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(read_pcapng(bytes_of(c.file), &error));
        // A refusal must also say why: callers print this text.
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // The control: the unpatched file reads, so the patched cases are refused for their patches
    // and not for a fault they share.
    EXPECT_TRUE(read_pcapng(bytes_of(good), &error)) << error;
}

TEST(Csv, LinesNameTheUnitsAndKeepEveryField)
{
    const uint64_t start = 1798837721000000000ull;
    EXPECT_EQ(csv_begin("trxcapture 1", kOneBoard, start),
              "# trxcapture 1\n"
              "# interface 0: trx5590, TRX5590 target board\n"
              "# start: 2027-01-01T21:08:41.000000000Z\n"
              "time_utc,time_s,interface,kind,event,direction,peer,rssi_dbm,length_bytes,"
              "payload_hex\n");
    // time_s is the distance from start, here 1500000001 ns, with all nine decimals kept. The
    // payload is hexadecimal, so a line break in it (0x0A) cannot split the row.
    EXPECT_EQ(csv_event(event(start + 1500000001, kReceived, 6, -72, {0x41, 0x0A, 0xFF}), start),
              "2027-01-01T21:08:42.500000001Z,1.500000001,0,3,received,rx,0x06,-72,3,410aff\n");
    EXPECT_EQ(csv_event(event(start, kTransmitFailed, 0x12, 0, {}), start),
              "2027-01-01T21:08:41.000000000Z,0.000000000,0,1,transmit failed,tx,0x12,0,0,\n");
    // Skips the time stamp, 30 characters, and its comma. Kind 200 keeps its number beside the two
    // "unknown" names, and -128 is the lowest RSSI.
    EXPECT_EQ(csv_event(event(start, 200, 0xFF, -128, {}), start).substr(31),
              "0.000000000,0,200,unknown,unknown,0xff,-128,0,\n");
    Summary s;
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(csv_end(s).rfind("# end: 0 events", 0), 0u);
    // A line break in a comment would start a row.
    EXPECT_EQ(csv_begin("a\nb", {}, 0).substr(0, 6), "# a b\n");
}
