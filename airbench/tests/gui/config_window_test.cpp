#include "config_dlg.h"
#include "progress_view.h"
#include "window_support.h"

#include <airbench/config_image.h>
#include <airbench/requests.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/testing/recording_message_box.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <thread>

namespace {

using namespace airbench;
using namespace airbench::testing;
using gui::CConfigDlg;
using gui::CMainDlg;
using platform::MessageAnswer;

// The main window on the in-process board, its configuration edited through
// "Edit Protocol Configuration...".
class ConfigFromWindow : public BoardWindowTest {
protected:
    void prepare_board(boardsim::Trx5590Firmware &fw) override
    {
        auto hold = fw.lock();
        ASSERT_TRUE(fw.eeprom().write_word(0x10, 0x12345678));  // outside the image
    }

    // Presses "Edit Protocol Configuration..." and runs act on the dialog once
    // it is up; returns when the dialog has ended.
    void edit(const std::function<void(CConfigDlg &)> &act)
    {
        bool acted = false;
        QTimer::singleShot(0, [&] {
            serve_until(
                [] { return qobject_cast<CConfigDlg *>(QApplication::activeModalWidget()); }, 5000);
            if (auto *cfg = qobject_cast<CConfigDlg *>(QApplication::activeModalWidget())) {
                // Modal over the window, which takes no input meanwhile.
                EXPECT_EQ(cfg->parentWidget(), dlg_.get());
                EXPECT_EQ(cfg->windowModality(), Qt::ApplicationModal);
                act(*cfg);
                acted = true;
            }
        });
        auto *button = qobject_cast<QPushButton *>(dlg_->control(IDC_EDIT_CONFIG));
        ASSERT_TRUE(button->isEnabled());
        button->click();
        EXPECT_TRUE(acted);
    }

    static void set(CConfigDlg &cfg, int id, const char *text)
    {
        qobject_cast<QLineEdit *>(cfg.control(id))->setText(QString::fromLatin1(text));
    }
    static void press(CConfigDlg &cfg, int id)
    {
        qobject_cast<QAbstractButton *>(cfg.control(id))->click();
    }

