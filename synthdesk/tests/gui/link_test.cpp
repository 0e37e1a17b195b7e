// The window on the in-process simulated board: connect and disconnect with
// chip select, writing registers, and readback through the chip model.

#include "readback_dialog.h"
#include "window_fixture.h"

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>

#include <QComboBox>
#include <QPushButton>

#include <vector>

namespace synthdesk::gui::testing {

using namespace trx5590;

namespace {

// Fixture that puts a simulated board behind the window, so a test can compare what the window
// shows with both the requests the board received and the registers the chip model holds.
class Link : public WindowTest {
protected:
    Link()
    {
        // The raw pointer has to be taken before the move: once the board owns the firmware, owned
        // is null.
        auto owned = boardsim::make_trx5590_firmware();
        firmware = owned.get();
        board = std::make_unique<boardsim::Board>(std::move(owned));
        attached = std::make_unique<boardsim::AttachedBoard>(*board);
    }

    void connectBoard()
    {
        // Clearing the log after connecting means writtenWords() covers only what the test does
        // next. A failed assertion here ends this helper, not the calling test.
        clickButton(find<QPushButton>("connectUsb"));
        ASSERT_TRUE(window->connected());
        board->clear_requests();
    }

    // Register words the board was asked to write, in order.
    std::vector<uint32_t> writtenWords() const
    {
        std::vector<uint32_t> words;
        // A register write is five bytes: the opcode, then the word with its highest byte first.
        // The bytes 00 12 34 55 after the opcode give 0x00123455. Requests of another length or
        // opcode are skipped.
        for (const auto &request : board->requests())
            if (request.size() == 5 && request[0] == boardsim::kOpWriteChipReg)
                words.push_back(uint32_t(request[1]) << 24 | uint32_t(request[2]) << 16 |
                                uint32_t(request[3]) << 8 | request[4]);
        return words;
    }

    // Not owned: it points into board and is valid only while board lives.
    boardsim::Trx5590Firmware *firmware = nullptr;
    std::unique_ptr<boardsim::Board> board;
    // Declared after board so that it is destroyed first, while the board it refers to still
    // exists.
    std::unique_ptr<boardsim::AttachedBoard> attached;
};

TEST_F(Link, ConnectShowsTheVersionsSelectsTheChipAndChangesNoBox)
{
    typeAndLeave(registerBox(2), "0x12345678");
    // Taken after the typing, so the later comparison is with what the boxes really show, edited
    // register 2 included.
    std::vector<QString> before;
    for (int n = 0; n < kRegisterCount; ++n)
        before.push_back(registerBox(n)->text());

    // Clicked directly instead of through connectBoard(), which would clear the request log and
    // leave the check for unwanted writes with nothing to find.
    clickButton(find<QPushButton>("connectUsb"));
    ASSERT_TRUE(window->connected());
    EXPECT_EQ(text("connectedLine"), "TRX5590 target board. (S/W versions  RPC=0x02, MAC=0x05)");
    EXPECT_TRUE(firmware->chip_selected());
    EXPECT_FALSE(find<QPushButton>("connectUsb")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("disconnectUsb")->isEnabled());
    EXPECT_TRUE(writtenWords().empty());
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(registerBox(n)->text(), before[size_t(n)]);
        // Connecting neither clears the highlight of the edited register nor adds one elsewhere.
        EXPECT_EQ(window->registerHighlighted(n), n == 2);
    }
    EXPECT_EQ(boxes->count(), 0u);

    clickButton(find<QPushButton>("disconnectUsb"));
    EXPECT_FALSE(window->connected());
    EXPECT_FALSE(firmware->chip_selected());
    EXPECT_EQ(text("connectedLine"), "USB Link Inactive");
    EXPECT_TRUE(find<QPushButton>("connectUsb")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("disconnectUsb")->isEnabled());

    // The link can be opened again.
    clickButton(find<QPushButton>("connectUsb"));
    EXPECT_TRUE(window->connected());
    EXPECT_TRUE(firmware->chip_selected());
}

TEST_F(Link, ConnectWithoutABoardStaysDisconnected)
{
    // Ends the attachment but keeps the board object, so the window finds nothing to connect to.
    attached.reset();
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
    // One edit inside the range 0 to 6 and one outside it, both made before the link is open.
    typeAndLeave(registerBox(5), "0x00123455");
    typeAndLeave(registerBox(9), "0x00000109");
    connectBoard();
    clickButton(find<QPushButton>("update0to6"));

    std::vector<uint32_t> expected;
    for (int n = 0; n <= 6; ++n)
        expected.push_back(window->image().getRegister(n));
    // Comparing whole lists checks the order and also that there are exactly seven writes, with
    // none for register 9.
    EXPECT_EQ(writtenWords(), expected);
    for (int n = 0; n <= 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(firmware->chip_register(n), window->image().getRegister(n));
        EXPECT_FALSE(window->registerHighlighted(n));
    }
    EXPECT_EQ(text("statusLine"), "Updated register 6...");
    // Only 0 to 6: register 9 keeps its highlight.
    EXPECT_TRUE(window->registerHighlighted(9));
    // Shows that the chip does not hold the word yet, so the match after update9 must come from
    // that click.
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
        // setCurrentIndex() does not emit activated, which Qt reserves for a choice by the user,
        // so the test emits it by hand.
        emit mode->activated(1);
        EXPECT_TRUE(adc->isEnabled());
        mode->setCurrentIndex(3);
        emit mode->activated(3);
        EXPECT_FALSE(adc->isEnabled());
        dialog.findChild<QPushButton *>("read")->click();
        // Copied out before the dialog is closed, for the checks that follow.
        shown = dialog.findChild<QLineEdit *>("result")->text();
        dialog.findChild<QPushButton *>("close")->click();
    });
    EXPECT_EQ(shown, "Product code 0x21, Revision code 0x05");
    // Dropping the last hex digit, the register number 7, from 0x000001c7 leaves 0x1c, the control
    // byte looked for in the requests below.
    EXPECT_EQ(registerBox(7)->text(), "0x000001c7");
    EXPECT_TRUE(window->registerHighlighted(7));
    // The request went to the board as the readback control byte.
    bool sawRead = false;
    for (const auto &request : board->requests())
        if (request.size() == 2 && request[0] == boardsim::kOpReadChipReg && request[1] == 0x1C)
            sawRead = true;
    EXPECT_TRUE(sawRead);

    // The read left the highlight on; writing register 7 itself clears it.
    clickButton(find<QPushButton>("update7"));
    EXPECT_FALSE(window->registerHighlighted(7));
}

TEST_F(Link, ClosingTheWindowDeselectsTheChipAndClosesTheLink)
{
    connectBoard();
    ASSERT_TRUE(firmware->chip_selected());
    // Nothing was typed, so no question about unsaved work is expected and no answer is scripted.
    // The fixture owns the firmware, so it can still be inspected after the window closes.
    clickButton(find<QPushButton>("exit"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->connected());
    EXPECT_FALSE(firmware->chip_selected());
}

}  // namespace
}  // namespace synthdesk::gui::testing
