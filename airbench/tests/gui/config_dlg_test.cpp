/*
 * Drives the modal configuration dialog through its real widgets and checks what it shows, what it
 * stores, which message boxes it raises and which device requests it posts. A test opens the
 * dialog on a ConfigState, types into fields or clicks buttons by control id, then reads the
 * dialog's own state back. Message boxes, file dialogs and the request callback are replaced by
 * recorders that live in the fixture, so answers must be queued before the click that asks for
 * them. Two tests near the end run edit_protocol_configuration instead, to see what reaches the
 * caller's configuration after Cancel and after OK.
 */
#include "config_dlg.h"
#include "window_support.h"

#include <airbench/config_calc.h>
#include <airbench/config_file.h>
#include <airbench/requests.h>

#include <platform/qt/testing/scripted_file_dialogs.h>
#include <platform/testing/recording_message_box.h>
#include <platform/testing/temp_dir.h>
#include <trx5590/register_image.h>
#include <trx5590/settings_file.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace airbench;
using airbench::testing::app;
using airbench::testing::serve_until;
using gui::CConfigDlg;
using platform::MessageAnswer;

// One call of the dialog's post callback. The configuration is kept by value because the callback
// deletes the record when it accepts it, so a stored pointer would dangle. For requests other than
// REQ_PROGRAM_CONFIG the config member stays zeroed.
struct Posted {
    uint32_t message;
    uint32_t request;
    PROTOCOL_CONFIG_T config;  // the copy, for REQ_PROGRAM_CONFIG
};

// A configuration that passes every range check.
PROTOCOL_CONFIG_T valid_config()
{
    // Value initialisation zeroes the record first, so a field not set below reads as 0.
    PROTOCOL_CONFIG_T c{};
    // Gives the nine receive words distinct values with the index in the low digit, so a word that
    // lands in the wrong place shows up: rx_regs[3] is 0x400 + 3 = 0x403.
    for (int i = 0; i < 9; ++i)
        c.rx_regs[i] = 0x100u * uint32_t(i + 1) + uint32_t(i);
    // The two transmit words belong to the fields Tx R0 and Tx R2, so index 1 is R2 and not R1.
    c.tx_regs[0] = 0x72741C50;
    // The PA level sits in bits 9 to 14 of this word: 0x6032 shifted right by 9 is 48. The PA
    // level tests count on that 48.
    c.tx_regs[1] = 0x80256032;
    // Crystal and channel frequencies are in units of 100 Hz: 110592 stands for 11.0592 MHz, and
    // the 8683000 below for 868.3 MHz.
    c.trx5590_xtal = 110592;
    c.trx5590_rdiv = 1;
    c.baud_rate = 19200;
    c.preamble_byte = 0xAA;
    c.preamble_length = 8;
    c.sync_word = 0x12D391;
    c.trx_turnaround = 40;
    c.cca_num_meas = 4;
    c.cca_meas_spacing = 5;
    c.rssi_threshold = -90;
    c.use_csma = 1;
    c.unit_short_address = 2;
    c.associated_bs_short_address = 1;
    c.max_address_value = 254;
    c.max_payload = 240;
    c.num_bs_tx_buffers = 8;
    c.max_cca_attempts = 4;
    c.max_retries = 3;
    c.backoff_period_range = 100;
    c.backoff_period_min = 50;
    c.rfcn0_freq = 8683000;
    c.rfcn_spacing = 2000;
    c.ep_resync_period = 100;
    c.hopping_code = 5;
    c.beacon_spacing = 10;
    c.beacon_length_correction = 0;
    return c;
}

// GoogleTest builds a new fixture for each test, so recorded boxes, posts and file requests start
// empty. Within one test they pile up across every dialog opened, which is why loops that compare
// whole lists clear them first.
class ConfigDialog : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    // Destroys the dialog while the members its callback writes to still exist.
    void TearDown() override { dlg_.reset(); }

    // Shows a new dialog on the given state and waits until its window is active, because Qt gives
    // a widget keyboard focus only in the active window and many tests depend on focus. Calling it
    // again replaces the previous dialog; the new one is built before the old one is destroyed.
    void open(const ConfigState &state)
    {
        // Stands in for the thread that receives requests. The return value decides who owns the
        // record: true means the callback has taken it and must free it, false leaves it with the
        // dialog.
        dlg_ = std::make_unique<CConfigDlg>(state, [this](uint32_t m, uint32_t r, void *record) {
            Posted p{m, r, {}};
            // The record is read as a configuration for this request alone. The copy has to be
            // made here, before the delete below.
            if (r == REQ_PROGRAM_CONFIG)
                p.config = *static_cast<PROTOCOL_CONFIG_T *>(record);
            posted_.push_back(p);
            if (!accept_posts_)
                return false;  // the record stays the dialog's
            // Deleting a null pointer does nothing, so a request that carries no record needs no
            // branch of its own.
            delete static_cast<PROTOCOL_CONFIG_T *>(record);
            return true;
        });
        dlg_->show();
        dlg_->activateWindow();
        ASSERT_TRUE(serve_until([&] { return QApplication::activeWindow() == dlg_.get(); }, 5000));
    }
    void open_valid()
    {
        ConfigState s;
        s.config = valid_config();
        open(s);
    }

    // The id must belong to a line edit. For another kind of control the cast gives null, and
    // text() and set_text() would dereference it.
    QLineEdit *edit(int id) { return qobject_cast<QLineEdit *>(dlg_->control(id)); }
    QString text(int id) { return edit(id)->text(); }
    // Changes the text without moving the focus, so handlers that run when a field is left do not
    // run. Use leave() to trigger them.
    void set_text(int id, const QString &t) { edit(id)->setText(t); }
    // QAbstractButton::click() runs the button's action without giving it the focus, unlike a
    // mouse click. A field being edited therefore keeps the focus, and nothing is parsed through
    // focus loss.
    void click(int id) { qobject_cast<QAbstractButton *>(dlg_->control(id))->click(); }
    // Types into a field and moves the focus on, as the user leaving it.
    void leave(int id, const QString &t)
    {
        // The field must really hold the focus before the text is set, since a widget that never
        // had it gets no focus-out event. Setting the text before moving on lets the handler see
        // the new text.
        edit(id)->setFocus();
        serve_until([&] { return edit(id)->hasFocus(); }, 2000);
        set_text(id, t);
        // Cancel serves as a neutral place for the focus: receiving it does not press the button.
        dlg_->control(CConfigDlg::IDCANCEL)->setFocus();
        QApplication::processEvents();
        QApplication::processEvents();
    }
    std::string path(const std::string &name) const { return dir_.path(name); }
    // Returns the texts of the boxes recorded since the last clear(), in order. Comparing the
    // whole vector also proves that no further box came up.
    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> v;
        for (const auto &r : boxes_.requests())
            v.push_back(r.text);
        return v;
    }

    platform::testing::RecordingMessageBox boxes_;
    // Answers are used up one per file dialog. With none queued the dialog counts as cancelled,
    // which the tests use for the cancel paths.
    platform::qt::testing::ScriptedFileDialogs files_;
    std::vector<Posted> posted_;
    bool accept_posts_ = true;  // false: as without a scheduler thread
    std::unique_ptr<CConfigDlg> dlg_;
    platform::testing::TempDir dir_;
};

