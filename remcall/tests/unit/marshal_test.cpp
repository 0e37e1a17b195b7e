#include "marshal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using remcall::pack_block;
using remcall::pack_u16_be;
using remcall::pack_u32_be;
using remcall::pack_u8;
using remcall::unpack_status;
using remcall::unpack_u16_be;
using remcall::unpack_u32_be;

// Packing at an offset shows both the byte order and the returned position,
// and that nothing outside the field is touched.
TEST(RemcallMarshal, PackWritesBigEndianAtPositionAndReturnsNext)
{
    std::array<uint8_t, 8> buf{};
    buf.fill(0xEE);

    EXPECT_EQ(pack_u8(buf.data(), 1, 0x1A5), 2);  // only the low 8 bits
    EXPECT_EQ(pack_u16_be(buf.data(), 2, 0x0104), 4);
    EXPECT_EQ((std::array<uint8_t, 8>{0xEE, 0xA5, 0x01, 0x04, 0xEE, 0xEE, 0xEE, 0xEE}), buf);

    buf.fill(0xEE);
    EXPECT_EQ(pack_u32_be(buf.data(), 3, 258), 7);
    EXPECT_EQ((std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0x00, 0x00, 0x01, 0x02, 0xEE}), buf);

    buf.fill(0xEE);
    EXPECT_EQ(pack_u32_be(buf.data(), 0, 0xDEADBEEF), 4);
    EXPECT_EQ(buf[0], 0xDE);
    EXPECT_EQ(buf[3], 0xEF);
}

TEST(RemcallMarshal, PackBlockCopiesInMemoryOrder)
{
    const uint8_t src[] = {0x07, 0x08, 0x09};
    std::array<uint8_t, 6> buf{};
    EXPECT_EQ(pack_block(buf.data(), 2, src, 3), 5);
    EXPECT_EQ((std::array<uint8_t, 6>{0, 0, 0x07, 0x08, 0x09, 0}), buf);
    // An empty block writes nothing and needs no source.
    EXPECT_EQ(pack_block(buf.data(), 5, nullptr, 0), 5);
}

TEST(RemcallMarshal, UnpackReadsMostSignificantFirst)
{
    const uint8_t bytes[] = {0xFF, 0x01, 0x02, 0x00, 0x01, 0x23, 0x45};
    uint16_t v16 = 0;
    EXPECT_EQ(unpack_u16_be(bytes, 1, &v16), 3);
    EXPECT_EQ(v16, 258);
    uint32_t v32 = 0;
    EXPECT_EQ(unpack_u32_be(bytes, 3, &v32), 7);
    EXPECT_EQ(v32, 0x12345u);
    EXPECT_EQ(unpack_u32_be(bytes, 0, &v32), 4);
    EXPECT_EQ(v32, 0xFF010200u);  // no sign extension of the top byte
}

TEST(RemcallMarshal, StatusIsZeroOnlyForZeroByte)
{
    const struct {
        uint8_t byte;
        int expected;
    } rows[] = {{0x00, 0}, {0x01, -1}, {0x80, -1}, {0xFF, -1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.byte));
        int status = 42;
        EXPECT_EQ(unpack_status(&row.byte, 0, &status), 1);
        EXPECT_EQ(status, row.expected);
    }
}

}  // namespace
