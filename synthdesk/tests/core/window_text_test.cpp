/*
 * Checks the window's fixed texts: 0x0213 splits into RPC 0x02 and MAC 0x13, two lower-case hex
 * digits each.
 */
#include <synthdesk/window_text.h>

#include <gtest/gtest.h>

using namespace synthdesk;

namespace {

TEST(SettingsView, LinkAndRegisterTexts)
{
    EXPECT_EQ(connectedText(0x0213), "TRX5590 target board. (S/W versions  RPC=0x02, MAC=0x13)");
    EXPECT_EQ(connectedText(0xFFFF), "TRX5590 target board. (S/W versions  RPC=0xff, MAC=0xff)");
    EXPECT_EQ(updatedRegisterStatus(6), "Updated register 6...");
}

}  // namespace
