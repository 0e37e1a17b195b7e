// Configuration descriptors come from the device. Each fixture below is a
// block that lies in one way; parsing must stay inside the block and give the
// entries that can be read.

#include "usb/usb_configuration.h"
#include "usb/usb_device.h"

#include <platform/testing/fake_usb_driver.h>

#include <gtest/gtest.h>

#include <string>

using namespace pipelane;

namespace {

// Joins the fragments byte for byte and adjusts no length or count field, so a deliberately broken
// descriptor reaches the parser as written.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Seven-byte endpoint descriptors: 0x81 is IN endpoint 1, interrupt; 0x04 is OUT endpoint 4, bulk;
// both with 64-byte packets.
const auto kEp81 = fake::endpoint_descriptor({0x81, 3, 64});
const auto kEp04 = fake::endpoint_descriptor({0x04, 2, 64});

// Overwrites only the total length, bytes 2 and 3 of the configuration head, low byte first:
// 0x0400 is stored as 00 04. The block keeps its real size, which is what makes the field lie. The
// block must hold at least four bytes.
std::vector<uint8_t> with_total_length(std::vector<uint8_t> block, uint16_t total)
{
    block[2] = uint8_t(total);
    block[3] = uint8_t(total >> 8);
    return block;
}

std::vector<uint8_t> many_interfaces(int n)
{
    std::vector<uint8_t> body;
    for (int i = 0; i < n; ++i) {
        // Each interface declares no endpoints, so the next interface descriptor may follow
        // directly.
        auto d = fake::interface_descriptor(uint8_t(i), 0, 0);
        body.insert(body.end(), d.begin(), d.end());
    }
    return fake::configuration(body, uint8_t(n));
}

std::vector<uint8_t> many_endpoints(int n)
{
    std::vector<uint8_t> body = fake::interface_descriptor(0, 0, uint8_t(n));
    for (int i = 0; i < n; ++i) {
        // Addresses run from 0x81 to 0x8F and then repeat: with n = 20, the last five descriptors
        // reuse 0x81 to 0x85. Twenty descriptors therefore name only 15 different endpoints.
        auto d = fake::endpoint_descriptor({uint8_t(0x81 + i % 15), 2, 64});
        body.insert(body.end(), d.begin(), d.end());
    }
    return fake::configuration(body);
}

// The one real endpoint comes after the n foreign descriptors, so finding it shows that the parser
// got past all of them.
std::vector<uint8_t> foreign_descriptors(int n)
{
    std::vector<uint8_t> body = fake::interface_descriptor(0, 0, 1);
    for (int i = 0; i < n; ++i)
        body.insert(body.end(), {3, 0x24, 0});
    body.insert(body.end(), kEp81.begin(), kEp81.end());
    return fake::configuration(body);
}

struct Fixture {
    const char *name;
    std::vector<uint8_t> block;
    int interfaces;
    int endpoints_of_first;  // objects in slots 1..15 of entry 0, -1 when no entry
};

// Dereferences entry unchecked; the caller must know that the interface exists.
int endpoint_objects(const UsbInterface *entry)
{
    int n = 0;
    // Slot 0 is left out, so the result covers endpoint numbers 1 to 15 only.
    for (int i = 1; i < UsbInterface::kTableSize; ++i)
        n += entry->endpoint(i) != nullptr;
    return n;
}

TEST(ConfigurationParse, LyingDescriptorsStayInsideTheBlock)
{
    // The numbers show where reading goes on and where it stops. A descriptor of length 0 gives no
    // step to the next one, so the good 0x04 endpoint behind it is not found and the count is 0. A
    // three-byte endpoint descriptor is too short to use but can be stepped over, so the 0x04
    // endpoint behind it still counts and the result is 1.
    const std::vector<Fixture> fixtures = {
        {"regression_well_formed", fake::one_interface({{0x81, 3, 64}, {0x04, 2, 64}}), 1, 2},
        {"regression_short_head", {9, 2, 40, 0}, 0, -1},
        {"regression_total_below_head", with_total_length(fake::one_interface({}), 4), 0, -1},
        {"regression_total_beyond_block",
         with_total_length(fake::one_interface({{0x81, 3, 64}}), 0xFFFF), 1, 1},
        {"regression_zero_length_descriptor",
         fake::configuration(
             cat({fake::interface_descriptor(0, 0, 2), {0, 5, 0x81, 3, 64, 0, 1}, kEp04})),
         1, 0},
        {"regression_zero_length_before_interface",
         fake::configuration(cat({{0, 0}, fake::interface_descriptor(0, 0, 0)})), 0, -1},
        {"regression_endpoint_runs_past_end",
         fake::configuration(cat({fake::interface_descriptor(0, 0, 2), kEp81, {7, 5, 0x04}})), 1,
         1},
        {"regression_interface_length_runs_past_end",
         fake::configuration(cat({{200, 4, 0, 0, 1, 0, 0, 0, 0}, kEp81})), 0, -1},
        {"regression_endpoint_too_short",
         fake::configuration(cat({fake::interface_descriptor(0, 0, 2), {3, 5, 0x81}, kEp04})), 1,
         1},
        {"regression_too_many_interfaces", many_interfaces(10), 8, 0},
        {"regression_too_many_endpoints", many_endpoints(20), 1, 15},
        {"regression_declares_more_endpoints_than_follow",
         fake::configuration(cat({fake::interface_descriptor(0, 0, 3), kEp81,
                                  fake::interface_descriptor(1, 0, 1), kEp04}),
                             2),
         2, 1},
        {"regression_unknown_attributes",
         fake::configuration(
             cat({fake::interface_descriptor(0, 0, 2), {7, 5, 0x83, 0x05, 8, 0, 1}, kEp04})),
         1, 1},
        {"foreign_descriptors_eleven_skipped", foreign_descriptors(11), 1, 1},
        {"foreign_descriptors_twelve_end_the_interface", foreign_descriptors(12), 1, 0},
    };
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        // A copy of exactly the block's size, so that a read past it is one
        // past a heap allocation (caught by the sanitizer build).
        std::vector<uint8_t> exact(f.block);
        UsbConfiguration config(nullptr, exact);
        // A mismatch here ends the whole test, not just this fixture, because the lookup of entry
        // 0 below relies on the count being right.
        ASSERT_EQ(config.interface_count(), f.interfaces);
        if (f.endpoints_of_first >= 0) {
            EXPECT_EQ(endpoint_objects(config.interface(0)), f.endpoints_of_first);
        }
    }
}

