// The window on a board whose link has faults: each fault shows once, and
// the next action works without Disconnect and Connect.

#include "../sim_board.h"
#include "window_fixture.h"

#include <boardsim/testing/link_faults.h>

#include <QPushButton>

#include <chrono>
#include <string>
#include <thread>

namespace synthdesk::gui::testing {

namespace {

using synthdesk::testing::SimBoard;

class LinkFaults : public WindowTest {
protected:
    SimBoard sim;
};

TEST_F(LinkFaults, AfterEachFaultTheNextActionWorks)
{
    clickButton(find<QPushButton>("connectUsb"));
    ASSERT_TRUE(window->connected());
    EXPECT_EQ(readBack(2), "Filter cal 101");

    uint32_t word = 0x00001009;
    for (const boardsim::testing::LinkFault &c : boardsim::testing::link_faults()) {
        SCOPED_TRACE(c.name);
        boxes->clear();
        c.inject(sim.board());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the link has taken it
        word += 0x100;
        typeAndLeave(registerBox(9), QStringLiteral("0x%1").arg(word, 8, 16, QLatin1Char('0')));
        clickButton(find<QPushButton>("update9"));
        if (c.message) {
            ASSERT_EQ(boxes->count(), 1u);
            EXPECT_EQ(boxes->requests()[0].title, "RPC error");
            EXPECT_EQ(boxes->requests()[0].text,
                      std::string("dd_write_5590_reg() failed:\n") + c.message);
            EXPECT_TRUE(window->registerHighlighted(9));
        }

        // The next action: the register goes to the chip, no further box.
        word += 0x100;
        typeAndLeave(registerBox(9), QStringLiteral("0x%1").arg(word, 8, 16, QLatin1Char('0')));
        clickButton(find<QPushButton>("update9"));
        sim.board().sync();
        EXPECT_EQ(sim.firmware().chip_register(9), word);
        EXPECT_FALSE(window->registerHighlighted(9));
        EXPECT_EQ(readBack(3), "Product code 0x21, Revision code 0x05");
        EXPECT_EQ(boxes->count(), c.message ? 1u : 0u);
        EXPECT_TRUE(window->connected());
    }
}

}  // namespace

}  // namespace synthdesk::gui::testing