// Checks how record values become text: registers as eight upper-case hex digits, the sync word as
// six, the other numbers in decimal, so the preamble byte 0xAA reads 170.
TEST_F(ConfigDialog, OpensOnItsCopyWithTheRecordShown)
{
    ConfigState s;
    s.config = valid_config();
    s.config.rx_regs[7] = 0xabcdef09;
    s.config.rssi_threshold = -80;
    // 63 shifted left by 9 is 0x7E00, so the PA level field must be derived from this word; the
    // record is given no level of its own here.
    s.config.tx_regs[1] = 0x00007E00;  // PA level 63
    s.name = "Lab";
    open(s);
    EXPECT_EQ(dlg_->windowTitle(), "TRX5590 and Protocol Configuration");
    EXPECT_EQ(text(CConfigDlg::IDC_CONFIG_NAME), "Lab");
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST + 7), "0xABCDEF09");
    EXPECT_EQ(text(CConfigDlg::IDC_TX_REG_R0), "0x72741C50");
    EXPECT_EQ(text(CConfigDlg::IDC_SYNC_WORD), "0x12D391");
    EXPECT_EQ(text(CConfigDlg::IDC_RSSI_THRESHOLD), "-80");
    EXPECT_EQ(text(CConfigDlg::IDC_PA_LEVEL), "63");
    EXPECT_EQ(text(CConfigDlg::IDC_PREAMBLE_BYTE), "170");
    EXPECT_EQ(text(CConfigDlg::IDC_BASE_RF_FREQ), "8683000");
    EXPECT_TRUE(qobject_cast<QCheckBox *>(dlg_->control(CConfigDlg::IDC_USE_CSMA))->isChecked());
    EXPECT_FALSE(qobject_cast<QCheckBox *>(dlg_->control(CConfigDlg::IDC_UNIT_IS_BS))->isChecked());
    EXPECT_EQ(dlg_->status_text(), "Status");
    EXPECT_EQ(dlg_->file_label_text(), "No File Loaded");
    EXPECT_EQ(dlg_->import_path(), "TRX5590Settings.ini");
}

// A default state is all but unusable, yet zero passes the checks made before the R Divider, such
// as the crystal's range starting at 0. The first complaint is thus about the divider, and the
// later fields add none.
TEST_F(ConfigDialog, FreshConfigurationStopsOkAtRDivider)
{
    open(ConfigState{});
    click(CConfigDlg::IDOK);
    EXPECT_TRUE(dlg_->isVisible());
    // Rejected is also the result of a QDialog that has not been closed yet, so this says accept()
    // did not go through; the visibility check above says the dialog is still up.
    EXPECT_EQ(dlg_->result(), QDialog::Rejected);
    EXPECT_EQ(box_texts(),
              std::vector<std::string>{"Please enter an integer between 1 and 7 for R Divider."});
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), dlg_->control(CConfigDlg::IDC_R_DIVIDER));
    // The refused text is selected as well as focused, so the user's next key replaces it.
    EXPECT_EQ(edit(CConfigDlg::IDC_R_DIVIDER)->selectedText(), "0");
}

