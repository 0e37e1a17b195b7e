#include "window_support.h"

#include <airbench/event_log.h>
#include <airbench/link_cadence.h>
#include <airbench/log_file.h>
#include <airbench/mac_events.h>
#include <airbench/requests.h>
#include <airbench/text_codec.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/qt/message_box_qt.h>
#include <platform/qt/testing/scripted_file_dialogs.h>
#include <platform/testing/recording_message_box.h>
#include <platform/testing/temp_dir.h>
#include <platform/value_text.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

namespace {

using namespace airbench;
using namespace airbench::testing;
using gui::CMainDlg;
using platform::testing::read_file;

// A window running on the in-process simulated board.
class WindowTest : public BoardWindowTest {
protected:
    // Clicks and waits until the log holds the line.
    bool click_and_wait(int id, const std::string &line)
    {
        click(*dlg_, id);
        return serve_until([&] { return has_line(line); });
    }

    // Focus changes need the window to be the active one.
    void activate()
    {
        dlg_->activateWindow();
        ASSERT_TRUE(serve_until([&] { return QApplication::activeWindow() == dlg_.get(); }, 5000));
    }

    platform::testing::RecordingMessageBox boxes_;
};

TEST_F(WindowTest, StartUpAndShutdownLinesInOrderInModelAndControl)
{
    click(*dlg_, IDC_CLOSE);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->has_scheduler_thread());
    const std::vector<std::string> expected = {
        "Please wait, initialising...",
        "   RPC initialised",
        platform::format_value("   Target S/W RPC version 0x%02X, MAC version 0x%02X",
                               boardsim::kDefaultRpcVersion, boardsim::kDefaultMacVersion),
        "Initialisation complete",
        "Shutting down...",
        "   RPC shut down",
        "   Scheduler thread shut down",
        "Shutdown complete",
    };
    EXPECT_EQ(model_lines(), expected);
    EXPECT_EQ(shown_lines(*dlg_), expected);
    EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(WindowTest, TheWindowsCloseCommandShutsDownOnce)
{
    dlg_->close();
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(model_lines().back(), "Shutdown complete");
    const auto n = model_lines().size();
    dlg_->close();  // once only
    EXPECT_EQ(model_lines().size(), n);
}

// Escape in a field, or anywhere in the window, must not end the session:
// the event log would be lost with it.
TEST_F(WindowTest, EscapeDoesNotCloseTheWindow)
{
    activate();
    for (int id : {IDC_TX_DATA, IDC_DEST_ADDRESS, IDC_BYTE_ADDRESS, IDC_TRANSMIT}) {
        SCOPED_TRACE(id);
        QWidget *w = dlg_->control(id);
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(dlg_->isVisible());
    }
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(has_line("Shutting down..."));
    click(*dlg_, IDC_CLOSE);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_TRUE(has_line("Shutdown complete"));
}

TEST_F(WindowTest, InitialStateOfTheWindow)
{
    // The board the link opened, by its name and serial (the simulated
    // board's default).
    EXPECT_EQ(dlg_->windowTitle(), "Airbench - board SIM0001, serial SIM0001");
    EXPECT_EQ(text_of(*dlg_, IDC_DEST_ADDRESS), "0x06");
    EXPECT_EQ(text_of(*dlg_, IDC_BYTE_ADDRESS), "0x0000");
    EXPECT_EQ(text_of(*dlg_, IDC_DATA_WORD), "0x00000000");
    EXPECT_EQ(ctl<QLabel>(*dlg_, IDC_BYTE_COUNT)->text(), "(0 bytes)");
    EXPECT_EQ(ctl<QLabel>(*dlg_, IDC_LOG_FILE_LABEL)->text(), "No log file");
    EXPECT_TRUE(ctl<QRadioButton>(*dlg_, IDC_HEX)->isChecked());
    EXPECT_FALSE(ctl<QCheckBox>(*dlg_, IDC_ACKNOWLEDGED)->isChecked());
    EXPECT_EQ(dlg_->data_mode(), DATA_MODE_HEX);
    EXPECT_EQ(dlg_->config_state().name, "No config loaded");
    EXPECT_EQ(dlg_->config_state().path, "Airbench.ini");
    const PROTOCOL_CONFIG_T zero{};
    EXPECT_EQ(std::memcmp(&dlg_->config_state().config, &zero, sizeof zero), 0);
    auto *edit = ctl<QPushButton>(*dlg_, IDC_EDIT_CONFIG);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Edit Protocol Configuration...");
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(QFontInfo(dlg_->event_log_box()->font()).fixedPitch());
}

TEST_F(WindowTest, TransmitEndToEndWithTheLaterEventAndTheEchoedPacket)
{
    click(*dlg_, IDC_ASCII);
    set_text(*dlg_, IDC_TX_DATA, "Hello\\x0a");
    EXPECT_EQ(ctl<QLabel>(*dlg_, IDC_BYTE_COUNT)->text(), "(6 bytes)");
    ctl<QCheckBox>(*dlg_, IDC_ACKNOWLEDGED)->setChecked(true);
    click(*dlg_, IDC_TRANSMIT);
    ASSERT_TRUE(serve_until([] { return has_line_starting("-- 0x0000  0x48"); }));

    const std::vector<std::string> lines = model_lines();
    auto at = [&](const std::string &l) {
        return std::find(lines.begin(), lines.end(), l) - lines.begin();
    };
    const auto request = at(">> max_tx_packet(0x06, TRUE, 0x06, ...)");
    const auto result = at("<< MAC_TX_ACCEPTED");
    const auto success = at("-- Transmit to address 0x06 succeeded");
    ASSERT_LT(request, long(lines.size()));
    // The transmit event may be logged before the call's result (the polling
    // thread can read it before the scheduler thread takes the answer), but
    // the result is the first result line after the request.
    const auto first_result =
        std::find_if(lines.begin() + request, lines.end(),
                     [](const std::string &l) { return l.rfind("<< ", 0) == 0; });
    EXPECT_EQ(first_result - lines.begin(), result);
    ASSERT_LT(result, long(lines.size()));
    ASSERT_LT(success, long(lines.size()));
    EXPECT_GT(success, request);
    ASSERT_TRUE(has_line_starting("-- Received packet from 0x06, RSSI "));
    const std::string dump = "-- 0x0000  " + std::string("0x48 0x65 0x6c 0x6c 0x6f 0x0a ") +
                             std::string(50, ' ') + " Hello\u2022";
    EXPECT_TRUE(has_line(dump));
    EXPECT_EQ(board_->requests().back()[0], PL_WIRE_OP_MAC_TX_PACKET);
}

size_t line_count(const std::string &line)
{
    const auto lines = model_lines();
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// The board is unplugged while the window runs, and a board with the same
// serial is plugged in: one line for each, no box for the actions that fail
// meanwhile, the start-up check again, and the actions work on the new board.
TEST_F(WindowTest, ABoardThatGoesAwayAndComesBackIsOneLineEach)
{
    const std::string away = "!! The board was disconnected";
    const std::string failed = "!! phy_read_duty_cycle() did not complete; no value was read";
    // The old board stays alive while the link may still hold its connection.
    std::unique_ptr<boardsim::Board> old = std::move(board_);
    attached_.reset();
    ASSERT_TRUE(serve_until([&] { return has_line(away); }, 5000));
    for (size_t i = 1; i <= 3; ++i) {
        click(*dlg_, IDC_READ_DUTY_CYCLE);
        ASSERT_TRUE(serve_until([&] { return line_count(failed) == i; }, 5000));
    }
    EXPECT_EQ(boxes_.count(), 0u);
    EXPECT_EQ(line_count(away), 1u);
    EXPECT_EQ(line_count("Initialisation complete"), 1u);

    board_ = std::make_unique<boardsim::Board>(std::make_unique<boardsim::Trx5590Firmware>());
    attached_ = std::make_unique<boardsim::AttachedBoard>(*board_);
    ASSERT_TRUE(serve_until([] { return has_line("-- Board SIM0001 reconnected"); }, 5000));
    ASSERT_TRUE(serve_until([] { return line_count("Initialisation complete") == 2; }, 5000));
    const size_t served = board_->requests().size();
    click(*dlg_, IDC_READ_DUTY_CYCLE);
    ASSERT_TRUE(serve_until([] { return has_line_starting("<< Tx duty cycle = "); }, 5000));
    EXPECT_GT(board_->requests().size(), served);
    EXPECT_EQ(line_count(away), 1u);
    EXPECT_EQ(line_count(failed), 3u);
    EXPECT_EQ(boxes_.count(), 0u);
    // The window still names the board.
    EXPECT_EQ(dlg_->windowTitle().toStdString(), "Airbench - board SIM0001, serial SIM0001");
}

TEST_F(WindowTest, PurgeDutyCycleAndEepromButtonsPostTheirRequests)
{
    ASSERT_TRUE(click_and_wait(IDC_PURGE_PACKET, "<< mac_purge_packet(0x06) failed"));
    ASSERT_TRUE(click_and_wait(IDC_READ_DUTY_CYCLE, ">> phy_read_duty_cycle()"));
    ASSERT_TRUE(serve_until([] { return has_line_starting("<< Tx duty cycle = "); }));

    set_text(*dlg_, IDC_BYTE_ADDRESS, "0x0010");
    set_text(*dlg_, IDC_DATA_WORD, "0x12345678");
    ASSERT_TRUE(click_and_wait(IDC_WRITE_WORD, ">> dd_write_ee_word(0x0010, 0x12345678)"));
    ASSERT_TRUE(click_and_wait(IDC_READ_WORD, "<< EEPROM addr 0x0010 value=0x12345678"));
    EXPECT_TRUE(has_line(">> dd_read_ee_word(0x0010)"));
    EXPECT_EQ(text_of(*dlg_, IDC_DATA_WORD), "0x12345678");  // a read does not fill the field
    boxes_.script(platform::MessageAnswer::Yes);
    ASSERT_TRUE(click_and_wait(IDC_ERASE_WORD, ">> dd_erase_ee_page(0x0010)"));
    boxes_.script(platform::MessageAnswer::Yes);
    ASSERT_TRUE(click_and_wait(IDC_ERASE_ALL, ">> dd_erase_ee_all()"));
    ASSERT_TRUE(click_and_wait(IDC_READ_WORD, "<< EEPROM addr 0x0010 value=0xFFFFFFFF"));
    EXPECT_EQ(boxes_.count(), 2u);  // the two erase questions
}

// Both erase buttons ask first, naming what goes; No (also the default, for
// a Return pressed by habit) erases nothing.
TEST_F(WindowTest, EraseButtonsAskFirstNamingTheAddresses)
{
    const struct {
        int button;
        const char *address;
        platform::MessageAnswer answer;
        const char *question;
        const char *line;  // what the worker logs, or null for nothing
    } rows[] = {
        {IDC_ERASE_WORD, "0x0014", platform::MessageAnswer::No,
         "Erase Word erases the whole EEPROM page that holds 0x0014: the 16 words from 0x0000 to "
         "0x003c.\n\nErase this page?",
         nullptr},
        {IDC_ERASE_WORD, "0x0044", platform::MessageAnswer::Yes,
         "Erase Word erases the whole EEPROM page that holds 0x0044: the 16 words from 0x0040 to "
         "0x007c.\n\nErase this page?",
         ">> dd_erase_ee_page(0x0044)"},
        {IDC_ERASE_ALL, "0x0000", platform::MessageAnswer::No,
         "Erase All erases the whole EEPROM: every word from 0x0000 to 0x7ffc, the protocol "
         "configuration at 0x0000 to 0x00fc included.\n\nErase the whole EEPROM?",
         nullptr},
        {IDC_ERASE_ALL, "0x0000", platform::MessageAnswer::Yes, nullptr, ">> dd_erase_ee_all()"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.button) + " " + r.address);
        set_text(*dlg_, IDC_BYTE_ADDRESS, r.address);
        boxes_.clear();
        event_log().reset();
        board_->clear_requests();
        boxes_.script(r.answer);
        click(*dlg_, r.button);
        ASSERT_EQ(boxes_.count(), 1u);
        const platform::MessageBoxRequest box = boxes_.requests()[0];
        if (r.question) {
            EXPECT_EQ(box.text, r.question);
        }
        EXPECT_EQ(box.buttons, platform::MessageButtons::YesNo);
        EXPECT_EQ(box.default_button, platform::MessageAnswer::No);
        // Requests are performed in order: once the duty cycle is read, an
        // erase posted before it has been performed.
        click(*dlg_, IDC_READ_DUTY_CYCLE);
        ASSERT_TRUE(serve_until([] { return has_line_starting("<< Tx duty cycle"); }));
        if (r.line) {
            EXPECT_TRUE(has_line(r.line));
        } else {
            EXPECT_EQ(board_->requests().size(), 1u);  // the duty cycle only
        }
    }
}

TEST_F(WindowTest, RequestsPostedTogetherArePerformedInOrder)
{
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    board_->set_request_observer([&](std::span<const uint8_t>) {
        std::lock_guard<std::mutex> hold(lock);
        arrivals.push_back(std::chrono::steady_clock::now());
    });
    set_text(*dlg_, IDC_BYTE_ADDRESS, "0x0004");
    click(*dlg_, IDC_READ_WORD);
    boxes_.script(platform::MessageAnswer::Yes);
    click(*dlg_, IDC_ERASE_ALL);
    click(*dlg_, IDC_READ_DUTY_CYCLE);
    ASSERT_TRUE(serve_until([] { return has_line_starting("<< Tx duty cycle"); }));
    std::vector<std::string> requests;
    for (const std::string &l : model_lines())
        if (l.rfind(">> ", 0) == 0 || l.rfind("<< ", 0) == 0)
            requests.push_back(l);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0], ">> dd_read_ee_word(0x0004)");
    EXPECT_EQ(requests[1].rfind("<< EEPROM addr 0x0004 value=", 0), 0u);
    EXPECT_EQ(requests[2], ">> dd_erase_ee_all()");
    EXPECT_EQ(requests[3], ">> phy_read_duty_cycle()");
    board_->set_request_observer(nullptr);
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(arrivals.size(), 3u);
    if (airbench::link_cadence() == PL_USB_CADENCE_FAST) {
        // Each request is taken as soon as the one before is done; one
        // worker period between them would make this 200 ms.
        EXPECT_LT(arrivals[2] - arrivals[0], std::chrono::milliseconds(180));
    } else {
        // One request per worker run: runs are at least 10 ticks apart.
        EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(90));
        EXPECT_GE(arrivals[2] - arrivals[1], std::chrono::milliseconds(90));
    }
}

