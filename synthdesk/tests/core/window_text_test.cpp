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