// Pins down the order in which fields are taken and what the record holds afterwards. A number
// that parses but is out of range is stored before the complaint; text that does not parse, or
// does not fit the field's type, leaves the old value.
TEST_F(ConfigDialog, TakingStopsAtTheFirstFailureNamingTheRange)
{
    struct Row {
        const char *name;
        int id;
        const char *typed;
        const char *message;
        // Looks at the record after the refused OK, to tell a stored value from a kept one.
        std::function<void(const PROTOCOL_CONFIG_T &)> check;
    };
    const Row rows[] = {
        {"unit address above max address", CConfigDlg::IDC_UNIT_ADDRESS, "10",
         "Please enter an integer between 0 and 8 for Unit Address.",
         [](const PROTOCOL_CONFIG_T &c) {
             // Max Address was taken before Unit Address, so the typed 8, not the opening 254, is
             // the upper limit in the message.
             EXPECT_EQ(c.max_address_value, 8);
             EXPECT_EQ(c.unit_short_address, 10);  // holds the value typed
         }},
        {"not a number keeps the field's value", CConfigDlg::IDC_MAX_PAYLOAD, "12abc",
         "Please enter an integer between 2 and 240 for Max Payload.",
         [](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.max_payload, 240); }},
        {"too big for its kind keeps the field's value", CConfigDlg::IDC_PREAMBLE_LENGTH, "300",
         "Please enter an integer between 2 and 128 for Preamble Length.",
         [](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.preamble_length, 8); }},
        {"16-bit kind", CConfigDlg::IDC_BACKOFF_MIN, "40000",
         "Please enter an integer between 50 and 32767 for CCA Backoff Min.",
         [](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.backoff_period_min, 50); }},
        {"the crystal needs a whole non-negative number", CConfigDlg::IDC_XTAL_FREQ, "11.0592",
         "Please enter an integer between 0 and 2147483647 for Xtal Freq.",
         [](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.trx5590_xtal, 110592u); }},
        {"out of range holds the value, cut to the field", CConfigDlg::IDC_BAUD_RATE, "70000",
         "Please enter an integer between 1 and 55000 for Baud rate.",
         [](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.baud_rate, 4464); }},
        {"the RSSI field comes before the numbers", CConfigDlg::IDC_RSSI_THRESHOLD, "5",
         "Please enter an integer between -120 and 0 for RSSI Threshold.",
         [](const PROTOCOL_CONFIG_T &c) { EXPECT_EQ(c.max_address_value, 254); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        boxes_.clear();
        open_valid();
        set_text(CConfigDlg::IDC_MAX_ADDRESS, "8");
        // 99 is itself an acceptable code, so the 5 found below means that taking stopped earlier,
        // not that 99 was refused.
        set_text(CConfigDlg::IDC_HOPPING_CODE, "99");  // taken after every failing field
        set_text(r.id, r.typed);
        click(CConfigDlg::IDOK);
        EXPECT_TRUE(dlg_->isVisible());
        EXPECT_EQ(box_texts(), std::vector<std::string>{r.message});
        r.check(dlg_->state().config);
        EXPECT_EQ(dlg_->state().config.hopping_code, 5);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), dlg_->control(r.id));
    }
}

// The first OK fails with 10 above the limit of 8. The second succeeds because the new limit of 10
// is taken first and Unit Address is checked against it, not against the 8 left in the record.
TEST_F(ConfigDialog, RaisingMaxAddressInTheSameConfirmationLetsUnitAddressPass)
{
    open_valid();
    set_text(CConfigDlg::IDC_MAX_ADDRESS, "8");
    set_text(CConfigDlg::IDC_UNIT_ADDRESS, "10");
    click(CConfigDlg::IDOK);
    ASSERT_TRUE(dlg_->isVisible());
    set_text(CConfigDlg::IDC_MAX_ADDRESS, "10");
    click(CConfigDlg::IDOK);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);
    EXPECT_EQ(dlg_->state().config.unit_short_address, 10);
    // Counts both clicks: one box from the first OK and none from the second.
    EXPECT_EQ(boxes_.count(), 1u);
}

// Register text needs the 0x prefix, so a plain 1234 is refused and the record keeps 0x403. Good
// text goes into the record at once, but the field is not reformatted until something redraws all
// fields.
TEST_F(ConfigDialog, RegisterFieldsParseOnFocusLoss)
{
    open_valid();
    const int r3 = CConfigDlg::IDC_RX_REG_FIRST + 3;
    leave(r3, "1234");
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Registers must be 32bit hex values"});
    EXPECT_EQ(boxes_.requests()[0].title, "Error");
    EXPECT_EQ(dlg_->state().config.rx_regs[3], valid_config().rx_regs[3]);

    boxes_.clear();
    leave(r3, "0x1234");
    EXPECT_EQ(boxes_.count(), 0u);
    EXPECT_EQ(dlg_->state().config.rx_regs[3], 0x1234u);
    EXPECT_EQ(text(r3), "0x1234");  // as typed until the record is shown again
    leave(CConfigDlg::IDC_TX_REG_R2, "0x0000ffff");
    EXPECT_EQ(dlg_->state().config.tx_regs[1], 0xFFFFu);
    // Any button that takes the fields and shows the record again would do here; the redraw pads
    // the registers to eight digits.
    click(CConfigDlg::IDC_CALC_SYNC);
    EXPECT_EQ(text(r3), "0x00001234");
    EXPECT_EQ(text(CConfigDlg::IDC_TX_REG_R2), "0x0000FFFF");
}

// Unlike a register, leaving the sync word redraws every field from the record, which is why the
// untouched hopping code changes from 007 to 7.
TEST_F(ConfigDialog, SyncWordIsRewrittenOnFocusLoss)
{
    open_valid();
    set_text(CConfigDlg::IDC_HOPPING_CODE, "007");
    leave(CConfigDlg::IDC_SYNC_WORD, "0xabc");
    EXPECT_EQ(text(CConfigDlg::IDC_SYNC_WORD), "0x000ABC");
    EXPECT_EQ(dlg_->state().config.sync_word, 0xABCu);
    EXPECT_EQ(text(CConfigDlg::IDC_HOPPING_CODE), "7");  // the fields shown again as taken
    EXPECT_EQ(boxes_.count(), 0u);

    // Seven digits are too many for 24 bits, and the first six are kept: the result is 0x123456,
    // not the low 24 bits 0x234567.
    leave(CConfigDlg::IDC_SYNC_WORD, "0x1234567");
    EXPECT_EQ(text(CConfigDlg::IDC_SYNC_WORD), "0x123456");

    leave(CConfigDlg::IDC_SYNC_WORD, "abc");
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Sync word must be 24bit hex value"});
    EXPECT_EQ(dlg_->state().config.sync_word, 0x123456u);
}

// The RSSI text goes into the record by its own focus-loss handler. The button click moves no
// focus, so the record still holds -90 after it, and -100 arrives once the field is left.
TEST_F(ConfigDialog, RssiThresholdReachesTheRecordOnFocusLossOnly)
{
    open_valid();
    set_text(CConfigDlg::IDC_RSSI_THRESHOLD, "-100");
    click(CConfigDlg::IDC_CALC_SYNC);  // takes the fields, but not into the record
    EXPECT_EQ(dlg_->state().config.rssi_threshold, -90);
    leave(CConfigDlg::IDC_RSSI_THRESHOLD, "-100");
    EXPECT_EQ(dlg_->state().config.rssi_threshold, -100);
}