TEST(ConfigurationParse, EntriesKeepTheirDeclaredCountsAndLengths)
{
    std::vector<uint8_t> exact = many_endpoints(20);
    UsbConfiguration config(nullptr, exact);
    const UsbInterface *entry = config.interface(0);
    ASSERT_NE(entry, nullptr);
    // The declared count stays 20 although the table has room for only 15 endpoints besides slot
    // 0; code that walks the endpoints must be bounded by the slots, not by this field.
    EXPECT_EQ(entry->num_endpoints, 20);
    EXPECT_EQ(entry->endpoint_slots(), 16);
    // The length spans the 9-byte interface descriptor and all 20 endpoint descriptors of 7 bytes,
    // 149 in all, including those that repeat an address. The configuration head is not part of
    // it.
    EXPECT_EQ(entry->total_length, 9u + 20u * 7u);
    // Index 16 is the first one past the table and must give null.
    EXPECT_EQ(entry->endpoint(16), nullptr);
}

// The same kind of lie as in the fixtures above, but taken through the driver and the opening of a
// device.
TEST(ConfigurationParse, DeviceWithLyingTotalLengthOpens)
{
    fake::Driver driver;
    driver.configurations = {
        with_total_length(fake::one_interface({{0x81, 3, 64}, {0x04, 2, 64}}), 0x0400)};
    UsbDevice dev(platform::usbdrv::board_interface_class());
    ASSERT_TRUE(dev.is_open());
    EXPECT_EQ(dev.endpoint_count(), 3);
    // The stored block has the 32 bytes that exist (head 9, interface 9, two endpoints of 7), not
    // the 1024 that the head claims.
    EXPECT_EQ(dev.configuration_block(0).size(), 9u + 9u + 14u);
}

}  // namespace
