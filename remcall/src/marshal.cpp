/*
 * Moves integers and byte blocks between host values and a message buffer one byte at a time, so
 * the layout does not depend on the host's byte order or alignment. Calls chain: each returned
 * position is the next call's start, and the last one is the request's length.
 */
#include "marshal.h"

#include <cstring>

namespace remcall {

// Keeps only the low byte, without an error: 0x1FF is stored as 0xFF.
int pack_u8(uint8_t *buffer, int position, uint32_t value)
{
    buffer[position] = static_cast<uint8_t>(value & 0xFFu);
    return position + 1;
}

int pack_u16_be(uint8_t *buffer, int position, uint16_t value)
{
    buffer[position] = static_cast<uint8_t>(value >> 8);
    buffer[position + 1] = static_cast<uint8_t>(value & 0xFFu);
    return position + 2;
}

int pack_u32_be(uint8_t *buffer, int position, uint32_t value)
{
    buffer[position] = static_cast<uint8_t>(value >> 24);
    buffer[position + 1] = static_cast<uint8_t>((value >> 16) & 0xFFu);
    buffer[position + 2] = static_cast<uint8_t>((value >> 8) & 0xFFu);
    buffer[position + 3] = static_cast<uint8_t>(value & 0xFFu);
    return position + 4;
}

int pack_block(uint8_t *buffer, int position, const uint8_t *source, uint16_t count)
{
    // memcpy must not be given a null source even for zero bytes, so an empty block may come with
    // a null pointer.
    if (count > 0)
        std::memcpy(buffer + position, source, count);
    return position + count;
}

int unpack_u16_be(const uint8_t *buffer, int position, uint16_t *out)
{
    *out = static_cast<uint16_t>((buffer[position] << 8) | buffer[position + 1]);
    return position + 2;
}

int unpack_u32_be(const uint8_t *buffer, int position, uint32_t *out)
{
    *out = (uint32_t(buffer[position]) << 24) | (uint32_t(buffer[position + 1]) << 16) |
           (uint32_t(buffer[position + 2]) << 8) | uint32_t(buffer[position + 3]);
    return position + 4;
}

int unpack_status(const uint8_t *buffer, int position, int *out)
{
    *out = buffer[position] == 0 ? 0 : -1;
    return position + 1;
}

}  // namespace remcall