TEST_F(ConfigDialog, ReturnOnOkTakesTheFieldBeingTypedIn)
{
    open_valid();
    auto *r0 = edit(CConfigDlg::IDC_RX_REG_FIRST);
    r0->setFocus();
    ASSERT_TRUE(serve_until([&] { return r0->hasFocus(); }, 2000));
    r0->setText("0x00000abc");
    // Calling accept() directly leaves the focus in the register field, so no focus loss has
    // parsed the text yet. OK must read that field itself or the last edit would be lost.
    dlg_->accept();  // what Return on the default button does
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);
    EXPECT_EQ(dlg_->state().config.rx_regs[0], 0xABCu);

    open_valid();
    r0 = edit(CConfigDlg::IDC_RX_REG_FIRST);
    r0->setFocus();
    ASSERT_TRUE(serve_until([&] { return r0->hasFocus(); }, 2000));
    r0->setText("abc");
    dlg_->accept();
    EXPECT_TRUE(dlg_->isVisible());
    // The boxes were not cleared between the two halves, so this also shows that the first
    // accept() raised none.
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Registers must be 32bit hex values"});
}

// The second question is asked only after Ok to the first. The posted codes are compared in order,
// because an erase that followed the programming would wipe what had just been written.
TEST_F(ConfigDialog, WriteToEepromAsksTwiceAndPostsAsAnswered)
{
    struct Row {
        std::vector<MessageAnswer> answers;
        std::vector<uint32_t> posted;
    };
    const Row rows[] = {
        {{MessageAnswer::Cancel}, {}},
        {{MessageAnswer::Ok, MessageAnswer::No}, {REQ_PROGRAM_CONFIG}},
        {{MessageAnswer::Ok, MessageAnswer::Yes}, {REQ_ERASE_EE_ALL, REQ_PROGRAM_CONFIG}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.posted.size());
        boxes_.clear();
        posted_.clear();
        open_valid();
        for (MessageAnswer a : r.answers)
            boxes_.script(a);
        // 99 must turn up in the posted copy, which shows that the button takes the fields as
        // typed and does not send the record the dialog opened with.
        set_text(CConfigDlg::IDC_MAX_PAYLOAD, "99");  // taken before the copy is made
        click(CConfigDlg::IDC_WRITE_EEPROM);
        const auto asked = boxes_.requests();
        ASSERT_EQ(asked.size(), r.answers.size());
        EXPECT_EQ(asked[0].text, "This will destroy all existing EEprom values.\n"
                                 "        Do you wish to proceed ?");
        EXPECT_EQ(asked[0].buttons, platform::MessageButtons::OkCancel);
        if (asked.size() > 1) {
            EXPECT_EQ(asked[1].text, "Erase whole EEprom before downloading?");
            EXPECT_EQ(asked[1].buttons, platform::MessageButtons::YesNo);
        }
        std::vector<uint32_t> codes;
        for (const Posted &p : posted_) {
            EXPECT_EQ(p.message, REQUEST_MSG);
            codes.push_back(p.request);
        }
        EXPECT_EQ(codes, r.posted);
        // In both rows that post anything, the programming request comes last, so back() is the
        // entry that carries a configuration.
        if (!posted_.empty()) {
            EXPECT_EQ(posted_.back().config.max_payload, 99);
            EXPECT_EQ(posted_.back().config.rfcn0_freq, 8683000u);
        }
        EXPECT_TRUE(dlg_->isVisible());  // the dialog does not wait and stays open
    }
}

TEST_F(ConfigDialog, WriteToEepromStopsWhenARequestIsRefused)
{
    accept_posts_ = false;
    for (const MessageAnswer erase : {MessageAnswer::Yes, MessageAnswer::No}) {
        posted_.clear();
        open_valid();
        boxes_.script(MessageAnswer::Ok);
        // Both answers are used in each pass. One left over would answer the first question of the
        // next pass.
        boxes_.script(erase);
        click(CConfigDlg::IDC_WRITE_EEPROM);
        // The refused erase is not followed by a programming without it; a
        // refused programming leaves its copy to the dialog, which frees it.
        ASSERT_EQ(posted_.size(), 1u);
        EXPECT_EQ(posted_[0].request, erase == MessageAnswer::Yes ? uint32_t(REQ_ERASE_EE_ALL)
                                                                  : uint32_t(REQ_PROGRAM_CONFIG));
    }
}