// Moves the focus from field to the next widget and lets the window react.
bool leave_field(CMainDlg &dlg, int id, const QString &text, QString *after)
{
    auto *field = ctl<QLineEdit>(dlg, id);
    field->setFocus();
    serve_until([&] { return field->hasFocus(); }, 2000);
    field->setText(text);
    ctl<QPushButton>(dlg, IDC_READ_DUTY_CYCLE)->setFocus();
    QApplication::processEvents();
    QApplication::processEvents();
    *after = field->text();
    const bool kept = field->hasFocus();
    if (kept) {
        EXPECT_EQ(field->selectedText(), field->text());
    }
    return kept;
}

TEST_F(WindowTest, AddressFieldsRefuseToLoseTheFocusUntilTheyHoldAValue)
{
    activate();
    struct Row {
        int id;
        const char *text;
        bool kept;
        const char *after;
    } rows[] = {
        {IDC_DEST_ADDRESS, "0", true, "0"},
        {IDC_DEST_ADDRESS, "256", true, "256"},
        {IDC_DEST_ADDRESS, "-1", true, "-1"},
        {IDC_DEST_ADDRESS, "0x1F", false, "0x1f"},
        {IDC_DEST_ADDRESS, "10", false, "0x0a"},
        {IDC_BYTE_ADDRESS, "5", false, "0x0004"},
        {IDC_BYTE_ADDRESS, "0xFFFF", false, "0xfffc"},
        {IDC_BYTE_ADDRESS, "65536", true, "65536"},
        {IDC_BYTE_ADDRESS, "-4", true, "-4"},
        {IDC_DATA_WORD, "255", false, "0x000000FF"},
        {IDC_DATA_WORD, "-1", false, "0xFFFFFFFF"},
        // Text that is not wholly a number is refused, not read as 0 or as
        // its first digits.
        {IDC_DEST_ADDRESS, "0xzz", true, "0xzz"},
        {IDC_BYTE_ADDRESS, "zz", true, "zz"},
        {IDC_BYTE_ADDRESS, "0xzz", true, "0xzz"},
        {IDC_BYTE_ADDRESS, "0x14 ", false, "0x0014"},
        {IDC_BYTE_ADDRESS, "20zz", true, "20zz"},
        {IDC_BYTE_ADDRESS, "09", true, "09"},  // a leading 0 is octal
        {IDC_DATA_WORD, "none", true, "none"},
        {IDC_DATA_WORD, "0x1FFFFFFFF", true, "0x1FFFFFFFF"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        QString after;
        EXPECT_EQ(leave_field(*dlg_, r.id, r.text, &after), r.kept);
        EXPECT_EQ(after, r.after);
        // A refusal says why on the status line, naming the field's range;
        // leaving the field with a good value clears it.
        if (r.kept)
            EXPECT_NE(dlg_->status_text().indexOf(QString::fromLatin1(r.text) + "\" refused: enter "
                                                                                "a number from"),
                      -1)
                << dlg_->status_text().toStdString();
        else
            EXPECT_EQ(dlg_->status_text(), "");
        // Put a good value back so the next row can move the focus.
        if (r.kept) {
            set_text(*dlg_, r.id, "4");
            ctl<QPushButton>(*dlg_, IDC_READ_DUTY_CYCLE)->setFocus();
            QApplication::processEvents();
        }
    }
}

// A button never acts on a value its own field refuses: nothing reaches the
// board, and the field gets the focus with its text selected.
TEST_F(WindowTest, ButtonsDoNotActOnAValueTheirFieldRefuses)
{
    activate();
    const struct {
        int field;
        const char *text;
        int button;
    } rows[] = {
        {IDC_DEST_ADDRESS, "256", IDC_TRANSMIT},     {IDC_DEST_ADDRESS, "0", IDC_TRANSMIT},
        {IDC_DEST_ADDRESS, "256", IDC_PURGE_PACKET}, {IDC_DEST_ADDRESS, "0", IDC_PURGE_PACKET},
        {IDC_BYTE_ADDRESS, "65536", IDC_READ_WORD},  {IDC_BYTE_ADDRESS, "-4", IDC_READ_WORD},
        {IDC_BYTE_ADDRESS, "65536", IDC_WRITE_WORD}, {IDC_BYTE_ADDRESS, "65536", IDC_ERASE_WORD},
        {IDC_BYTE_ADDRESS, "zz", IDC_READ_WORD},     {IDC_BYTE_ADDRESS, "0xzz", IDC_WRITE_WORD},
        {IDC_BYTE_ADDRESS, "0xzz", IDC_ERASE_WORD},  {IDC_DATA_WORD, "zz", IDC_WRITE_WORD},
        {IDC_DEST_ADDRESS, "0xzz", IDC_TRANSMIT},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.text) + " " + std::to_string(row.button));
        auto *field = ctl<QLineEdit>(*dlg_, row.field);
        field->setFocus();
        set_text(*dlg_, row.field, row.text);
        board_->clear_requests();
        event_log().reset();
        // The mouse, as a user clicks: the field loses the focus to the button.
        QTest::mouseClick(ctl<QPushButton>(*dlg_, row.button), Qt::LeftButton);
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->text(), row.text);
        EXPECT_EQ(field->selectedText(), field->text());
        // Requests are performed in order: once this one is done, one the
        // refused click had posted would have been done before it.
        set_text(*dlg_, row.field, row.field == IDC_DEST_ADDRESS ? "0x06" : "0x0000");
        EXPECT_NE(dlg_->status_text(), "");
        click(*dlg_, IDC_READ_DUTY_CYCLE);
        ASSERT_TRUE(serve_until([] { return has_line_starting("<< Tx duty cycle"); }));
        const auto requests = board_->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], std::vector<uint8_t>{0x30});
        EXPECT_EQ(model_lines().front(), ">> phy_read_duty_cycle()");
    }
}

