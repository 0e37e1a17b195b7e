// "Save settings..." and "Load settings..." through a scripted file dialog.

#include "window_fixture.h"

#include <platform/qt/file_dialog.h>
#include <trx5590/settings_file.h>

#include <QPushButton>

#include <fstream>
#include <sys/stat.h>

namespace synthdesk::gui::testing {

using namespace trx5590;

namespace {

using SettingsFile = FileDialogTest;

// Two values are typed before the save and four are overwritten before the load. The data rate and
// R12 were still at their start-up values when saved, so the load has to bring back untouched
// values as well as typed ones.
TEST_F(SettingsFile, SaveThenLoadRestoresRegistersAndFields)
{
    // The fixture's dialog handler returns this one path for both dialogs, so the load reads the
    // file the save wrote.
    answer = path("TRX5590Settings.ini");
    typeAndLeave(find<QLineEdit>("desiredDeviation"), "25");
    // The low four bits of a register word carry its number. This word already ends in 8, so R8
    // keeps it exactly as typed.
    typeAndLeave(registerBox(8), "0x00abcde8");
    clickButton(find<QPushButton>("saveSettings"));
    ASSERT_EQ(requests.size(), 1u);
    // This refers into the vector, and the Load click below appends to it, so it must not be used
    // past that point.
    const auto &request = requests[0];
    EXPECT_EQ(request.kind, platform::qt::FileDialogRequest::Kind::Save);
    EXPECT_EQ(request.initial_name, "TRX5590Settings");
    EXPECT_EQ(request.default_extension, "ini");
    EXPECT_TRUE(request.confirm_overwrite);
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].label, "Settings Files (*.ini)");
    EXPECT_EQ(request.filters[1].label, "All Files (*.*)");
    EXPECT_EQ(text("statusLine").toStdString(), "Saved settings file to " + *answer);
    const std::string saved = read_file(*answer);
    // The field shows kHz and the file holds Hz with six decimals: 25 becomes 25000.000000.
    EXPECT_NE(saved.find("desiredDeviationHz=25000.000000"), std::string::npos) << saved;
    EXPECT_NE(saved.find("R08=0x00abcde8"), std::string::npos) << saved;

    // Change everything the file holds, then load it back.
    const auto savedWords = window->image().current;
    // Typing the start-up word back clears the highlight, so the one checked after the load can
    // only come from the load.
    typeAndLeave(registerBox(8), "0x00000008");
    ASSERT_FALSE(window->registerHighlighted(8));
    typeAndLeave(registerBox(12), "0x0000ff0c");
    typeAndLeave(find<QLineEdit>("desiredDeviation"), "60.5");
    typeAndLeave(find<QLineEdit>("dataRate"), "9.6");
    boxes->clear();
    clickButton(find<QPushButton>("loadSettings"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, platform::qt::FileDialogRequest::Kind::Open);
    // It opens in the folder the save chose, not the working directory.
    EXPECT_EQ(requests[1].initial_name, path("TRX5590Settings"));
    EXPECT_EQ(window->image().current, savedWords);
    EXPECT_EQ(text("desiredDeviation"), "25");
    // 9.6 was typed after the save; 19 is the start-up rate the file recorded.
    EXPECT_EQ(text("dataRate"), "19");
    EXPECT_EQ(registerBox(8)->text(), "0x00abcde8");
    EXPECT_EQ(text("statusLine").toStdString(), "Loaded settings from " + *answer);
    EXPECT_EQ(boxes->count(), 0u);
    // Loading leaves the written words alone: R8 differs from what the chip
    // was last given and shows as modified until its Update.
    EXPECT_TRUE(window->registerHighlighted(8));
    // The load puts back R12's start-up word, which equals the written one, so the highlight from
    // 0x0000ff0c goes away.
    EXPECT_FALSE(window->registerHighlighted(12));
}

TEST_F(SettingsFile, CancelledDialogsChangeNothing)
{
    // With no answer the handler returns nullopt, which stands for a cancelled dialog.
    answer.reset();
    // Plain auto takes a copy; a reference would compare the image with itself below.
    const auto before = window->image().current;
    clickButton(find<QPushButton>("saveSettings"));
    EXPECT_EQ(text("statusLine").toStdString(), kSaveCancelled);
    clickButton(find<QPushButton>("loadSettings"));
    EXPECT_EQ(text("statusLine").toStdString(), kLoadCancelled);
    EXPECT_EQ(window->image().current, before);
    EXPECT_EQ(text("desiredDeviation"), "50");
    EXPECT_EQ(boxes->count(), 0u);
}

// A file that fails to load changes nothing in the window: not the crystal
// and registers read before the bad key, not the two fields.
TEST_F(SettingsFile, AFailedLoadChangesNothing)
{
    // The crystal, the resistor, both fields and R02 differ from the window's values, so any of
    // them applied before the error would show.
    const std::string head = "[Config]\nxtalHz=10000000.000000\nRsetOhms=4000.000000\n"
                             "[UI]\ndesiredDeviationHz=30000.000000\ndataRateBps=9600.000000\n"
                             "[Registers]\nR00=0x7a73f740\nR01=0x00469011\nR02=0x12345678\n";
    // Each row follows the head, so reading gets as far as R02 and fails at R03: once for the
    // capital X in its prefix, once because it is absent although R04 is there.
    const struct {
        const char *name, *rest, *reason;
    } rows[] = {
        {"bad.ini", "R03=0X006F1253\nR04=0x00000004\n",
         "R03=0X006F1253 is not \"0x\" followed by a 32-bit hexadecimal number."},
        {"missing.ini", "R04=0x00000004\n", "R03 is missing."},
    };
    const QString channel = text("channelFrequency");
    const auto before = window->image().current;
    // A marker text tells an untouched status line from one that was cleared.
    window->showStatus(QStringLiteral("before"));
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        answer = path(r.name);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the click reads it.
        std::ofstream(*answer) << head << r.rest;
        boxes->clear();
        clickButton(find<QPushButton>("loadSettings"));
        ASSERT_EQ(boxes->count(), 1u);
        EXPECT_EQ(boxes->requests()[0].text, std::string(kLoadFailed) + "\n" + r.reason);
        EXPECT_EQ(boxes->requests()[0].title, kErrorCaption);
        EXPECT_EQ(window->image().current, before);
        EXPECT_EQ(window->image().xtalHz, 11059200.0);
        EXPECT_EQ(window->image().RsetOhms, 3600.0);
        EXPECT_EQ(registerBox(2)->text(), "0x80256032");
        EXPECT_FALSE(window->registerHighlighted(2));
        EXPECT_EQ(text("channelFrequency"), channel);
        EXPECT_EQ(text("crystalFrequency"), "11.05920");
        EXPECT_EQ(text("desiredDeviation"), "50");
        EXPECT_EQ(text("dataRate"), "19");
        EXPECT_EQ(text("chargePumpCurrent"), "1.444 mA");
        EXPECT_EQ(text("statusLine"), "before");
    }
}