TEST_F(ConfigDialog, LoadShowsTheFileOrChangesNothingAndNamesTheKeyThatFailed)
{
    open_valid();
    // No answer is queued yet, so this click takes the cancel path and records what the file
    // dialog was offered.
    click(CConfigDlg::IDC_LOAD_CONFIG);
    EXPECT_EQ(dlg_->status_text(), "Load config file cancelled");
    ASSERT_EQ(files_.requests.size(), 1u);
    EXPECT_EQ(files_.requests[0].kind, platform::qt::FileDialogRequest::Kind::Open);
    EXPECT_EQ(files_.requests[0].initial_name, "Airbench.ini");
    EXPECT_EQ(files_.requests[0].default_extension, "ini");
    ASSERT_EQ(files_.requests[0].filters.size(), 2u);
    EXPECT_EQ(files_.requests[0].filters[0].label, "Settings files (*.ini)");

    const std::string good = path("good.ini");
    PROTOCOL_CONFIG_T c = valid_config();
    c.rx_regs[2] = 0x12345672;
    c.max_payload = 100;
    ASSERT_TRUE(save_config_file(good, c, "Good one"));
    files_.answers.push_back(good);
    click(CConfigDlg::IDC_LOAD_CONFIG);
    EXPECT_EQ(dlg_->status_text(), QString::fromStdString("Config loaded from " + good));
    EXPECT_EQ(dlg_->file_label_text(), QString::fromStdString(good));
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST + 2), "0x12345672");
    EXPECT_EQ(text(CConfigDlg::IDC_MAX_PAYLOAD), "100");
    EXPECT_EQ(text(CConfigDlg::IDC_CONFIG_NAME), "Good one");
    EXPECT_EQ(dlg_->state().path, good);

    // Well-formed values beside malformed ones: none of them may reach the
    // record behind the fields' backs, or OK would store what is not shown.
    const std::string bad = path("bad.ini");
    std::ofstream(bad) << "[Config]\nConfigName=Bad one\n[RxRegs]\nR00=12\nR03=0x00000333\n"
                          "[Phy]\nsync_word=0x000ABC\nrssi_threshold=-80\n"
                          "[Mac]\nmax_payload=50\nmax_retries=many\n";
    // R00 lacks the 0x prefix and max_retries is not a number, which makes the two malformed
    // values. The status names the first of them and gives the count.
    files_.answers.push_back(bad);
    click(CConfigDlg::IDC_LOAD_CONFIG);
    EXPECT_EQ(files_.requests.back().initial_name, good);
    EXPECT_EQ(dlg_->status_text(),
              QString::fromStdString("Config not loaded from " + bad +
                                     ": malformed value for R00 in [RxRegs] (2 malformed values)"));
    // The label keeps naming the file the shown values came from, while the path for the next file
    // dialog moves on to the rejected file, as checked at the end.
    EXPECT_EQ(dlg_->file_label_text(), QString::fromStdString(good));
    EXPECT_EQ(text(CConfigDlg::IDC_MAX_PAYLOAD), "100");
    EXPECT_EQ(text(CConfigDlg::IDC_CONFIG_NAME), "Good one");
    EXPECT_EQ(boxes_.count(), 0u);

    // Accepting now exposes anything from the rejected file that had reached the record without
    // being shown, such as rx_regs[3] as 0x333 or a payload of 50.
    dlg_->accept();
    ASSERT_EQ(dlg_->result(), QDialog::Accepted);
    const PROTOCOL_CONFIG_T &kept = dlg_->state().config;
    EXPECT_EQ(kept.rx_regs[0], c.rx_regs[0]);
    EXPECT_EQ(kept.rx_regs[2], 0x12345672u);
    EXPECT_EQ(kept.rx_regs[3], c.rx_regs[3]);
    EXPECT_EQ(kept.sync_word, c.sync_word);
    EXPECT_EQ(kept.rssi_threshold, c.rssi_threshold);
    EXPECT_EQ(kept.max_payload, 100);
    EXPECT_EQ(dlg_->state().name, "Good one");
    EXPECT_EQ(dlg_->state().path, bad);  // where the next file dialog starts
}

// A value that does not fit its field, or that OK would refuse, is not
// loaded: the fields and the record stay as they were and the status names
// the key and why.
TEST_F(ConfigDialog, LoadRefusesValuesThatWouldShowAsAnotherNumber)
{
    // The first rows do not fit the field's type: 300 cut to 8 bits would show as 44. The last two
    // fit but fail OK's range, and the very last is judged against the max address of 8 from the
    // same file, not the 254 in the record.
    const struct {
        const char *file;
        const char *status;  // after "Config not loaded from <path>: "
    } rows[] = {
        {"[Phy]\npreamble_byte=0x1ff\n",
         "malformed value for preamble_byte in [Phy]: 0x1ff does not fit the field (0x0 to 0xff)"},
        {"[Phy]\nrssi_threshold=-99999\n",
         "malformed value for rssi_threshold in [Phy]: -99999 does not fit the field (-32768 to "
         "32767)"},
        {"[Mac]\nunit_short_address=300\n",
         "malformed value for unit_short_address in [Mac]: 300 does not fit the field (0 to 255)"},
        {"[Phy]\ntrx5590_xtal=12x\n", "malformed value for trx5590_xtal in [Phy]"},
        {"[Phy]\ntrx_turnaround=5\n",
         "trx_turnaround in [Phy]: 5 is outside what OK accepts (an integer between 10 and 255)"},
        {"[Mac]\nmax_address_value=8\nunit_short_address=10\n",
         "unit_short_address in [Mac]: 10 is outside what OK accepts (an integer between 0 and "
         "8)"},
    };
    open_valid();
    const PROTOCOL_CONFIG_T before = dlg_->state().config;
    const QString shown = text(CConfigDlg::IDC_PREAMBLE_BYTE);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        const std::string file = path("refused.ini");
        // The temporary stream truncates the file left by the previous row and closes it at the
        // end of the statement, so the text is on disk before the click reads it.
        std::ofstream(file) << r.file;
        files_.answers.push_back(file);
        click(CConfigDlg::IDC_LOAD_CONFIG);
        EXPECT_EQ(dlg_->status_text().toStdString(),
                  "Config not loaded from " + file + ": " + r.status);
        // Comparing the whole record catches a change in any field, not just in the one the row
        // names.
        EXPECT_EQ(std::memcmp(&dlg_->state().config, &before, sizeof before), 0);
        EXPECT_EQ(text(CConfigDlg::IDC_PREAMBLE_BYTE), shown);
    }
    EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(ConfigDialog, LoadSaysHowManyKeysWereMissingAndKept)
{
    open_valid();
    const std::string file = path("partial.ini");
    PROTOCOL_CONFIG_T c = valid_config();
    c.max_payload = 77;
    ASSERT_TRUE(save_config_file(file, c, "Partial"));
    std::string text_of_file = platform::testing::read_file(file);
    for (const char *gone : {"baud_rate=", "hopping_code="}) {
        const size_t at = text_of_file.find(gone);
        ASSERT_NE(at, std::string::npos);
        // Removes the whole line including its newline. For baud_rate=19200 the newline lies 15
        // characters after the key's start, so 16 characters go.
        text_of_file.erase(at, text_of_file.find('\n', at) + 1 - at);
    }
    std::ofstream(file) << text_of_file;
    files_.answers.push_back(file);
    click(CConfigDlg::IDC_LOAD_CONFIG);
    EXPECT_EQ(dlg_->status_text().toStdString(),
              "Config loaded from " + file + " (2 keys missing: kept their values)");
    EXPECT_EQ(text(CConfigDlg::IDC_MAX_PAYLOAD), "77");
    // The status gives only the number of missing keys; the tooltip lists them with their
    // sections.
    EXPECT_NE(dlg_->control(CConfigDlg::IDC_STATUS)->toolTip().indexOf("baud_rate [Phy]"), -1);
}