TEST_F(WindowTest, ByteCounterAndHexAsciiSwitching)
{
    auto count = [&] { return ctl<QLabel>(*dlg_, IDC_BYTE_COUNT)->text(); };
    set_text(*dlg_, IDC_TX_DATA, "12345");
    EXPECT_EQ(count(), "(3 bytes)");
    click(*dlg_, IDC_HEX);  // the mode in force: rewritten canonically
    EXPECT_EQ(text_of(*dlg_, IDC_TX_DATA), "0x12 0x34 0x05 ");

    set_text(*dlg_, IDC_TX_DATA, "0x61 0x09 0x62");
    click(*dlg_, IDC_ASCII);
    EXPECT_EQ(dlg_->data_mode(), DATA_MODE_ASCII);
    EXPECT_EQ(text_of(*dlg_, IDC_TX_DATA), "a\\x09b");
    EXPECT_EQ(count(), "(3 bytes)");
    click(*dlg_, IDC_HEX);
    EXPECT_EQ(text_of(*dlg_, IDC_TX_DATA), "0x61 0x09 0x62 ");
    click(*dlg_, IDC_ASCII);
    EXPECT_EQ(text_of(*dlg_, IDC_TX_DATA), "a\\x09b");

    set_text(*dlg_, IDC_TX_DATA, QString(300, 'x'));
    EXPECT_EQ(count(), "(250 of 300 bytes)");
    set_text(*dlg_, IDC_TX_DATA, QString(250, 'x'));
    EXPECT_EQ(count(), "(250 bytes)");
}

