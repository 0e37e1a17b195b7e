#pragma once

// Packing of remote-call arguments and unpacking of results. Every function
// works on a byte buffer and a position and returns the position just past
// what it wrote or read. Multi-byte values are big-endian. The caller sizes
// the buffer; nothing here checks bounds.

#include <cstdint>

namespace remcall {

int pack_u8(uint8_t *buffer, int position, uint32_t value);
int pack_u16_be(uint8_t *buffer, int position, uint16_t value);
int pack_u32_be(uint8_t *buffer, int position, uint32_t value);
int pack_block(uint8_t *buffer, int position, const uint8_t *source, uint16_t count);

int unpack_u16_be(const uint8_t *buffer, int position, uint16_t *out);
int unpack_u32_be(const uint8_t *buffer, int position, uint32_t *out);
// 0 for a zero byte, -1 for any other.
int unpack_status(const uint8_t *buffer, int position, int *out);

}  // namespace remcall