// OK stores only what the fields show: a register or sync word text that
// did not read when its field was left is refused again, and a PA level
// typed without "Calc PA Reg" is not silently dropped.
TEST_F(ConfigDialog, OkRefusesFieldsThatShowWhatItWouldNotStore)
{
    const struct {
        int field;
        const char *text;
        std::string message;
    } rows[] = {
        {CConfigDlg::IDC_RX_REG_FIRST + 3, "1234", "Registers must be 32bit hex values"},
        {CConfigDlg::IDC_TX_REG_R2, "0xzz", "Registers must be 32bit hex values"},
        {CConfigDlg::IDC_SYNC_WORD, "abc", "Sync word must be 24bit hex value"},
        {CConfigDlg::IDC_PA_LEVEL, "20",
         "PA Level 20 is not in the Tx R2 register, which holds PA level 48: press Calc PA Reg "
         "to put it there, or set PA Level back to 48."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        open_valid();
        leave(row.field, row.text);
        // Leaving the field may already have raised a box. Dropping it here means the one message
        // expected below comes from OK.
        boxes_.clear();
        dlg_->control(CConfigDlg::IDOK)->setFocus();
        QApplication::processEvents();
        click(CConfigDlg::IDOK);
        QApplication::processEvents();
        EXPECT_TRUE(dlg_->isVisible());
        EXPECT_EQ(box_texts(), std::vector<std::string>{row.message});
        // The user is taken back to the offending field, with the text still as typed so that it
        // can be corrected.
        EXPECT_EQ(QApplication::focusWidget(), dlg_->control(row.field));
        EXPECT_EQ(text(row.field), row.text);
    }

    // Calculated, the level is in the register and OK passes.
    open_valid();
    // 20 shifted left by 9 is 0x2800, so the button turns the word's 0x6032 half into 0x2832.
    // Field and register then agree, and OK has nothing to refuse.
    set_text(CConfigDlg::IDC_PA_LEVEL, "20");
    click(CConfigDlg::IDC_CALC_PA);
    boxes_.clear();
    click(CConfigDlg::IDOK);
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);
    EXPECT_EQ(pa_level_of(dlg_->state().config), 20);
    EXPECT_EQ(boxes_.count(), 0u);
}

// Configuration files and register settings files each open where a file of
// their kind was last chosen, also in a dialog opened afresh (which suggests
// the bare names again).
TEST_F(ConfigDialog, EachKindOfFileOpensWhereItWasLastChosen)
{
    std::filesystem::create_directory(path("settings"));
    open_valid();
    // Only the directory exists, not this file, so there is nothing to import. The chosen place is
    // remembered all the same, as the last request shows.
    files_.answers.push_back(path("settings/from-synthdesk.ini"));
    click(CConfigDlg::IDC_IMPORT_RX);
    files_.answers.push_back(path("a.ini"));
    click(CConfigDlg::IDC_SAVE_CONFIG);
    ASSERT_EQ(dlg_->status_text(), QString::fromStdString("Config saved to " + path("a.ini")));

    open_valid();  // a new dialog: Airbench.ini and TRX5590Settings.ini again
    click(CConfigDlg::IDC_LOAD_CONFIG);
    click(CConfigDlg::IDC_IMPORT_RX);
    // The requests are, in order, import and save from the first dialog, then load and import from
    // the second. The last two join the remembered directory of their own kind to the bare default
    // name.
    ASSERT_EQ(files_.requests.size(), 4u);
    EXPECT_EQ(files_.requests[0].initial_name, "TRX5590Settings.ini");
    EXPECT_EQ(files_.requests[1].initial_name, "Airbench.ini");
    EXPECT_EQ(files_.requests[2].initial_name, path("Airbench.ini"));
    EXPECT_EQ(files_.requests[3].initial_name, path("settings/TRX5590Settings.ini"));
}

TEST_F(ConfigDialog, SaveTakesTheFieldsAndReportsWhereOrWhyNot)
{
    open_valid();
    set_text(CConfigDlg::IDC_CONFIG_NAME, "Saved");
    set_text(CConfigDlg::IDC_BEACON_SPACING, "33");
    click(CConfigDlg::IDC_SAVE_CONFIG);
    EXPECT_EQ(dlg_->status_text(), "Save config file cancelled");
    EXPECT_TRUE(files_.requests.back().confirm_overwrite);
    EXPECT_EQ(files_.requests.back().kind, platform::qt::FileDialogRequest::Kind::Save);

    const std::string where = path("saved.ini");
    files_.answers.push_back(where);
    click(CConfigDlg::IDC_SAVE_CONFIG);
    EXPECT_EQ(dlg_->status_text(), QString::fromStdString("Config saved to " + where));
    // Saving does not count as loading, so the file label stays as it was.
    EXPECT_EQ(dlg_->file_label_text(), "No File Loaded");
    // Starting from a zeroed record and an empty name, the values checked next can only have come
    // from the saved file.
    PROTOCOL_CONFIG_T c{};
    std::string name;
    EXPECT_EQ(load_config_file(where, c, name), 0);
    EXPECT_EQ(name, "Saved");
    EXPECT_EQ(c.beacon_spacing, 33);

    // The parent directory does not exist, so the write fails. The single box counted below also
    // shows that the earlier cancel and the good save raised none.
    files_.answers.push_back(path("missing/dir.ini"));
    click(CConfigDlg::IDC_SAVE_CONFIG);
    EXPECT_NE(dlg_->status_text().toStdString().find("not saved"), std::string::npos);
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.requests()[0].title, "Error");
}