// 250 bytes in hex are 1250 characters: switching modes keeps every byte,
// and all 250 are sent.
TEST_F(WindowTest, ModeSwitchesKeepEveryByteOfAFullPayload)
{
    auto count = [&] { return ctl<QLabel>(*dlg_, IDC_BYTE_COUNT)->text(); };
    std::vector<uint8_t> payload(250);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 1);
    set_text(*dlg_, IDC_TX_DATA,
             QString::fromStdString(format_bytes(DATA_MODE_HEX, payload.data(), payload.size(),
                                                 true, std::string::npos)));
    EXPECT_EQ(text_of(*dlg_, IDC_TX_DATA).size(), 1250);
    EXPECT_EQ(count(), "(250 bytes)");
    for (int round = 0; round < 2; ++round) {
        click(*dlg_, IDC_ASCII);
        EXPECT_EQ(count(), "(250 bytes)");
        click(*dlg_, IDC_HEX);
        EXPECT_EQ(count(), "(250 bytes)");
        EXPECT_EQ(text_of(*dlg_, IDC_TX_DATA).size(), 1250);
    }
    click(*dlg_, IDC_TRANSMIT);
    ASSERT_TRUE(serve_until([] { return has_line(">> max_tx_packet(0x06, FALSE, 0xfa, ...)"); }));
    ASSERT_TRUE(serve_until([] { return has_line_starting("<< "); }));
    const std::vector<uint8_t> sent = board_->requests().back();
    ASSERT_EQ(sent.size(), 4u + 250u);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 4, sent.end()), payload);

    // Bytes beyond what is sent survive a switch as well.
    click(*dlg_, IDC_ASCII);
    set_text(*dlg_, IDC_TX_DATA, QString(300, 'z'));
    click(*dlg_, IDC_HEX);
    EXPECT_EQ(count(), "(250 of 300 bytes)");
    click(*dlg_, IDC_ASCII);
    EXPECT_EQ(text_of(*dlg_, IDC_TX_DATA), QString(300, 'z'));
}

