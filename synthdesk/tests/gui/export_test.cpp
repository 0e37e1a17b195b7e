// "Export Registers..." and "Copy Registers" through a scripted file dialog
// and the clipboard.

#include "window_fixture.h"

#include <platform/qt/file_dialog.h>
#include <trx5590/register_export.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace synthdesk::gui::testing {

using namespace trx5590;

namespace {

// Drives the register export and copy buttons from outside, as a user would: a test types values
// into the window, sets `answer` (and `answerFilter` where it matters), clicks, then reads back
// the file or the clipboard. The base fixture's handler appends each dialog request to `requests`
// and returns `answer` while the click is still being handled, so the answer has to be in place
// before the click. An empty `answer` means the user cancelled. Results are checked on three
// channels: the status line, the recorded message boxes and the written text.
class Export : public FileDialogTest {
protected:
    // Tunes the window away from its start-up words: a channel in the low
    // band, a data rate and a typed register.
    void tune()
    {
        typeAndLeave(find<QLineEdit>("channelFrequency"), "433.92");
        typeAndLeave(find<QLineEdit>("dataRate"), "9.6");
        typeAndLeave(registerBox(8), "0x00abcde8");
    }
};

TEST_F(Export, HeaderOfTheWindowsWords)
{
    tune();
    answer = path("trx5590_registers.h");
    clickButton(find<QPushButton>("exportRegisters"));

    ASSERT_EQ(requests.size(), 1u);
    const auto &request = requests[0];
    EXPECT_EQ(request.kind, platform::qt::FileDialogRequest::Kind::Save);
    EXPECT_EQ(request.initial_name, "trx5590_registers");
    EXPECT_EQ(request.default_extension, "h");
    EXPECT_TRUE(request.confirm_overwrite);
    EXPECT_EQ(request.file_kind, "registers");
    ASSERT_EQ(request.filters.size(), 4u);
    EXPECT_EQ(request.filters[0].label, "C Header Files (*.h)");
    EXPECT_EQ(request.filters[1].label, "JSON Files (*.json)");
    EXPECT_EQ(request.filters[2].label, "CSV Files (*.csv)");
    EXPECT_EQ(text("statusLine").toStdString(), "Exported registers to " + *answer);
    EXPECT_EQ(boxes->count(), 0u);

    const std::string header = read_file(*answer);
    // The space after the number in the searched text matters: without it the search for R1 would
    // also be satisfied by R10.
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        const std::string define = "#define TRX5590_R" + std::to_string(n) + " " +
                                   window->image().formatRegister(n) + "u\n";
        EXPECT_NE(header.find(define), std::string::npos) << header;
    }
    // A literal word, because the loop above takes its expected text from the image's own
    // formatter and would not notice a typed word that never reached the image.
    EXPECT_NE(header.find("#define TRX5590_R8 0x00abcde8u\n"), std::string::npos);
    // Compared with what the field shows after it was left, not with the typed 433.92, so the
    // header must agree with the screen even if the window rewrites the entry.
    EXPECT_NE(header.find(" *   RF channel frequency   " + text("channelFrequency").toStdString() +
                          " MHz\n"),
              std::string::npos)
        << header;
    // The data rate is the typed one: the image does not hold it.
    EXPECT_NE(header.find(" *   Data rate              9.6 kbps\n"), std::string::npos);
    EXPECT_NE(header.find("written by Synthdesk " TRX_VERSION "."), std::string::npos);
}