// Load, save and import each refuse a FIFO with a box that gives the reason.
TEST_F(ConfigDialog, AFileThatIsNoRegularFileIsRefusedWithTheReason)
{
    open_valid();
    // A FIFO would block a reader for ever; it is refused without opening.
    const std::string fifo = path("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        int button;
        std::string text;
    } rows[] = {
        {CConfigDlg::IDC_LOAD_CONFIG, "Couldn't read config file " + fifo + ": Not a regular file"},
        {CConfigDlg::IDC_SAVE_CONFIG,
         "Couldn't write config file " + fifo + ": Not a regular file"},
        {CConfigDlg::IDC_IMPORT_RX, "Couldn't read settings file " + fifo + ": Not a regular file"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        boxes_.clear();
        files_.answers.push_back(fifo);
        click(r.button);
        ASSERT_EQ(boxes_.count(), 1u);
        EXPECT_EQ(boxes_.requests()[0].text, r.text);
        EXPECT_EQ(boxes_.requests()[0].title, "Error");
    }
    // This text comes from the save in the second row; the failed import after it leaves the
    // status line alone.
    EXPECT_EQ(dlg_->status_text(), "Config not saved");
    EXPECT_EQ(dlg_->state().config.rx_regs[0], valid_config().rx_regs[0]);
}

// An import redraws the fields from the record without taking them first. The typed 55 survives
// the cancelled import and gives way to the record's 240 after the successful one.
TEST_F(ConfigDialog, ImportReplacesReceiveWordsAndBaudRateOnlyOnSuccess)
{
    open_valid();
    set_text(CConfigDlg::IDC_MAX_PAYLOAD, "55");  // typed, not taken: replaced by the import
    click(CConfigDlg::IDC_IMPORT_RX);
    EXPECT_EQ(dlg_->status_text(), "Import registers cancelled");
    EXPECT_EQ(files_.requests.back().initial_name, "TRX5590Settings.ini");

    trx5590::RegisterImage img;
    // The nine receive words are not registers 0 to 8 throughout: the last one holds register 11,
    // so this value must appear in the field at offset 8.
    img.setRegister(11, 0x0000ABCB);
    const std::string settings = path("TRX5590Settings.ini");
    ASSERT_TRUE(trx5590::saveSettings(settings, img, {50000.0, 4799.9}));
    files_.answers.push_back(settings);
    click(CConfigDlg::IDC_IMPORT_RX);
    EXPECT_EQ(dlg_->status_text(), QString::fromStdString("Registers imported from " + settings));
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST), "0x7A73F740");
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST + 8), "0x0000ABCB");
    // The 4799.9 in the settings file is cut to a whole number, not rounded to 4800.
    EXPECT_EQ(text(CConfigDlg::IDC_BAUD_RATE), "4799");
    EXPECT_EQ(text(CConfigDlg::IDC_MAX_PAYLOAD), "240");
    EXPECT_EQ(text(CConfigDlg::IDC_TX_REG_R0), "0x72741C50");
    EXPECT_EQ(dlg_->import_path(), settings);

    const std::string bad = path("bad.ini");
    // R00 reads well here, but the file as a whole is rejected. Had it got through, the first
    // register would show 0x00000010.
    std::ofstream(bad) << "[Registers]\nR00=0x10\nR0d=13\n";
    files_.answers.push_back(bad);
    click(CConfigDlg::IDC_IMPORT_RX);
    EXPECT_EQ(dlg_->status_text(), QString::fromStdString("Registers imported from " + settings));
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST), "0x7A73F740");
    EXPECT_EQ(dlg_->state().config.rx_regs[0], 0x7A73F740u);
}

// Each button takes the fields, computes its register words and shows the record again, so the
// results can be read from the fields.
TEST_F(ConfigDialog, CalculationButtonsShowTheirRegisters)
{
    open_valid();
    set_text(CConfigDlg::IDC_BASE_RF_FREQ, "4339200");
    click(CConfigDlg::IDC_CALC_SYNTH);
    EXPECT_EQ(text(CConfigDlg::IDC_TX_REG_R0),
              "0x7273C700");  // old 0x72741C50: bits 27-31, 0-3 kept
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST), "0x02737D00");
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST + 1), "0x000AB011");

    set_text(CConfigDlg::IDC_PA_LEVEL, "127");
    click(CConfigDlg::IDC_CALC_PA);
    EXPECT_EQ(text(CConfigDlg::IDC_PA_LEVEL), "63");
    // Only bits 9 to 14 change: 48 becomes 63, and 0x6032 becomes 0x7E32.
    EXPECT_EQ(text(CConfigDlg::IDC_TX_REG_R2), "0x80257E32");

    set_text(CConfigDlg::IDC_PREAMBLE_BYTE, "85");
    leave(CConfigDlg::IDC_SYNC_WORD, "0x12AB34");
    click(CConfigDlg::IDC_CALC_SYNC);
    // The sync word 0x12AB34 shifted left by 7 is 0x09559A00, which fills bits 7 to 30 of this
    // word. The low digit 5 is the register's own number.
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST + 5), "0x89559A35");
    // 127 fails the PA level's range when the fields are taken; the button
    // goes on with it as taken.
    EXPECT_EQ(box_texts(),
              std::vector<std::string>{"Please enter an integer between 0 and 63 for PA Level."});
    EXPECT_EQ(dlg_->status_text(), "Status");
}

