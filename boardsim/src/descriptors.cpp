/*
 * Builds the descriptors a USB device hands to its host, as plain byte vectors with 16-bit fields
 * low byte first. The endpoint table feeds the configuration descriptor, which takes both its
 * total length and its endpoint count from that table. Text passes through a UTF-16 conversion
 * before it is packed into a string descriptor.
 */
#include "descriptors.h"

namespace boardsim::detail {

namespace {

void put16(std::vector<uint8_t> &out, uint16_t v)
{
    // The low byte goes first: 0x0200 becomes 00 02.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// UTF-8 to UTF-16 code units; malformed bytes become U+FFFD.
std::vector<uint16_t> to_utf16(const std::string &text)
{
    std::vector<uint16_t> units;
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        uint32_t cp = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        }
        ++i;
        // A stray continuation byte or one from 0xF8 up matched no branch above, so extra is still
        // 0 and the byte is malformed.
        bool ok = b < 0x80 || extra > 0;
        for (size_t k = 0; ok && k < extra; ++k, ++i) {
            if (i >= text.size() || (uint8_t(text[i]) & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (uint8_t(text[i]) & 0x3F);
        }
        // Surrogate values and those above 0x10FFFF are no characters, even when the byte pattern
        // was well formed.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give D83D and the low ten,
            // 0x200, give DE00.
            cp -= 0x10000;
            units.push_back(uint16_t(0xD800 | (cp >> 10)));
            units.push_back(uint16_t(0xDC00 | (cp & 0x3FF)));
        } else {
            units.push_back(uint16_t(cp));
        }
    }
    return units;
}

}  // namespace

std::vector<EndpointShape> board_endpoints()
{
    // Attribute 3 is an interrupt endpoint and 2 a bulk one. Bit 7 of an address marks the
    // direction to the host.
    return {
        {PL_WIRE_EP_NOTICE_ADDRESS, 3, PL_WIRE_MAX_PACKET, 1},
        {PL_WIRE_EP_REQUEST_ADDRESS, 2, PL_WIRE_MAX_PACKET, 0},
        {PL_WIRE_EP_DATA_ADDRESS, 2, PL_WIRE_MAX_PACKET, 0},
    };
}

std::vector<uint8_t> device_descriptor(const BoardIdentity &identity)
{
    std::vector<uint8_t> d;
    d.push_back(18);
    d.push_back(1);
    put16(d, 0x0200);  // USB 2.0
    d.push_back(0);    // class per interface
    d.push_back(0);
    d.push_back(0);
    d.push_back(64);  // control endpoint packet size
    put16(d, identity.vendor_id);
    put16(d, identity.product_id);
    put16(d, identity.release);
    d.push_back(kStringManufacturer);
    d.push_back(kStringProduct);
    d.push_back(kStringSerial);
    d.push_back(1);  // one configuration
    return d;
}

std::vector<uint8_t> configuration_descriptor(const std::vector<EndpointShape> &endpoints)
{
    std::vector<uint8_t> d;
    // The configuration and interface parts take 9 bytes each and an endpoint 7, so three
    // endpoints give 39. A part added below must be counted here too.
    const uint16_t total = uint16_t(9 + 9 + 7 * endpoints.size());
    d.push_back(9);
    d.push_back(2);
    put16(d, total);
    d.push_back(1);     // interfaces
    d.push_back(1);     // configuration value
    d.push_back(0);     // no string
    d.push_back(0x80);  // bus powered
    d.push_back(50);    // 100 mA
    d.push_back(9);
    d.push_back(4);
    d.push_back(0);  // interface number
    d.push_back(0);  // alternate setting
    d.push_back(uint8_t(endpoints.size()));
    d.push_back(0xFF);  // vendor specific
    d.push_back(0);
    d.push_back(0);
    d.push_back(0);
    for (const EndpointShape &ep : endpoints) {
        d.push_back(7);
        d.push_back(5);
        d.push_back(ep.address);
        d.push_back(ep.attributes);
        put16(d, ep.max_packet);
        d.push_back(ep.interval);
    }
    return d;
}

std::vector<uint8_t> language_descriptor(const std::vector<uint16_t> &ids)
{
    std::vector<uint8_t> d{0, 3};
    for (uint16_t id : ids) {
        // With two bytes of header and two per id the length stays even, so 254 is the largest
        // that fits the length byte.
        if (d.size() + 2 > 254)
            break;
        put16(d, id);
    }
    d[0] = uint8_t(d.size());
    return d;
}

std::vector<uint8_t> string_descriptor(const std::string &utf8)
{
    std::vector<uint8_t> d{0, 3};
    for (uint16_t unit : to_utf16(utf8)) {
        if (d.size() + 2 > 254)
            break;
        put16(d, unit);
    }
    // The length byte was a placeholder until the number of units was known; 126 units fill the
    // descriptor to 254.
    d[0] = uint8_t(d.size());
    return d;
}

}  // namespace boardsim::detail
