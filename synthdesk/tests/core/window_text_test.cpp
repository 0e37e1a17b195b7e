/*
 * Checks the functions that compose the window's texts from plain values, with no window, board or
 * link involved. Short texts and the exit question are compared whole, while most register tool
 * tips are only searched for a fragment. The expected wording is spelled out here, so a change of
 * wording in the program has to be made here too.
 */
#include <synthdesk/window_text.h>

#include <gtest/gtest.h>

using namespace synthdesk;

namespace {

TEST(SettingsView, LinkAndRegisterTexts)
{
    // The high byte is the RPC version and the low byte the MAC version: 0x0213 gives 0x02 and
    // 0x13.
    EXPECT_EQ(connectedText(0x0213), "TRX5590 target board. (S/W versions  RPC=0x02, MAC=0x13)");
    EXPECT_EQ(connectedText(0xFFFF), "TRX5590 target board. (S/W versions  RPC=0xff, MAC=0xff)");
    EXPECT_EQ(updatedRegisterStatus(6), "Updated register 6...");
}

TEST(SettingsView, RegisterToolTipsNameTheirFields)
{
    EXPECT_EQ(registerToolTip(11),
              "Register 11: a 32-bit word, \"0x\" and up to 8 hexadecimal digits or a decimal "
              "number up to 4294967295; bits 0-3 always hold 11. Fields: AFC scaling (bits 4-19), "
              "AFC on (bit 20).");
    // The rows include a register whose bits are shared by fields of different modulation schemes
    // (2) and two without separate fields (5 and 13).
    const struct {
        int n;
        const char *holds;
    } rows[] = {
        {0, "fractional N (bits 4-18), integer N (bits 19-26), Rx mode (bit 27), PLL on (bit 28), "
            "MUXOUT (bits 29-31)."},
        {2, "deviation (FSK, GFSK) (bits 15-23), PA low level (ASK, OOK) (bits 15-20)"},
        {4, "lock delay (bits 16-23), lock mode (bits 23-25)."},
        {5, "The receive sync word, edited as a whole."},
        {13, "No named fields: edited as a whole word."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_NE(registerToolTip(r.n).find(r.holds), std::string::npos) << registerToolTip(r.n);
    }
}

TEST(SettingsView, ExitQuestionNamesWhatWouldBeLost)
{
    const std::string save = "\n\nSave the settings before exiting?";
    const struct {
        std::vector<int> unwritten;
        bool changed;
        std::string text;
    } rows[] = {
        {{}, false, ""},
        {{}, true, "The settings have changed since they were last saved or loaded." + save},
        {{3}, false, "Register 3 has not been written to the chip." + save},
        {{0, 13}, false, "Registers 0 and 13 have not been written to the chip." + save},
        {{0, 2, 5},
         true,
         "Registers 0, 2 and 5 have not been written to the chip, and the settings have changed "
         "since they were last saved or loaded." +
             save},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(exitQuestion(r.unwritten, r.changed), r.text);
    }
}

}  // namespace