TEST_F(WindowTest, LongPayloadSendsOnlyTheFirst250Bytes)
{
    click(*dlg_, IDC_ASCII);
    set_text(*dlg_, IDC_TX_DATA, QString(300, 'x'));
    click(*dlg_, IDC_TRANSMIT);
    ASSERT_TRUE(serve_until([] { return has_line(">> max_tx_packet(0x06, FALSE, 0xfa, ...)"); }));
    ASSERT_TRUE(serve_until([] { return has_line_starting("<< "); }));
    // opcode, destination, flag, length, payload
    const std::vector<uint8_t> sent = board_->requests().back();
    ASSERT_EQ(sent.size(), 4u + 250u);
    EXPECT_EQ(sent[3], 250);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t('x')), 250);
}

TEST_F(WindowTest, LogToFileStartsStopsAndCancels)
{
    const platform::testing::TempDir dir;
    const std::string path = dir.path("run.log");
    std::ofstream(path) << "earlier run\n";

    platform::qt::testing::ScriptedFileDialogs files;
    files.answers.push_back(path);
    auto *button = ctl<QPushButton>(*dlg_, IDC_LOG_TO_FILE);
    auto *label = ctl<QLabel>(*dlg_, IDC_LOG_FILE_LABEL);

    click(*dlg_, IDC_LOG_TO_FILE);
    ASSERT_EQ(files.requests.size(), 1u);
    const platform::qt::FileDialogRequest seen = files.requests[0];
    EXPECT_EQ(seen.kind, platform::qt::FileDialogRequest::Kind::Save);
    EXPECT_EQ(seen.initial_name, "Airbench");
    EXPECT_EQ(seen.default_extension, "log");
    EXPECT_FALSE(seen.confirm_overwrite);
    ASSERT_EQ(seen.filters.size(), 2u);
    EXPECT_EQ(seen.filters[0].label, "Log Files (*.log)");
    EXPECT_EQ(button->text(), "Stop Logging");
    EXPECT_EQ(label->text(), QString::fromStdString("Log file: " + path));
    boxes_.script(platform::MessageAnswer::Yes);
    ASSERT_TRUE(click_and_wait(IDC_ERASE_ALL, ">> dd_erase_ee_all()"));
    // The line reaches the window before the file: stop only once it is there.
    ASSERT_TRUE(serve_until(
        [&] { return read_file(path).find(">> dd_erase_ee_all()\n") != std::string::npos; }));

    click(*dlg_, IDC_LOG_TO_FILE);
    EXPECT_EQ(button->text(), "Log to file...");
    EXPECT_EQ(label->text(), "Log to file stopped");
    ASSERT_TRUE(click_and_wait(IDC_READ_DUTY_CYCLE, ">> phy_read_duty_cycle()"));
    EXPECT_EQ(read_file(path),
              "earlier run\n   Started log file " + path + "\n>> dd_erase_ee_all()\n");

    click(*dlg_, IDC_LOG_TO_FILE);  // no answer left: the user cancels
    // The dialog opened where the last log file was chosen.
    ASSERT_EQ(files.requests.size(), 2u);
    EXPECT_EQ(files.requests[1].initial_name, dir.path("Airbench"));
    EXPECT_EQ(button->text(), "Log to file...");
    EXPECT_EQ(label->text(), "Log to file stopped");
    EXPECT_FALSE(is_logging());
}

