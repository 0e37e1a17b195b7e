/*
 * Turns captured events into pcapng blocks and reads such files back. The writing side appends
 * little-endian fields to a body string, adds padded options, and has block() frame the result
 * with its length at both ends. The reading side walks the file block by block, taking the byte
 * order from each section header and resolving packets through the interfaces declared so far in
 * that section. Output must be put out as begin, events, end, because packets refer to interfaces
 * by their position in the opening blocks.
 */
#include <trxcapture/capture.h>

#include <cmath>

namespace trxcapture {

namespace {

// Block types and option codes of pcapng.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kInterfaceStatistics = 5;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0, kOptComment = 1;
// From here on a code has meaning only within its block type: 2 is kIfName, kEpbFlags or
// kIsbStartTime depending on where it stands.
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2, kIfDescription = 3, kIfTsResol = 9;
constexpr uint16_t kEpbFlags = 2;
constexpr uint16_t kIsbStartTime = 2, kIsbEndTime = 3, kIsbIfRecv = 4, kIsbIfDrop = 5,
                   kIsbOsDrop = 7;
constexpr uint32_t kInbound = 1, kOutbound = 2;  // epb_flags, bits 0-1

void put16(std::string &s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}

void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

// pcapng stores a time stamp as two 32-bit words, the high one first even in a little-endian file,
// so this differs from option64, which puts the low word first.
void put_time(std::string &s, uint64_t ns)
{
    put32(s, uint32_t(ns >> 32));
    put32(s, uint32_t(ns));
}

// Pads relative to the start of s, so s has to be a block body from its first byte, not a fragment
// taken from the middle of one.
void pad(std::string &s)
{
    while (s.size() % 4)
        s += '\0';
}

// Options hold at most 65535 bytes each; longer texts are cut.
void option(std::string &s, uint16_t code, std::string_view value)
{
    value = value.substr(0, 0xFFFF);
    put16(s, code);
    // The length leaves out the padding: "trx5590" is stored with length 7 but takes 4 + 7 + 1 =
    // 12 bytes.
    put16(s, uint16_t(value.size()));
    s += value;
    pad(s);
}

void option64(std::string &s, uint16_t code, uint64_t v)
{
    std::string b;
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
    option(s, code, b);
}

void option_time(std::string &s, uint16_t code, uint64_t ns)
{
    std::string b;
    put_time(b, ns);
    option(s, code, b);
}

// A whole block around body (which must be a multiple of 4 long).
std::string block(uint32_t type, const std::string &body)
{
    std::string s;
    // The 12 extra bytes are the type and the two copies of the length; the trailing copy lets a
    // reader step backwards through the file.
    const uint32_t total = uint32_t(body.size() + 12);
    put32(s, type);
    put32(s, total);
    s += body;
    put32(s, total);
    return s;
}

void end_options(std::string &s)
{
    put16(s, kOptEnd);
    put16(s, 0);
}

// Bounds-checked reads in one section's byte order.
class Reader {
public:
    Reader(std::span<const uint8_t> bytes, bool big_endian) : b_(bytes), big_(big_endian) {}
    std::size_t size() const { return b_.size(); }
    // The accessors do no range check of their own: a caller has to establish that the bytes from
    // at onwards lie inside the span.
    uint16_t u16(std::size_t at) const
    {
        return big_ ? uint16_t(b_[at] << 8 | b_[at + 1]) : uint16_t(b_[at] | b_[at + 1] << 8);
    }
    uint32_t u32(std::size_t at) const
    {
        const uint32_t a = u16(at), b = u16(at + 2);
        return big_ ? (a << 16 | b) : (b << 16 | a);
    }
    std::span<const uint8_t> bytes(std::size_t at, std::size_t n) const
    {
        return b_.subspan(at, n);
    }

private:
    std::span<const uint8_t> b_;
    bool big_;
};

// The value is a view into the file's bytes, so text to be kept has to be copied out, as text_of
// does.
struct Option {
    uint16_t code;
    std::span<const uint8_t> value;
};

// The options from offset at to the end of the block body; false when one
// runs past it.
bool read_options(const Reader &r, std::size_t at, std::vector<Option> *out)
{
    while (at + 4 <= r.size()) {
        const uint16_t code = r.u16(at), len = r.u16(at + 2);
        at += 4;
        if (code == kOptEnd)
            return true;
        // Compared with what is left after the option header, which the loop condition has shown
        // to be there, so the subtraction cannot wrap.
        if (len > r.size() - at)
            return false;
        out->push_back({code, r.bytes(at, len)});
        // Steps over the value and its padding: a length of 7 advances 8, a length of 8 also
        // advances 8.
        at += (std::size_t(len) + 3) & ~std::size_t(3);
    }
    // Reaching the end of the body without an end-of-options entry is accepted, which also covers
    // a block with no options at all.
    return at <= r.size();
}

std::string text_of(std::span<const uint8_t> v) { return std::string(v.begin(), v.end()); }

// Time stamp units to nanoseconds, from if_tsresol (bit 7: a power of 2).
struct Resolution {
    bool binary = false;
    unsigned exponent = 6;  // pcapng's default, microseconds