    platform::testing::RecordingMessageBox boxes_;
};

TEST_F(ConfigFromWindow, WriteToEepromProgramsTheBoardAndOkKeepsTheEdit)
{
    // The fresh configuration is all zero: give the range-checked fields
    // values they accept.
    PROTOCOL_CONFIG_T c{};
    c.trx5590_rdiv = 1;
    c.baud_rate = 9600;
    c.preamble_length = 4;
    c.trx_turnaround = 10;
    c.cca_num_meas = c.cca_meas_spacing = 1;
    c.rssi_threshold = -80;
    c.max_address_value = 10;
    c.max_payload = 2;
    c.num_bs_tx_buffers = c.max_cca_attempts = c.max_retries = c.backoff_period_range = 1;
    c.backoff_period_min = 50;
    c.rfcn0_freq = 4339200;
    c.rfcn_spacing = c.ep_resync_period = c.beacon_spacing = 1;
    ConfigState state = dlg_->config_state();
    state.config = c;
    dlg_->set_config_state(state);

    // A board that takes its time over each request, as an EEPROM does, so
    // that the progress can be seen at the fast cadence too.
    board_->set_request_observer([](std::span<const uint8_t>) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    boxes_.script(MessageAnswer::Ok);  // destroy all existing values
    boxes_.script(MessageAnswer::No);  // no erase first
    edit([&](CConfigDlg &cfg) {
        set(cfg, CConfigDlg::IDC_CONFIG_NAME, "Programmed");
        set(cfg, CConfigDlg::IDC_XTAL_FREQ, "110592");
        press(cfg, CConfigDlg::IDC_CALC_SYNTH);
        press(cfg, CConfigDlg::IDC_WRITE_EEPROM);
        // The dialog stays open and shows the words going out.
        auto *view = cfg.findChild<gui::ProgramProgressView *>(QStringLiteral("programming"));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(serve_until([&] { return view->text().startsWith("Programming word "); }));
        press(cfg, CConfigDlg::IDOK);
    });
    EXPECT_EQ(boxes_.count(), 2u);
    const ConfigState &kept = dlg_->config_state();
    EXPECT_EQ(kept.name, "Programmed");
    EXPECT_EQ(kept.config.trx5590_xtal, 110592u);
    EXPECT_EQ(kept.config.rx_regs[1], 0x000AB011u);

    // The main window's status area follows word by word, its bar with it;
    // the window goes on serving meanwhile (the waits below serve it).
    gui::ProgramProgressView *view = dlg_->programming_view();
    int highest = 0;
    ASSERT_TRUE(serve_until(
        [&] {
            const QString t = view->text();
            if (t.startsWith("Programming word ")) {
                const int n = t.section(' ', 2, 2).toInt();
                EXPECT_EQ(t, QString("Programming word %1 of 42").arg(n));
                EXPECT_GE(n, highest);
                EXPECT_TRUE(view->bar()->isVisible());
                EXPECT_EQ(view->bar()->value(), n);
                highest = n;
            }
            return has_line(">> Completed.") &&
                   view->text() == "Configuration programmed: 42 of 42 words written";
        },
        60000));
    EXPECT_GT(highest, 1);
    EXPECT_FALSE(view->bar()->isVisible());
    board_->set_request_observer(nullptr);
    for (const ImageWord &w : config_image(kept.config))
        EXPECT_EQ(fw_->ee_word(w.address), w.word) << "address " << w.address;
    EXPECT_EQ(fw_->ee_word(0xA4), 0xFFFFFFB0u);
    EXPECT_EQ(fw_->ee_word(0x10), 0x12345678u);
}

TEST_F(ConfigFromWindow, CancelAfterWriteKeepsTheWindowsConfiguration)
{
    boxes_.script(MessageAnswer::Ok);   // R Divider 0 is out of range; the write goes on
    boxes_.script(MessageAnswer::Ok);   // destroy all existing values
    boxes_.script(MessageAnswer::Yes);  // erase first
    edit([&](CConfigDlg &cfg) {
        set(cfg, CConfigDlg::IDC_CONFIG_NAME, "Not kept");
        press(cfg, CConfigDlg::IDC_WRITE_EEPROM);
        press(cfg, CConfigDlg::IDCANCEL);
    });
    ASSERT_EQ(boxes_.count(), 3u);
    EXPECT_EQ(boxes_.requests()[0].text, "Please enter an integer between 1 and 7 for R Divider.");
    EXPECT_EQ(dlg_->config_state().name, "No config loaded");
    EXPECT_EQ(dlg_->config_state().path, "Airbench.ini");
    // The requests are carried out all the same: the all-zero record, after
    // the erase.
    ASSERT_TRUE(serve_until([] { return has_line(">> Completed."); }, 60000));
    EXPECT_TRUE(has_line(">> dd_erase_ee_all()"));
    for (const ImageWord &w : config_image(PROTOCOL_CONFIG_T{}))
        EXPECT_EQ(fw_->ee_word(w.address), 0u) << "address " << w.address;
    EXPECT_EQ(fw_->ee_word(0x10), 0xFFFFFFFFu);
}

// The board reports an I2C error on the third word: one box, then the log
// says where the programming stopped instead of "Completed.".
TEST_F(ConfigFromWindow, AFailedWriteStopsTheProgrammingWithOneBox)
{
    constexpr uint8_t kWriteWord = 27;
    std::atomic<int> writes{0};
    board_->set_request_observer([&](std::span<const uint8_t> request) {
        if (!request.empty() && request[0] == kWriteWord && ++writes == 3)
            board_->send_i2c_error(0x02);
    });
    boxes_.script(MessageAnswer::Ok);  // R Divider 0 is out of range; the write goes on
    boxes_.script(MessageAnswer::Ok);  // destroy all existing values
    boxes_.script(MessageAnswer::No);  // no erase first
    edit([&](CConfigDlg &cfg) {
        press(cfg, CConfigDlg::IDC_WRITE_EEPROM);
        press(cfg, CConfigDlg::IDCANCEL);
    });
    const std::string failed = "!! Programming failed at word 3 of 42 (EEPROM address 0x28); the "
                               "EEPROM may hold part of the configuration";
    ASSERT_TRUE(serve_until([&] { return has_line(failed); }, 60000));
    serve_until([] { return false; }, 500);  // no more writes come
    board_->set_request_observer(nullptr);
    EXPECT_EQ(writes.load(), 3);
    EXPECT_FALSE(has_line(">> Completed."));
    ASSERT_EQ(boxes_.count(), 4u);
    EXPECT_EQ(boxes_.requests()[3].text,
              "dd_write_ee_word() failed:\nI2C communication error (0x02)");
    const std::vector<std::string> shown = shown_lines(*dlg_);
    EXPECT_NE(std::find(shown.begin(), shown.end(), failed), shown.end());
}

}  // namespace
