// The window on the in-process simulated board: connect and disconnect with
// chip select, writing registers, and readback through the chip model, with
// the board's faults injected.

#include "../sim_board.h"
#include "readback_dialog.h"
#include "window_fixture.h"

#include <synthdesk/window_text.h>
#include <trx5590/synthesizer.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <vector>

namespace synthdesk::gui::testing {

using namespace trx5590;

namespace {

using synthdesk::testing::SimBoard;

class Link : public WindowTest {
protected:
    void connectBoard()
    {
        clickButton(find<QPushButton>("connectUsb"));
        ASSERT_TRUE(window->connected());
        board->clear_requests();
    }

    std::vector<uint32_t> writtenWords() const { return sim.writtenWords(); }

    SimBoard sim;
    boardsim::Board *board = &sim.board();
    boardsim::Trx5590Firmware *firmware = &sim.firmware();
};

TEST_F(Link, ConnectShowsTheVersionsSelectsTheChipAndChangesNoBox)
{
    typeAndLeave(registerBox(2), "0x12345678");
    std::vector<QString> before;
    for (int n = 0; n < kRegisterCount; ++n)
        before.push_back(registerBox(n)->text());

    clickButton(find<QPushButton>("connectUsb"));
    ASSERT_TRUE(window->connected());
    EXPECT_EQ(text("connectedLine"), "TRX5590 target board. (S/W versions  RPC=0x02, MAC=0x05)");
    // The title names the board the link has (the simulated board's default).
    EXPECT_EQ(window->windowTitle(), "Synthdesk - board SIM0001, serial SIM0001");
    EXPECT_TRUE(firmware->chip_selected());
    EXPECT_FALSE(find<QPushButton>("connectUsb")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("disconnectUsb")->isEnabled());
    EXPECT_TRUE(writtenWords().empty());
    // The window cannot know what the board holds: every register counts
    // as not written.
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(registerBox(n)->text(), before[size_t(n)]);
        EXPECT_TRUE(window->registerHighlighted(n));
    }
    EXPECT_EQ(boxes->count(), 0u);

    clickButton(find<QPushButton>("disconnectUsb"));
    EXPECT_FALSE(window->connected());
    EXPECT_FALSE(firmware->chip_selected());
    EXPECT_EQ(text("connectedLine"), "USB Link Inactive");
    EXPECT_EQ(window->windowTitle(), "Synthdesk");
    EXPECT_TRUE(find<QPushButton>("connectUsb")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("disconnectUsb")->isEnabled());

    // The link can be opened again.
    clickButton(find<QPushButton>("connectUsb"));
    EXPECT_TRUE(window->connected());
    EXPECT_TRUE(firmware->chip_selected());
}

TEST_F(Link, ConnectWithoutABoardStaysDisconnected)
{
    sim.detach();
    clickButton(find<QPushButton>("connectUsb"));
    EXPECT_FALSE(window->connected());
    EXPECT_EQ(text("connectedLine"), "USB Link Inactive");
    EXPECT_TRUE(find<QPushButton>("connectUsb")->isEnabled());
    // Remcall reports the failure itself; the window adds nothing.
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].title, "RPC error");
}

TEST_F(Link, Update0To6WritesTheRegistersInOrder)
{
    typeAndLeave(registerBox(5), "0x00123455");
    typeAndLeave(registerBox(9), "0x00000109");
    connectBoard();
    clickButton(find<QPushButton>("update0to6"));

    std::vector<uint32_t> expected;
    for (int n = 0; n <= 6; ++n)
        expected.push_back(window->image().getRegister(n));
    EXPECT_EQ(writtenWords(), expected);
    for (int n = 0; n <= 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(firmware->chip_register(n), window->image().getRegister(n));
        EXPECT_FALSE(window->registerHighlighted(n));
    }
    EXPECT_EQ(text("statusLine"), "Updated register 6...");
    // Only 0 to 6: register 9 keeps its highlight.
    EXPECT_TRUE(window->registerHighlighted(9));
    EXPECT_NE(firmware->chip_register(9), 0x00000109u);

    clickButton(find<QPushButton>("update9"));
    EXPECT_EQ(firmware->chip_register(9), 0x00000109u);
    EXPECT_EQ(text("statusLine"), "Updated register 9...");
    EXPECT_FALSE(window->registerHighlighted(9));
}