// The time stamp checkbox: off at first, so lines are as specified; on, each
// new line in the window and in the log file starts with its time; its state
// is kept for the next start.
TEST_F(WindowTest, TimeStampsCheckboxStampsTheLogAndTheFileAndIsKept)
{
    auto *stamps = ctl<QCheckBox>(*dlg_, IDC_TIME_STAMPS);
    ASSERT_NE(stamps, nullptr);
    EXPECT_EQ(stamps->text(), "Time stamps");
    EXPECT_FALSE(stamps->isChecked());
    const platform::testing::TempDir dir;
    const std::string path = dir.path("stamped.log");
    platform::qt::testing::ScriptedFileDialogs files;
    files.answers.push_back(path);
    click(*dlg_, IDC_LOG_TO_FILE);
    ASSERT_TRUE(click_and_wait(IDC_READ_DUTY_CYCLE, ">> phy_read_duty_cycle()"));

    stamps->click();
    EXPECT_TRUE(stamps->isChecked());
    // "hh:mm:ss.mmm " before the line (std::regex would trip GCC's
    // uninitialised-use warning in the sanitizer builds).
    auto stamped = [](const std::string &l) {
        const std::string shape = "dd:dd:dd.ddd ";
        if (l.size() < shape.size() || l.substr(shape.size()) != ">> phy_read_duty_cycle()")
            return false;
        for (size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(l[i]))
                                : l[i] != shape[i])
                return false;
        return l[3] <= '5' && l[6] <= '6';
    };
    click(*dlg_, IDC_READ_DUTY_CYCLE);
    ASSERT_TRUE(serve_until([&] {
        const std::vector<std::string> lines = model_lines();
        return std::any_of(lines.begin(), lines.end(), stamped);
    }));
    // The stamp is the line's local time: the hour of now (but for a test
    // that runs across the hour).
    const std::string now = log_time_stamp(std::chrono::system_clock::now());
    stamps->click();  // off again: the next line is plain
    ASSERT_TRUE(click_and_wait(IDC_READ_DUTY_CYCLE, ">> phy_read_duty_cycle()"));
    auto file_lines = [&] {
        std::istringstream file(read_file(path));
        std::vector<std::string> lines;
        for (std::string l; std::getline(file, l);)
            if (l.find("phy_read_duty_cycle()") != std::string::npos)
                lines.push_back(l);
        return lines;
    };
    // The line reaches the window before the file.
    ASSERT_TRUE(serve_until([&] { return file_lines().size() == 3; })) << read_file(path);
    click(*dlg_, IDC_LOG_TO_FILE);
    const std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 3u) << read_file(path);
    EXPECT_EQ(lines[0], ">> phy_read_duty_cycle()");
    EXPECT_TRUE(stamped(lines[1])) << lines[1];
    EXPECT_EQ(lines[1].substr(0, 3), now.substr(0, 3)) << lines[1] << " at " << now;
    EXPECT_EQ(lines[2], ">> phy_read_duty_cycle()");

    // Kept across runs: a window made later starts with the box as it was
    // left, and stamps from its start.
    stamps->click();
    EXPECT_TRUE(QSettings().value(QStringLiteral("EventLog/TimeStamps")).toBool());
    set_log_time_stamps(false);
    {
        gui::CMainDlg next;
        EXPECT_TRUE(ctl<QCheckBox>(next, IDC_TIME_STAMPS)->isChecked());
        EXPECT_TRUE(log_time_stamps());
    }
    stamps->click();
    EXPECT_FALSE(QSettings().value(QStringLiteral("EventLog/TimeStamps")).toBool());
    gui::CMainDlg plain;
    EXPECT_FALSE(ctl<QCheckBox>(plain, IDC_TIME_STAMPS)->isChecked());
    EXPECT_FALSE(log_time_stamps());
}

