// The window on a board whose link has faults: each fault shows once, and
// the next action of the user works, without a restart.

#include "window_support.h"

#include <airbench/requests.h>

#include <boardsim/testing/link_faults.h>
#include <platform/testing/recording_message_box.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace {

using namespace airbench;
using namespace airbench::testing;

long count_of(const std::string &line)
{
    const auto lines = model_lines();
    return long(std::count(lines.begin(), lines.end(), line));
}

class FaultWindowTest : public BoardWindowTest {
protected:
    // Clicks, then waits until the line has come once more.
    bool click_and_see(int id, const std::string &line)
    {
        const long before = count_of(line);
        click(*dlg_, id);
        return serve_until([&] { return count_of(line) > before; });
    }

    platform::testing::RecordingMessageBox boxes_;
};

TEST_F(FaultWindowTest, AfterEachFaultTheNextActionWorks)
{
    set_text(*dlg_, IDC_BYTE_ADDRESS, "0x0040");
    set_text(*dlg_, IDC_DATA_WORD, "0x12345678");
    ASSERT_TRUE(click_and_see(IDC_WRITE_WORD, ">> dd_write_ee_word(0x0040, 0x12345678)"));
    const std::string value = "<< EEPROM addr 0x0040 value=0x12345678";
    ASSERT_TRUE(click_and_see(IDC_READ_WORD, value));

    for (const boardsim::testing::LinkFault &c : boardsim::testing::link_faults()) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        c.inject(*board_);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the link has taken it
        const long answered = count_of(value);
        const std::string failed = "!! dd_read_ee_word(0x0040) did not complete; no value was read";
        const long failures = count_of(failed);
        ASSERT_TRUE(click_and_see(IDC_READ_WORD, ">> dd_read_ee_word(0x0040)"));
        ASSERT_TRUE(serve_until(
            [&] { return c.message ? boxes_.count() == 1 : count_of(value) > answered; }));
        if (c.message) {
            EXPECT_EQ(boxes_.requests()[0].title, "RPC error");
            EXPECT_EQ(boxes_.requests()[0].text,
                      std::string("dd_read_ee_worde() failed:\n") + c.message);
            // The log says the read failed, not that the word is the fallback.
            ASSERT_TRUE(serve_until([&] { return count_of(failed) > failures; }));
            EXPECT_EQ(count_of("<< EEPROM addr 0x0040 value=0xFFFFFFFF"), 0);
        }
        // The next action: its own answer, no box.
        ASSERT_TRUE(click_and_see(IDC_READ_WORD, value));
        EXPECT_EQ(boxes_.count(), c.message ? 1u : 0u);
    }

    // A transmit after all of them is accepted and its outcome reported.
    const long accepted = count_of("<< MAC_TX_ACCEPTED");
    set_text(*dlg_, IDC_DEST_ADDRESS, "0x05");
    set_text(*dlg_, IDC_TX_DATA, "01 02");
    ASSERT_TRUE(click_and_see(IDC_TRANSMIT, "-- Transmit to address 0x05 succeeded"));
    EXPECT_EQ(count_of("<< MAC_TX_ACCEPTED"), accepted + 1);
    EXPECT_EQ(count_of("<< MAC_TX_BUSY"), 0);
}

}  // namespace