TEST_F(Link, ReadbackShowsTheDecodedValueAndLeavesR7Modified)
{
    auto *readback = find<QPushButton>("readback");
    EXPECT_FALSE(readback->isEnabled());
    connectBoard();
    ASSERT_TRUE(readback->isEnabled());

    QString shown;
    withDialog<ReadbackDialog>(readback, [&](ReadbackDialog &dialog) {
        auto *mode = dialog.findChild<QComboBox *>("readbackMode");
        auto *adc = dialog.findChild<QComboBox *>("adcMode");
        ASSERT_NE(mode, nullptr);
        EXPECT_FALSE(adc->isEnabled());
        mode->setCurrentIndex(1);
        emit mode->activated(1);
        EXPECT_TRUE(adc->isEnabled());
        mode->setCurrentIndex(3);
        emit mode->activated(3);
        EXPECT_FALSE(adc->isEnabled());
        dialog.findChild<QPushButton *>("read")->click();
        shown = dialog.findChild<QLineEdit *>("result")->text();
        dialog.findChild<QPushButton *>("close")->click();
    });
    EXPECT_EQ(shown, "Product code 0x21, Revision code 0x05");
    EXPECT_EQ(registerBox(7)->text(), "0x000001c7");
    EXPECT_TRUE(window->registerHighlighted(7));
    // The request went to the board as the readback control byte.
    bool sawRead = false;
    for (const auto &request : board->requests())
        if (request.size() == 2 && request[0] == PL_WIRE_OP_DD_READ_5590_REG && request[1] == 0x1C)
            sawRead = true;
    EXPECT_TRUE(sawRead);

    clickButton(find<QPushButton>("update7"));
    EXPECT_FALSE(window->registerHighlighted(7));
}

TEST_F(Link, ClosingTheWindowDeselectsTheChipAndClosesTheLink)
{
    connectBoard();
    ASSERT_TRUE(firmware->chip_selected());
    // Nothing written since the link opened: the question, answered Discard.
    boxes->script(platform::MessageAnswer::Discard);
    clickButton(find<QPushButton>("exit"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->connected());
    EXPECT_FALSE(firmware->chip_selected());
}

// A failed write is not reported as done: its register and the ones the
// batch did not reach stay red, one box for the whole batch.
TEST_F(Link, AFailedUpdateKeepsItsHighlightAndStopsTheBatch)
{
    for (int n = 0; n <= 6; ++n)
        typeAndLeave(registerBox(n), QStringLiteral("0x00abc%1").arg(n, 2, 10, QLatin1Char('0')));
    connectBoard();
    sim.failRequests(SimBoard::registerWrite(3));
    clickButton(find<QPushButton>("update0to6"));

    EXPECT_EQ(text("statusLine"), "Failed to update register 3; registers 4-6 not written");
    EXPECT_EQ(boxes->count(), 1u);
    EXPECT_EQ(writtenWords().size(), 4u);
    for (int n = 0; n <= 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(window->registerHighlighted(n), n >= 3);
    }
    EXPECT_TRUE(window->connected());
}

TEST_F(Link, AFailedConnectShowsNoVersionsAndStaysDisconnected)
{
    sim.failRequests(SimBoard::opcode(PL_WIRE_OP_MAC_GET_SW_VERSION));
    clickButton(find<QPushButton>("connectUsb"));
    EXPECT_FALSE(window->connected());
    EXPECT_EQ(text("connectedLine"), "USB Link Inactive");
    EXPECT_EQ(text("statusLine").toStdString(), kVersionReadFailed);
    EXPECT_TRUE(find<QPushButton>("connectUsb")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("disconnectUsb")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("update0to6")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("readback")->isEnabled());
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].title, "RPC error");
    board->sync();
    EXPECT_EQ(sim.opcodes(), std::vector<uint8_t>{PL_WIRE_OP_MAC_GET_SW_VERSION});

    // Once the board answers, the failure is not shown beside the versions.
    sim.failRequests([](std::span<const uint8_t>) { return false; });
    clickButton(find<QPushButton>("connectUsb"));
    EXPECT_TRUE(window->connected());
    EXPECT_EQ(text("connectedLine"), "TRX5590 target board. (S/W versions  RPC=0x02, MAC=0x05)");
    EXPECT_EQ(text("statusLine"), "");
}

TEST_F(Link, AFailedReadbackShowsNoValue)
{
    connectBoard();
    sim.failRequests(SimBoard::opcode(PL_WIRE_OP_DD_READ_5590_REG));
    EXPECT_EQ(readBack(0), "Read failed");
    EXPECT_EQ(boxes->count(), 1u);
    // The request is in R7 of the image, which the chip may not hold.
    EXPECT_EQ(registerBox(7)->text(), "0x00000107");
    EXPECT_TRUE(window->registerHighlighted(7));
}

// Refused by the synthesizer, a mode switch leaves every register as it was,
// so the word Update 0 writes is the one its box shows.
TEST_F(Link, UpdateWritesTheWordItsBoxShows)
{
    typeAndLeave(find<QLineEdit>("channelFrequency"), "433.92");
    QLineEdit *channel = find<QLineEdit>("channelFrequency");
    typeInto(channel, "abc");
    clickButton(find<QRadioButton>("tx"));
    ASSERT_EQ(text("statusLine").toStdString(), trx5590::kInvalidChannel);

    connectBoard();
    clickButton(find<QPushButton>("update0"));
    ASSERT_EQ(writtenWords().size(), 1u);
    EXPECT_EQ(QStringLiteral("0x%1").arg(writtenWords()[0], 8, 16, QLatin1Char('0')),
              registerBox(0)->text());
    EXPECT_EQ(firmware->chip_register(0) >> 27 & 1u, 1u);  // still receive mode
}