// Lines from the interface thread, a scheduler-like thread and the board's
// events on the polling thread at once: the control ends up showing exactly
// the model's lines, and the model obeys the count rule.
TEST_F(WindowTest, FloodFromAllThreeThreadsKeepsControlAndModelTogether)
{
    auto appended = [] {
        std::lock_guard<airbench::TimedMutex> hold(event_log().lock());
        return event_log().appended_locked();
    };
    const uint64_t before = appended();
    constexpr int kLines = 400;
    constexpr int kEvents = 30;  // two lines each: headline and one dump line
    std::atomic<bool> go{false};
    std::thread scheduler_like([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < kLines; ++i)
            log_result("scheduler " + std::to_string(i));
    });
    std::thread events([&] {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < kEvents; ++i) {
            const uint8_t payload[] = {uint8_t(i)};
            board_->send_event(3, 0x07, -40, payload);
        }
    });
    go = true;
    for (int i = 0; i < kLines; ++i) {
        log_message("", "interface " + std::to_string(i));
        if (i % 50 == 0)
            QApplication::processEvents();
    }
    scheduler_like.join();
    events.join();
    EXPECT_TRUE(serve_until([&] { return appended() >= before + 2 * kLines + 2 * kEvents; }));
    serve_until([] { return false; }, 200);  // nothing more may come
    // At the fixed cadence the burst waits in the board and is read over
    // about three seconds, which the log may say, once, among the last lines.
    const std::vector<std::string> lines = model_lines();
    const auto notices = uint64_t(std::count(
        lines.begin(), lines.end(), std::string("   ") + airbench::kEventsOutpaceLinkText));
    EXPECT_LE(notices, 1u);
    EXPECT_EQ(appended(), before + 2 * kLines + 2 * kEvents + notices);
    EXPECT_EQ(event_log().line_count(), 201);
    EXPECT_EQ(shown_lines(*dlg_), model_lines());
}

TEST(WindowWithoutScheduler, ButtonsThatNeedTheTargetShowTheInitialisationBox)
{
    app();
    platform::testing::RecordingMessageBox boxes;
    CMainDlg dlg;  // never started: no scheduler thread
    for (int id : {IDC_TRANSMIT, IDC_PURGE_PACKET, IDC_READ_DUTY_CYCLE, IDC_READ_WORD,
                   IDC_WRITE_WORD, IDC_ERASE_WORD, IDC_ERASE_ALL}) {
        SCOPED_TRACE(id);
        boxes.clear();
        click(dlg, id);
        ASSERT_EQ(boxes.count(), 1u);
        const platform::MessageBoxRequest box = boxes.requests()[0];
        EXPECT_EQ(box.text,
                  "RPC failed to initialise, please shut down the program and try again.");
        EXPECT_EQ(box.title, "Error");
        EXPECT_EQ(box.icon, platform::MessageIcon::Error);
    }
}

// A board that opens but answers nothing: the version read's box, then a
// failure line in the window's log, neither fallback versions nor completion.
TEST(WindowOnSilentBoard, AFailedVersionReadIsLoggedAsAFailure)
{
    TRX_IN_OWN_PROCESS();
    app();
    platform::testing::RecordingMessageBox boxes;
    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
    board.set_silent(true);
    CMainDlg dlg;
    ASSERT_TRUE(dlg.start_up());
    dlg.show();
    const std::string failed =
        "!! Couldn't read the target's S/W versions; initialisation not complete";
    ASSERT_TRUE(serve_until([&] { return has_line(failed); }, 30000));
    const std::vector<std::string> expected = {"Please wait, initialising...", "   RPC initialised",
                                               failed};
    EXPECT_EQ(shown_lines(dlg), expected);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].text,
              "mac_get_sw_version() failed:\nTimeout while waiting for function return value");
    board.set_silent(false);
    click(dlg, IDC_CLOSE);
}

// Closing while a call waits on a silent board: its failure shows no box
// (nobody could answer it as the program ends) but reaches the log.
TEST_F(WindowTest, AFailureDuringShutdownIsLoggedNotShown)
{
    board_->set_silent(true);
    board_->clear_requests();
    click(*dlg_, IDC_READ_WORD);
    ASSERT_TRUE(board_->wait_for_requests(1, std::chrono::seconds(10)));
    click(*dlg_, IDC_CLOSE);
    EXPECT_FALSE(dlg_->isVisible());
    const std::string failure = "!! RPC error: dd_read_ee_worde() failed: ";
    EXPECT_TRUE(serve_until([&] { return has_line_starting(failure); }, 20000));
    EXPECT_EQ(boxes_.count(), 0u);
}

TEST(WindowWithoutBoard, StartUpShowsTheLinkBoxAndTheProgramEnds)
{
    TRX_IN_OWN_PROCESS();
    app();
    platform::testing::RecordingMessageBox boxes;
    CMainDlg dlg;
    EXPECT_EQ(dlg.run(), EXIT_FAILURE);  // returns without running the window
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.has_scheduler_thread());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].title, "RPC error");
    EXPECT_EQ(boxes.requests()[0].text, "rpc_initialise() failed:\nUSB device not found");
}

}  // namespace