    // Results too large for 64 bits become UINT64_MAX. With a decimal exponent of 6, t = 5 gives
    // 5000; with 12, t = 1999 is divided three times and gives 1, the fraction being dropped. A
    // binary exponent of 10 makes t = 1024 one second, 1000000000.
    uint64_t to_ns(uint64_t t) const
    {
        if (binary) {
            const long double ns = std::ldexp((long double)t * 1e9L, -int(exponent));
            return ns >= 18446744073709551615.0L ? UINT64_MAX : uint64_t(ns);
        }
        for (unsigned e = 9; e < exponent; ++e)
            t /= 10;
        for (unsigned e = exponent; e < 9; ++e) {
            if (t > UINT64_MAX / 10)
                return UINT64_MAX;
            t *= 10;
        }
        return t;
    }
};

// An interface as its section numbers it. Packets use that number, while ours is the index across
// the whole capture; if a foreign interface comes first and one of our link type second, the
// packet id 1 maps to ours = 0.
struct FileInterface {
    uint16_t link_type = 0;
    Resolution resolution;
    int ours = -1;  // index in PcapngCapture::interfaces
};

}  // namespace

std::string pcapng_begin(std::string_view application, const std::vector<Interface> &interfaces)
{
    std::string shb;
    put32(shb, kByteOrderMagic);
    put16(shb, 1);
    put16(shb, 0);
    put32(shb, 0xFFFFFFFF);  // section length unknown: written as it goes
    put32(shb, 0xFFFFFFFF);
    option(shb, kShbUserAppl, application);
    end_options(shb);
    std::string out = block(kSectionHeader, shb);
    for (const Interface &i : interfaces) {
        std::string idb;
        put16(idb, kLinkType);
        put16(idb, 0);
        put32(idb, 0);  // no snapshot limit
        option(idb, kIfName, i.name);
        option(idb, kIfDescription, i.description);
        // A resolution of 9 means units of 10^-9 s, so pcapng_event can store time_ns unconverted.
        // Without this option readers would assume microseconds.
        option(idb, kIfTsResol, std::string(1, char(9)));
        end_options(idb);
        out += block(kInterfaceDescription, idb);
    }
    return out;
}

std::string pcapng_event(const Event &event)
{
    const std::vector<uint8_t> record = encode_record(event);
    std::string epb;
    put32(epb, event.interface);
    put_time(epb, event.time_ns);
    // Captured length, then original length; they are equal because the record is stored whole.
    put32(epb, uint32_t(record.size()));
    put32(epb, uint32_t(record.size()));
    epb.append(record.begin(), record.end());
    // Options must start on a 4-byte boundary. A record of 11 bytes after the 20 fixed ones makes
    // 31, so one zero is added.
    pad(epb);
    const Direction d = direction_of(event.kind);
    // With an unknown direction the block ends after the packet data, with no option list to
    // close.
    if (d != Direction::kUnknown) {
        std::string flags;
        put32(flags, d == Direction::kReceived ? kInbound : kOutbound);
        option(epb, kEpbFlags, flags);
        end_options(epb);
    }
    return block(kEnhancedPacket, epb);
}

std::string pcapng_end(const Summary &summary, std::size_t interfaces)
{
    std::string out;
    for (std::size_t i = 0; i < interfaces; ++i) {
        std::string isb;
        put32(isb, uint32_t(i));
        put_time(isb, summary.end_ns);
        // The counts cover the whole capture, not one board, so they appear once; repeating them
        // would make a reader that adds up interfaces count them again.
        if (i == 0) {
            option(isb, kOptComment, summary.text());
            option_time(isb, kIsbStartTime, summary.start_ns);
            option_time(isb, kIsbEndTime, summary.end_ns);
            option64(isb, kIsbIfRecv, summary.events);
            // A count the link does not offer is left out, since a 0 would claim that nothing was
            // dropped.
            if (summary.dropped_by_link)
                option64(isb, kIsbIfDrop, *summary.dropped_by_link);
            option64(isb, kIsbOsDrop, summary.lost_in_capture);
        }
        end_options(isb);
        out += block(kInterfaceStatistics, isb);
    }
    return out;
}

std::optional<PcapngCapture> read_pcapng(std::span<const uint8_t> file, std::string *error)
{
    // Any failure discards what was read so far; error is written through, so it must point to a
    // string.
    auto fail = [&](std::size_t at, const std::string &why) -> std::optional<PcapngCapture> {
        *error = why + " at byte " + std::to_string(at);
        return std::nullopt;
    };
    // Requiring a section header first ensures that the byte order is set before any other block
    // is interpreted.
    if (file.size() < 12 ||
        !(file[0] == 0x0A && file[1] == 0x0D && file[2] == 0x0D && file[3] == 0x0A)) {
        *error = "not a pcapng file";
        return std::nullopt;
    }
    PcapngCapture capture;
    std::vector<FileInterface> section;
    bool big = false;
    std::size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 12)
            return fail(at, "block cut short");
        // The type bytes 0A 0D 0D 0A read the same in both directions, so a header is recognised
        // before its section's byte order is known.
        const bool section_header = file[at] == 0x0A && file[at + 1] == 0x0D &&
                                    file[at + 2] == 0x0D && file[at + 3] == 0x0A;
        if (section_header) {
            const auto magic = file.subspan(at + 8, 4);
            if (magic[0] == 0x1A && magic[1] == 0x2B && magic[2] == 0x3C && magic[3] == 0x4D)
                big = true;
            else if (magic[0] == 0x4D && magic[1] == 0x3C && magic[2] == 0x2B && magic[3] == 0x1A)
                big = false;
            else
                return fail(at, "bad byte-order magic");
            // Interface numbers restart at 0 in each section, while capture.interfaces keeps
            // growing across sections.
            section.clear();
        }
        const Reader head(file.subspan(at, 8), big);
        const uint32_t type = head.u32(0);
        const uint32_t length = head.u32(4);
        // The minimum of 12 keeps length - 12 from wrapping and guarantees that the loop advances.
        if (length < 12 || length % 4 || length > file.size() - at)
            return fail(at, "bad block length");
        const Reader body(file.subspan(at + 8, length - 12), big);
        if (Reader(file.subspan(at + length - 4, 4), big).u32(0) != length)
            return fail(at, "block lengths differ");
        std::vector<Option> options;
        switch (type) {
        case kSectionHeader:
            if (body.size() < 16 || body.u16(4) != 1)
                return fail(at, "unknown pcapng version");
            break;
        case kInterfaceDescription: {
            if (body.size() < 8 || !read_options(body, 8, &options))
                return fail(at, "bad interface block");
            FileInterface fi;
            fi.link_type = body.u16(0);
            Interface iface;
            for (const Option &o : options) {
                if (o.code == kIfName)
                    iface.name = text_of(o.value);
                else if (o.code == kIfDescription)
                    iface.description = text_of(o.value);
                else if (o.code == kIfTsResol && !o.value.empty()) {
                    // The top bit picks powers of 2 and the low seven hold the exponent: 0x8A
                    // means units of 2^-10 s.
                    fi.resolution.binary = (o.value[0] & 0x80) != 0;
                    fi.resolution.exponent = o.value[0] & 0x7F;
                    if (fi.resolution.exponent > (fi.resolution.binary ? 63u : 19u))
                        return fail(at, "time resolution out of range");
                }
            }
            if (fi.link_type == kLinkType) {
                fi.ours = int(capture.interfaces.size());
                capture.interfaces.push_back(std::move(iface));
            }
            // Foreign interfaces are recorded too, or the ids of later ones would shift.
            section.push_back(fi);
            break;
        }
        case kEnhancedPacket: {
            if (body.size() < 20)
                return fail(at, "bad packet block");
            const uint32_t id = body.u32(0);
            const uint32_t captured = body.u32(12);
            if (id >= section.size())
                return fail(at, "packet of an undeclared interface");
            if (captured > body.size() - 20)
                return fail(at, "packet longer than its block");
            const FileInterface &fi = section[id];
            // Packets of foreign interfaces are skipped only after the bounds checks, so a damaged
            // one still fails the file.
            if (fi.ours < 0)
                break;
            auto event = decode_record(body.bytes(20, captured));
            if (!event)
                return fail(at, "packet without a valid TRX5590 header");
            // High word first, as put_time writes it. The packet's options are not read, since
            // direction follows from the record's kind.
            const uint64_t stamp = uint64_t(body.u32(4)) << 32 | body.u32(8);
            event->time_ns = fi.resolution.to_ns(stamp);
            event->interface = uint32_t(fi.ours);
            capture.events.push_back(std::move(*event));
            break;
        }
        case kInterfaceStatistics:
            if (body.size() < 12 || !read_options(body, 12, &options))
                return fail(at, "bad statistics block");
            for (const Option &o : options)
                if (o.code == kOptComment)
                    capture.comments.push_back(text_of(o.value));
            break;
        default: break;  // other blocks carry nothing a replay needs
        }
        at += length;
    }
    return capture;
}

}  // namespace trxcapture