// An Update whose box holds a refused text writes nothing: the word it would
// write is not the one on screen. Leaving the box gives the entry up, and
// the box shows the word again.
TEST_F(Link, UpdateOfABoxHoldingARefusedTextWritesNothing)
{
    connectBoard();
    QLineEdit *box = registerBox(3);
    typeInto(box, "abc");
    clickButton(find<QPushButton>("update3"));
    board->sync();
    EXPECT_TRUE(writtenWords().empty());
    EXPECT_EQ(text("statusLine").toStdString(), kInvalidRegisterValue);
    EXPECT_EQ(box->text(), "abc");
    EXPECT_EQ(QApplication::focusWidget(), box);

    clickButton(find<QPushButton>("update3"));
    EXPECT_EQ(box->text(), "0x006f1253");
    EXPECT_EQ(writtenWords(), std::vector<uint32_t>{0x006f1253u});
}

// No key writes to the chip behind the user's back: Enter in a field commits
// the field, Enter on a check box does nothing, Enter on a focused Update
// button presses that button only.
TEST_F(Link, EnterWritesOnlyFromAFocusedWriteButton)
{
    connectBoard();
    QLineEdit *box = registerBox(2);
    typeInto(box, "0x12345678");
    QTest::keyClick(box, Qt::Key_Return);
    auto *pll = find<QCheckBox>("pll");
    pll->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pll, Qt::Key_Return);
    board->sync();
    EXPECT_TRUE(writtenWords().empty());
    EXPECT_EQ(window->image().getRegister(2), 0x12345672u);
    EXPECT_TRUE(window->registerHighlighted(2));

    auto *update2 = find<QPushButton>("update2");
    update2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(update2, Qt::Key_Return);
    EXPECT_EQ(writtenWords(), std::vector<uint32_t>{0x12345672u});
    EXPECT_FALSE(window->registerHighlighted(2));
    EXPECT_EQ(text("statusLine"), "Updated register 2...");
}

// Exit names only the registers the chip has not got; once every one is
// written, what is left to ask about is the unsaved settings.
TEST_F(Link, ExitAsksOnlyAboutRegistersTheChipHasNotGot)
{
    connectBoard();
    // After the connect nothing counts as written; all of them are now.
    for (int n = 0; n < kRegisterCount; ++n)
        window->updateRegister(n);
    typeAndLeave(registerBox(8), "0x00abcde8");
    window->updateRegister(8);
    ASSERT_FALSE(window->image().isModified(8));
    window->image().setRegister(9, 0x1239);
    window->refreshRegisterBoxes();
    boxes->script(platform::MessageAnswer::Cancel);
    clickButton(find<QPushButton>("exit"));
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].text.rfind("Register 9 has not been written to the chip,", 0),
              0u);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->connected());

    window->updateRegister(9);
    boxes->clear();
    // The register words changed since start-up: the settings question
    // remains, answered Discard.
    boxes->script(platform::MessageAnswer::Discard);
    clickButton(find<QPushButton>("exit"));
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].text.rfind("The settings have changed", 0), 0u);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->connected());
    EXPECT_FALSE(firmware->chip_selected());
}

// The board is unplugged while connected, and a board with the same serial
// is plugged in: the window says so and shows the link inactive, Connect
// works on the new board, and nothing counts as written on it.
TEST_F(Link, ABoardThatGoesAwayClosesTheLinkAndConnectWorksWhenItIsBack)
{
    connectBoard();
    for (int n = 0; n < kRegisterCount; ++n)
        window->updateRegister(n);
    ASSERT_FALSE(window->registerHighlighted(3));
    sim.detach();
    // The window looks every half second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->connected(); }, 5000));
    EXPECT_EQ(text("statusLine").toStdString(), kBoardDisconnected);
    EXPECT_EQ(text("connectedLine"), "USB Link Inactive");
    EXPECT_EQ(window->windowTitle(), "Synthdesk");
    EXPECT_TRUE(find<QPushButton>("connectUsb")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("disconnectUsb")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("update3")->isEnabled());
    EXPECT_EQ(boxes->count(), 0u);

    SimBoard again;
    clickButton(find<QPushButton>("connectUsb"));
    ASSERT_TRUE(window->connected());
    EXPECT_TRUE(again.firmware().chip_selected());
    EXPECT_EQ(text("statusLine"), "");
    for (int n = 0; n < kRegisterCount; ++n)
        EXPECT_TRUE(window->registerHighlighted(n)) << n;
    clickButton(find<QPushButton>("update3"));
    EXPECT_EQ(text("statusLine"), "Updated register 3...");
    EXPECT_FALSE(window->registerHighlighted(3));
    EXPECT_EQ(boxes->count(), 0u);
    clickButton(find<QPushButton>("disconnectUsb"));
}

}  // namespace
}  // namespace synthdesk::gui::testing