TEST_F(Export, FormatFollowsTheFileName)
{
    tune();
    answer = path("regs.json");
    clickButton(find<QPushButton>("exportRegisters"));
    const std::string json = read_file(*answer);
    EXPECT_EQ(json.rfind("{\n  \"registers\": [\n    \"" + window->image().formatRegister(0), 0),
              0u)
        << json;
    EXPECT_NE(json.find("\"data_rate_bps\": 9600,"), std::string::npos) << json;

    answer = path("regs.csv");
    clickButton(find<QPushButton>("exportRegisters"));
    const std::string csv = read_file(*answer);
    EXPECT_EQ(csv.rfind("# Crystal frequency: 11.05920 MHz\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("\nregister,word\n0," + window->image().formatRegister(0) + "\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\n8,0x00abcde8\n"), std::string::npos);
}

// A name with another extension takes the format of the filter chosen, not
// the header: "regs.txt" under the JSON filter is JSON. A format's own
// extension overrules the filter.
TEST_F(Export, AnyOtherExtensionTakesTheChosenFiltersFormat)
{
    const struct {
        const char *name;
        size_t filter;
        const char *starts;
    } rows[] = {
        {"regs.txt", 1, "{\n  \"registers\": ["},     {"regs.txt", 2, "# Crystal frequency"},
        {"regs.txt", 0, "/* TRX5590 register words"}, {"regs.txt", 3, "/* TRX5590 register words"},
        {"regs.h", 1, "/* TRX5590 register words"},   {"regs.json", 2, "{\n  \"registers\": ["},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.name << " " << row.filter);
        answer = path(row.name);
        answerFilter = row.filter;
        clickButton(find<QPushButton>("exportRegisters"));
        EXPECT_EQ(text("statusLine").toStdString(), "Exported registers to " + *answer);
        EXPECT_EQ(read_file(*answer).rfind(row.starts, 0), 0u) << read_file(*answer);
    }
}

// The export records every input that shaped the words: the dialogs'
// settings, the typed deviation, and the settings file last saved or loaded.
TEST_F(Export, RecordsEveryInputAndTheSettingsFile)
{
    typeAndLeave(find<QLineEdit>("desiredDeviation"), "25");
    answer = path("first.h");
    clickButton(find<QPushButton>("exportRegisters"));
    std::string header = read_file(*answer);
    for (const char *line :
         {" *   Desired deviation      25 kHz\n", " *   Deviation              24.975 kHz\n",
          " *   Rset                   3600 ohms\n", " *   PA bias                9µA\n",
          " *   Demod type             Correlator/demodulator\n",
          " *   Settings file          none\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(header.find(line), std::string::npos) << header;
    }

    answer = path("tuned.ini");
    clickButton(find<QPushButton>("saveSettings"));
    ASSERT_EQ(text("statusLine").toStdString(), "Saved settings file to " + *answer);
    const std::string saved = *answer;
    answer = path("second.json");
    answerFilter = 1;
    clickButton(find<QPushButton>("exportRegisters"));
    const std::string json = read_file(*answer);
    EXPECT_NE(json.find("\"settings_file\": \"" + saved + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"desired_deviation_hz\": 25000,"), std::string::npos) << json;
}

// A name typed without an extension takes the filter the user chose, and the
// format follows; "All Files" keeps the header.
TEST_F(Export, ANameWithoutExtensionTakesTheChosenFilters)
{
    const struct {
        size_t filter;
        const char *written;
        const char *starts;
    } rows[] = {
        {0, "regs.h", "/* TRX5590 register words"},
        {1, "regs.json", "{\n  \"registers\": ["},
        {2, "regs.csv", "# Crystal frequency"},
        {3, "regs.h", "/* TRX5590 register words"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.written);
        std::filesystem::remove(path(row.written));
        answer = path("regs");
        answerFilter = row.filter;
        clickButton(find<QPushButton>("exportRegisters"));
        EXPECT_EQ(text("statusLine").toStdString(), "Exported registers to " + path(row.written));
        EXPECT_EQ(read_file(path(row.written)).rfind(row.starts, 0), 0u);
        EXPECT_FALSE(std::filesystem::exists(path("regs")));
    }
    EXPECT_EQ(boxes->count(), 0u);
}

TEST_F(Export, CancelAndFailedWrite)
{
    answer.reset();
    clickButton(find<QPushButton>("exportRegisters"));
    EXPECT_EQ(text("statusLine"), "Export registers cancelled");
    EXPECT_EQ(boxes->count(), 0u);

    // A folder that does not exist: a box says so, nothing is written.
    answer = path("missing/regs.h");
    clickButton(find<QPushButton>("exportRegisters"));
    EXPECT_EQ(text("statusLine"), "Export registers failed");
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].title, "Error");
    // Only the start of the message is fixed; the reason after the colon is left open.
    EXPECT_EQ(boxes->requests()[0].text.rfind("Failed to write register file " + *answer + ": ", 0),
              0u)
        << boxes->requests()[0].text;
    EXPECT_FALSE(std::filesystem::exists(*answer));

    // An existing file is replaced whole, not appended to.
    answer = path("old.h");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the export opens it. With an append, this old text would still come first and
    // the check below would fail.
    std::ofstream(*answer) << "old content that is longer than nothing\n";
    clickButton(find<QPushButton>("exportRegisters"));
    EXPECT_EQ(read_file(*answer).rfind("/* TRX5590 register words", 0), 0u);
}

TEST_F(Export, CopyPutsTheHeaderOnTheClipboard)
{
    tune();
    // Leftover text from an earlier copy could otherwise satisfy the checks below.
    QGuiApplication::clipboard()->clear();
    clickButton(find<QPushButton>("copyRegisters"));
    EXPECT_EQ(text("statusLine"), "Copied registers to the clipboard as a C header");
    // Copying asks for no file name, so the dialog handler must not have been called.
    EXPECT_TRUE(requests.empty());

    // The same text the export writes for the same window.
    answer = path("same.h");
    clickButton(find<QPushButton>("exportRegisters"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), read_file(*answer));
    // Guards the comparison above, which two empty texts would also pass.
    EXPECT_NE(QGuiApplication::clipboard()->text().indexOf("0x00abcde8u"), -1);
}

}  // namespace

}  // namespace synthdesk::gui::testing
