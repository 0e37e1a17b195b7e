/*
 * Builds the CSV text of a capture: '#' lines and column names first, then a row per event, then
 * the summary. Each function returns text ending in a line break, ready to append in that order;
 * the preamble and the rows need the same start_ns.
 */
#include <trxcapture/capture.h>

#include <cstdio>

namespace trxcapture {

namespace {

// A '#' line holds free text; a line break in it would start a row.
std::string comment_line(std::string_view text)
{
    std::string s = "# ";
    for (char c : text)
        s += (c == '\n' || c == '\r') ? ' ' : c;
    s += '\n';
    return s;
}

}  // namespace

std::string csv_begin(std::string_view application, const std::vector<Interface> &interfaces,
                      uint64_t start_ns)
{
    std::string s = comment_line(application);
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        s += comment_line("interface " + std::to_string(i) + ": " + interfaces[i].name + ", " +
                          interfaces[i].description);
    s += comment_line("start: " + iso8601_utc(start_ns));
    s += "time_utc,time_s,interface,kind,event,direction,peer,rssi_dbm,length_bytes,payload_hex\n";
    return s;
}

std::string csv_event(const Event &event, uint64_t start_ns)
{
    // An event stamped before start_ns counts as 0 here, since the unsigned difference would wrap
    // to a huge value.
    const uint64_t since = event.time_ns > start_ns ? event.time_ns - start_ns : 0;
    char head[96];
    // The remainder is padded to nine digits, so 1050000000 ns prints as 1.050000000 and not
    // 1.50000000.
    std::snprintf(
        head, sizeof head, "%llu.%09llu,%u,%u,", (unsigned long long)(since / 1000000000u),
        (unsigned long long)(since % 1000000000u), unsigned(event.interface), unsigned(event.kind));
    char tail[48];
    std::snprintf(tail, sizeof tail, ",0x%02x,%d,%zu,", unsigned(event.peer), int(event.rssi_dbm),
                  event.payload.size());
    std::string s = iso8601_utc(event.time_ns) + "," + head + kind_name(event.kind) + "," +
                    direction_name(direction_of(event.kind)) + tail;
    static const char kDigits[] = "0123456789abcdef";
    for (uint8_t b : event.payload) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    s += '\n';
    return s;
}

std::string csv_end(const Summary &summary) { return comment_line("end: " + summary.text()); }

}  // namespace trxcapture