namespace {

// The user closes the window while a box the scheduler thread raised is
// still open. Shutdown waits for that thread while serving events, so the
// user can still answer the box, the thread ends and shutdown completes in
// time (no 10 s stall, no deadlock).
TEST_F(WindowTest, ABoxRaisedByTheSchedulerThreadDuringShutdownDoesNotDeadlock)
{
    auto previous = platform::qt::install_qt_message_box_handler();
    int stage = 0;
    std::vector<QString> titles;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            if (stage == 0) {
                // First the user closes the window, leaving the box open.
                stage = 1;
                titles.push_back(box->windowTitle());
                QMetaObject::invokeMethod(
                    dlg_.get(), [&] { click(*dlg_, IDC_CLOSE); }, Qt::QueuedConnection);
            } else if (has_line("   RPC shut down")) {
                // Then, while shutdown waits, answers every box.
                stage = 2;
                if (box->windowTitle() != titles.front())
                    titles.push_back(box->windowTitle());
                box->button(QMessageBox::Ok)->click();
            }
            return;
        }
    });
    user.start(20);

    // The next remote call fails at once, with a box (a board that is gone
    // would raise none: one line in the log instead).
    boardsim::Board *board = board_.get();
    board_->set_request_observer([board](std::span<const uint8_t> request) {
        if (!request.empty() && request[0] == PL_WIRE_OP_PHY_READ_DUTY_CYCLE)
            board->send_i2c_error(0x02);
    });
    QElapsedTimer clock;
    clock.start();
    click(*dlg_, IDC_READ_DUTY_CYCLE);
    EXPECT_TRUE(serve_until([&] { return !dlg_->isVisible(); }, 30000));
    user.stop();
    platform::set_message_box_handler(std::move(previous));

    EXPECT_EQ(stage, 2);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "RPC error");
    EXPECT_TRUE(has_line("   Scheduler thread shut down"));
    EXPECT_TRUE(has_line("Shutdown complete"));
    EXPECT_LT(clock.elapsed(), 8000);
}

}  // namespace

namespace {

// Opens the About box from the window and reads it as a user would: the
// title, every label's text (by object name too) and the icon.
struct AboutSeen {
    QString title;
    QStringList texts;
    std::map<QString, QString> named;
    QString licence;
    QImage picture;
};

AboutSeen open_about(CMainDlg &dlg)
{
    AboutSeen seen;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *about = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!about)
            return;  // not shown yet
        user.stop();
        seen.title = about->windowTitle();
        for (QLabel *l : about->findChildren<QLabel *>()) {
            seen.texts << l->text();
            if (!l->objectName().isEmpty())
                seen.named[l->objectName()] = l->text();
            if (!l->pixmap().isNull())
                seen.picture = l->pixmap().toImage();
        }
        if (auto *text = about->findChild<QPlainTextEdit *>(QStringLiteral("licence_text")))
            seen.licence = text->toPlainText();
        for (QPushButton *b : about->findChildren<QPushButton *>())
            if (b->text() == "OK")
                b->click();
    });
    user.start(20);
    dlg.show_about();
    return seen;
}

TEST_F(WindowTest, ClearEmptiesTheLogAndTheNextLineStartsItAfresh)
{
    ASSERT_FALSE(shown_lines(*dlg_).empty());
    // Lines logged and not yet shown go too.
    log_info("not shown yet");
    click(*dlg_, IDC_CLEAR_LOG);
    EXPECT_TRUE(shown_lines(*dlg_).empty());
    EXPECT_TRUE(model_lines().empty());
    EXPECT_EQ(event_log().line_count(), 0);
    ASSERT_TRUE(click_and_wait(IDC_READ_DUTY_CYCLE, ">> phy_read_duty_cycle()"));
    ASSERT_TRUE(serve_until([] { return has_line_starting("<< Tx duty cycle"); }));
    const std::vector<std::string> shown = shown_lines(*dlg_);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], ">> phy_read_duty_cycle()");
    EXPECT_EQ(shown, model_lines());
}

TEST_F(WindowTest, AboutNamesTheBoardAndItsFirmware)
{
    std::string version_line;
    for (const std::string &l : model_lines())
        if (l.rfind("   Target S/W RPC version ", 0) == 0)
            version_line = l;
    ASSERT_FALSE(version_line.empty());
    const AboutSeen seen = open_about(*dlg_);
    EXPECT_EQ(seen.named.at("board"), "Board: simulated board in this process");
    // The versions the start-up read, as its line gave them.
    const QString firmware = seen.named.at("firmware");
    EXPECT_EQ(firmware.mid(firmware.indexOf("RPC")).toStdString(),
              version_line.substr(version_line.find("RPC")));
}

TEST(WindowWithoutScheduler, AboutBoxFromTheWindow)
{
    app();
    CMainDlg dlg;
    const AboutSeen seen = open_about(dlg);
    EXPECT_EQ(seen.title, "About Airbench");
    EXPECT_TRUE(seen.texts.contains("Airbench"));
    EXPECT_EQ(seen.named.at("version"), QString::fromLatin1("Version " TRX_VERSION));
    EXPECT_EQ(seen.named.at("licence"),
              "MIT License. Copyright (c) 2026 The TRX5590 evaluation suite authors");
    EXPECT_TRUE(seen.licence.startsWith("Permission is hereby granted, free of charge"));
    // No link was opened: nothing is claimed about a board.
    EXPECT_EQ(seen.named.at("board"), "Board: no board");
    EXPECT_EQ(seen.named.at("firmware"), "Firmware: not read");
    // The icon drawn from the program's SVG: a rounded face, clear corners.
    const QImage &picture = seen.picture;
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 8).alpha(), 255);
    EXPECT_FALSE(dlg.windowIcon().isNull());
}

}  // namespace
