// The window on a board whose link has faults: each fault shows once, and
// the next action works without Disconnect and Connect.

#include "../sim_board.h"
#include "readback_dialog.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QPushButton>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace synthdesk::gui::testing {

namespace {

using synthdesk::testing::SimBoard;

class LinkFaults : public WindowTest {
protected:
    QString readBack(int mode)
    {
        QString shown;
        withDialog<ReadbackDialog>(find<QPushButton>("readback"), [&](ReadbackDialog &dialog) {
            auto *modes = dialog.findChild<QComboBox *>("readbackMode");
            modes->setCurrentIndex(mode);
            emit modes->activated(mode);
            dialog.findChild<QPushButton *>("read")->click();
            shown = dialog.findChild<QLineEdit *>("result")->text();
            dialog.findChild<QPushButton *>("close")->click();
        });
        // Focus moves only count in the active window.
        EXPECT_TRUE(waitForActive(window.get()));
        return shown;
    }

    SimBoard sim;
};

TEST_F(LinkFaults, AfterEachFaultTheNextActionWorks)
{
    clickButton(find<QPushButton>("connectUsb"));
    ASSERT_TRUE(window->connected());
    EXPECT_EQ(readBack(2), "Filter cal 101");

    struct Case {
        const char *name;
        std::function<void(boardsim::Board &)> inject;
        const char *box;  // the text of the one box the fault shows; null: none
    };
    const Case cases[] = {
        {"I2C error", [](boardsim::Board &b) { b.send_i2c_error(0x02); },
         "dd_write_5590_reg() failed:\nI2C communication error (0x02)"},
        {"unknown notice", [](boardsim::Board &b) { b.send_notice(0x05); },
         "dd_write_5590_reg() failed:\nReceived an unknown message type (0x05)"},
        {"request write fails",
         [](boardsim::Board &b) { b.fail_next_transfer(boardsim::kRequestEndpoint); },
         "dd_write_5590_reg() failed:\nUnexpected USB timeout while sending message"},
        {"return value read fails",
         [](boardsim::Board &b) { b.fail_next_transfer(boardsim::kDataEndpoint); },
         "dd_write_5590_reg() failed:\nUnexpected USB timeout retrieving return value data"},
        {"notice read fails",
         [](boardsim::Board &b) { b.fail_next_transfer(boardsim::kNoticeEndpoint); }, nullptr},
    };
    uint32_t word = 0x00001009;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes->clear();
        c.inject(sim.board());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the link has taken it
        word += 0x100;
        typeAndLeave(registerBox(9), QStringLiteral("0x%1").arg(word, 8, 16, QLatin1Char('0')));
        clickButton(find<QPushButton>("update9"));
        if (c.box) {
            ASSERT_EQ(boxes->count(), 1u);
            EXPECT_EQ(boxes->requests()[0].title, "RPC error");
            EXPECT_EQ(boxes->requests()[0].text, c.box);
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
        EXPECT_EQ(boxes->count(), c.box ? 1u : 0u);
        EXPECT_TRUE(window->connected());
    }
}

}  // namespace

}  // namespace synthdesk::gui::testing