// When the ratio cannot be computed, the reason goes to the status line and the register words
// stay as they were.
TEST_F(ConfigDialog, SynthCalculationThatCannotBeDoneSaysWhyAndChangesNothing)
{
    open(ConfigState{});
    click(CConfigDlg::IDC_CALC_SYNTH);
    EXPECT_EQ(boxes_.count(), 1u);  // R Divider 0 fails its range; the button goes on
    EXPECT_NE(dlg_->status_text().toStdString().find("must not be 0"), std::string::npos);
    EXPECT_EQ(text(CConfigDlg::IDC_TX_REG_R0), "0x00000000");
    EXPECT_EQ(text(CConfigDlg::IDC_RX_REG_FIRST + 1), "0x00000000");

    // The refusal names what the user must change.
    const std::string head = "Synth registers not calculated: the divide ratio does not fit its "
                             "8-bit integer part ";
    const struct {
        const char *r, *freq, *xtal;
        std::string why;
    } rows[] = {
        {"4", "8683000", "110592", "(lower the R Divider)"},
        {"1", "0", "110592",
         "(Base RF Freq / 100 must lie between 4300000 and 9500000, in units of 100 Hz)"},
        {"1", "868300000", "110592",
         "(Base RF Freq / 100 must lie between 4300000 and 9500000, in units of 100 Hz)"},
        {"1", "8683000", "11059",
         "(Xtal Freq is too low for this channel; it is in units of 100 Hz)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        open_valid();
        // Measured before the status line gets its long text, as the width to compare with
        // afterwards.
        const int least_width = dlg_->minimumSizeHint().width();
        set_text(CConfigDlg::IDC_R_DIVIDER, row.r);
        set_text(CConfigDlg::IDC_BASE_RF_FREQ, row.freq);
        set_text(CConfigDlg::IDC_XTAL_FREQ, row.xtal);
        click(CConfigDlg::IDC_CALC_SYNTH);
        EXPECT_EQ(dlg_->status_text().toStdString(), head + row.why);
        // The long text wraps; it does not push the dialog wider.
        QApplication::processEvents();
        EXPECT_EQ(dlg_->minimumSizeHint().width(), least_width);
        EXPECT_EQ(dlg_->state().config.tx_regs[0], valid_config().tx_regs[0]);
        EXPECT_EQ(dlg_->state().config.rx_regs[0], valid_config().rx_regs[0]);
    }
}

// Drives the modal dialog edit_protocol_configuration runs, once it is up.
void when_open(const std::function<void(CConfigDlg &)> &act)
{
    // Must be called before edit_protocol_configuration, which blocks until the dialog closes; the
    // timer then fires inside that call's event loop. The action is captured by copy because this
    // function has returned by then. It has to close the dialog itself, or the blocked call does
    // not return.
    QTimer::singleShot(0, [act] {
        serve_until([] { return qobject_cast<CConfigDlg *>(QApplication::activeModalWidget()); },
                    5000);
        // Looked up again because the wait may have ended by timeout with no dialog up.
        if (auto *dlg = qobject_cast<CConfigDlg *>(QApplication::activeModalWidget()))
            act(*dlg);
    });
}

// Cancel discards the edits but cannot undo what the buttons have already done: the file stays
// written and the request stays posted, while the caller's name, path and record are unchanged.
TEST_F(ConfigDialog, CancelAfterSaveAndWriteLeavesTheCallersConfiguration)
{
    ConfigState state;
    state.config = valid_config();
    state.name = "Main";
    const std::string saved = path("saved.ini");
    files_.answers.push_back(saved);
    // These answer the two questions of the write button: go ahead, but without erasing first.
    // That is why a single request code is expected.
    boxes_.script(MessageAnswer::Ok);
    boxes_.script(MessageAnswer::No);
    std::vector<uint32_t> codes;
    when_open([&](CConfigDlg &dlg) {
        qobject_cast<QLineEdit *>(dlg.control(CConfigDlg::IDC_CONFIG_NAME))->setText("Changed");
        qobject_cast<QLineEdit *>(dlg.control(CConfigDlg::IDC_MAX_PAYLOAD))->setText("17");
        qobject_cast<QPushButton *>(dlg.control(CConfigDlg::IDC_SAVE_CONFIG))->click();
        qobject_cast<QPushButton *>(dlg.control(CConfigDlg::IDC_WRITE_EEPROM))->click();
        qobject_cast<QPushButton *>(dlg.control(CConfigDlg::IDCANCEL))->click();
    });
    const bool confirmed =
        gui::edit_protocol_configuration(nullptr, state, [&](uint32_t, uint32_t r, void *rec) {
            codes.push_back(r);
            delete static_cast<PROTOCOL_CONFIG_T *>(rec);
            return true;
        });
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(state.name, "Main");
    // Still the default path, although saving chose another file: the path is handed back with the
    // rest on OK, not at the moment of choosing.
    EXPECT_EQ(state.path, "Airbench.ini");
    EXPECT_EQ(state.config.max_payload, 240);
    EXPECT_EQ(codes, std::vector<uint32_t>{REQ_PROGRAM_CONFIG});
    PROTOCOL_CONFIG_T c{};
    std::string name;
    EXPECT_EQ(load_config_file(saved, c, name), 0);  // the save stays done
    EXPECT_EQ(name, "Changed");
    EXPECT_EQ(c.max_payload, 17);
}

// After OK the caller gets the edited record together with the name and the path of the file
// chosen in the dialog, here by a save.
TEST_F(ConfigDialog, OkHandsBackRecordNameAndPath)
{
    ConfigState state;
    state.config = valid_config();
    const std::string saved = path("ok.ini");
    files_.answers.push_back(saved);
    when_open([&](CConfigDlg &dlg) {
        qobject_cast<QLineEdit *>(dlg.control(CConfigDlg::IDC_CONFIG_NAME))->setText("Confirmed");
        qobject_cast<QLineEdit *>(dlg.control(CConfigDlg::IDC_HOPPING_CODE))->setText("99");
        qobject_cast<QPushButton *>(dlg.control(CConfigDlg::IDC_SAVE_CONFIG))->click();
        qobject_cast<QPushButton *>(dlg.control(CConfigDlg::IDOK))->click();
    });
    EXPECT_TRUE(gui::edit_protocol_configuration(nullptr, state,
                                                 [](uint32_t, uint32_t, void *) { return false; }));
    EXPECT_EQ(state.name, "Confirmed");
    EXPECT_EQ(state.path, saved);
    EXPECT_EQ(state.config.hopping_code, 99);
}

}  // namespace