// Values the window refuses when typed are refused in a file too: the window
// would show a crystal of 0 MHz, an Rx CLK of nan and an infinite current.
TEST_F(SettingsFile, ACrystalOrResistorTheWindowRefusesStopsTheLoadNamingTheKey)
{
    // Each row has one bad value beside a good one, so the reason must name the right key. Zero
    // itself is refused, and the message quotes the value as the file spells it.
    const struct {
        const char *config, *reason;
    } rows[] = {
        {"xtalHz=0\nRsetOhms=4000",
         "xtalHz=0 is not a crystal frequency: it must be above 0 and at most 40 MHz."},
        {"xtalHz=-5\nRsetOhms=4000",
         "xtalHz=-5 is not a crystal frequency: it must be above 0 and at most 40 MHz."},
        {"xtalHz=11059200\nRsetOhms=0",
         "RsetOhms=0 is not a charge-pump set resistor: it must be above 0 ohms."},
    };
    const QString crystal = text("crystalFrequency");
    const QString pfd = text("pfdFrequency");
    const QString rxClk = text("rxClk");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.config);
        answer = path("refused.ini");
        // R01 and later are absent too, yet the expected reason names the [Config] key, so that
        // check has to be reported ahead of a missing register.
        std::ofstream(*answer) << "[Config]\n" << r.config << "\n[Registers]\nR00=0x7a73f740\n";
        boxes->clear();
        clickButton(find<QPushButton>("loadSettings"));
        ASSERT_EQ(boxes->count(), 1u);
        EXPECT_EQ(boxes->requests()[0].text, std::string(kLoadFailed) + "\n" + r.reason);
        EXPECT_EQ(boxes->requests()[0].title, kErrorCaption);
        EXPECT_EQ(window->image().RsetOhms, 3600.0);
        EXPECT_EQ(text("chargePumpCurrent"), "1.444 mA");
        EXPECT_EQ(text("rxClk"), rxClk);
        EXPECT_EQ(text("pfdFrequency"), pfd);
        EXPECT_EQ(text("crystalFrequency"), crystal);
        // This rules out only the success message; it does not fix what the line shows.
        EXPECT_NE(text("statusLine").toStdString(), loadedStatus(*answer));
    }
}

TEST_F(SettingsFile, UnwritableFileShowsTheSaveFailure)
{
    const std::string fifo = path("fifo.ini");
    // Opening a FIFO for writing normally blocks until a reader appears, so the save must refuse
    // it without waiting or the test hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The members are strings, not pointers as in the tables above, because path() returns a
    // temporary that would be gone before the loop.
    const struct {
        std::string target, reason;
    } rows[] = {
        {path("missing-folder/settings.ini"), "No such file or directory"},
        {fifo, "Not a regular file"},
        {path(""), "Is a directory"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.target);
        answer = r.target;
        boxes->clear();
        clickButton(find<QPushButton>("saveSettings"));
        ASSERT_EQ(boxes->count(), 1u);
        EXPECT_EQ(boxes->requests()[0].text,
                  std::string(kSaveFailed) + "\n" + r.target + ": " + r.reason + ".");
        EXPECT_EQ(boxes->requests()[0].title, kErrorCaption);
        // The box alone reports a failed save; the status line stays empty.
        EXPECT_EQ(text("statusLine"), "");
    }
}

}  // namespace
}  // namespace synthdesk::gui::testing
