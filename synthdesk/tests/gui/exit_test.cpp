// Exit and the title bar's close button ask before unwritten registers or
// unsaved settings are thrown away.

#include "window_fixture.h"

#include <synthdesk/window_text.h>

#include <QPushButton>

#include <filesystem>
#include <optional>

namespace synthdesk::gui::testing {

using platform::MessageAnswer;

namespace {

using Exit = FileDialogTest;

TEST_F(Exit, AsksOnlyWhenSomethingWouldBeLost)
{
    const std::string save = "\n\nSave the settings before exiting?";
    const std::string changed = "The settings have changed since they were last saved or loaded.";
    const struct {
        const char *name;
        const char *field;  // typed into, or nothing
        const char *typed;
        bool leave;
        std::optional<MessageAnswer> answer;  // nothing: no box expected
        bool closes;
        std::string text;
    } rows[] = {
        {"nothing changed", nullptr, "", true, std::nullopt, true, ""},
        {"a field visited", "dataRate", nullptr, true, std::nullopt, true, ""},
        {"a register typed, discarded", "register8", "0x00abcde8", true, MessageAnswer::Discard,
         true,
         "Register 8 has not been written to the chip, and the settings have changed since they "
         "were last saved or loaded." +
             save},
        // The deviation changes R2 and R6 as well.
        {"the deviation typed, cancelled", "desiredDeviation", "25", true, MessageAnswer::Cancel,
         false,
         "Registers 2 and 6 have not been written to the chip, and the settings have changed "
         "since they were last saved or loaded." +
             save},
        // Typed and not left, closed by the title bar's button (which takes
        // no focus): the typed text counts.
        {"the data rate being typed, cancelled", "dataRate", "9.6", false, MessageAnswer::Cancel,
         false, changed + save},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        if (r.field && !r.typed) {
            find<QLineEdit>(r.field)->setFocus(Qt::TabFocusReason);
            find<QWidget>("exit")->setFocus(Qt::TabFocusReason);
        } else if (r.field && r.leave) {
            typeAndLeave(find<QLineEdit>(r.field), r.typed);
        } else if (r.field) {
            typeInto(find<QLineEdit>(r.field), r.typed);
        }
        boxes->clear();
        if (r.answer)
            boxes->script(*r.answer);
        if (r.leave)
            clickButton(find<QPushButton>("exit"));
        else
            window->close();
        EXPECT_EQ(window->isVisible(), !r.closes);
        ASSERT_EQ(boxes->count(), r.answer ? 1u : 0u);
        if (r.answer) {
            const auto requests = boxes->requests();
            const auto &box = requests[0];
            EXPECT_EQ(box.text, r.text);
            EXPECT_EQ(box.title, kExitCaption);
            EXPECT_EQ(box.buttons, platform::MessageButtons::SaveDiscardCancel);
            EXPECT_EQ(box.default_button, MessageAnswer::Save);
        }
    }
}

// Save in the box runs the save: a file written closes the window, a
// cancelled file dialog keeps it open; the title bar's close button asks too.
TEST_F(Exit, SaveInTheBoxSavesFirst)
{
    typeAndLeave(find<QLineEdit>("desiredDeviation"), "25");
    answer.reset();
    boxes->script(MessageAnswer::Save);
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(text("statusLine").toStdString(), trx5590::kSaveCancelled);
    EXPECT_EQ(boxes->count(), 1u);

    answer = path("kept.ini");
    boxes->script(MessageAnswer::Save);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(read_file(*answer).find("desiredDeviationHz=25000.000000"), std::string::npos);
}

// After a save (or a load) only what is still unsaved or unwritten is asked
// about; without a board the registers stay unwritten.
TEST_F(Exit, ASaveOrALoadIsTheNewStartingPoint)
{
    answer = path("saved.ini");
    typeAndLeave(find<QLineEdit>("desiredDeviation"), "25");
    clickButton(find<QPushButton>("saveSettings"));
    boxes->clear();
    boxes->script(MessageAnswer::Cancel);
    clickButton(find<QPushButton>("exit"));
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].text,
              "Registers 2 and 6 have not been written to the chip.\n\nSave the settings before "
              "exiting?");

    typeAndLeave(registerBox(12), "0x0000ff0c");
    clickButton(find<QPushButton>("saveSettings"));
    boxes->clear();
    boxes->script(MessageAnswer::Cancel);
    clickButton(find<QPushButton>("exit"));
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].text,
              "Registers 2, 6 and 12 have not been written to the chip.\n\nSave the settings "
              "before exiting?");

    // A load that rounds the fields ("%g") is still the starting point; it
    // brings back the words last written, so nothing is unwritten either.
    std::filesystem::remove(*answer);
    {
        const trx5590::RegisterImage img;
        ASSERT_TRUE(trx5590::saveSettings(*answer, img, {12345.678, 19000.0}));
    }
    clickButton(find<QPushButton>("loadSettings"));
    ASSERT_EQ(text("desiredDeviation"), "12.3457");
    boxes->clear();
    clickButton(find<QPushButton>("exit"));
    EXPECT_EQ(boxes->count(), 0u);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace synthdesk::gui::testing
