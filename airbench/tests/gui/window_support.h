#pragma once

// Shared by the window tests: one QApplication per process, waits that keep
// the GUI thread serving events, and the window's controls by id.

#include "info_box.h"
#include "main_dlg.h"

#include <airbench/event_log.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/testing/own_process.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace airbench::testing {

// The main window's control ids, by the names the tests give them.
using enum gui::ControlId;

// The program's application object (qt_application.cpp owns it).
inline QApplication &app() { return *qobject_cast<QApplication *>(QCoreApplication::instance()); }

// Serves events until done() or the time-out; true when done.
inline bool serve_until(const std::function<bool()> &done, int timeout_ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline std::vector<std::string> model_lines() { return event_log().lines(); }

inline bool has_line(const std::string &line)
{
    const auto lines = model_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool has_line_starting(const std::string &start)
{
    for (const std::string &l : model_lines())
        if (l.rfind(start, 0) == 0)
            return true;
    return false;
}

// The lines the window's log control shows.
inline std::vector<std::string> shown_lines(gui::CMainDlg &dlg)
{
    dlg.event_log_box()->follow_model();
    std::vector<std::string> out;
    const QString text = dlg.event_log_box()->toPlainText();
    if (text.isEmpty())
        return out;
    for (const QString &l : text.split('\n'))
        out.push_back(l.toStdString());
    return out;
}

template <typename W>
W *ctl(gui::CMainDlg &dlg, int id)
{
    return qobject_cast<W *>(dlg.control(id));
}

inline void click(gui::CMainDlg &dlg, int id) { ctl<QAbstractButton>(dlg, id)->click(); }
inline QString text_of(gui::CMainDlg &dlg, int id) { return ctl<QLineEdit>(dlg, id)->text(); }
inline void set_text(gui::CMainDlg &dlg, int id, const QString &t)
{
    ctl<QLineEdit>(dlg, id)->setText(t);
}

// A main window started on an in-process simulated board that runs the
// board's own firmware model.
class BoardWindowTest : public ::testing::Test {
protected:
    // Runs before the window starts, for a test that needs the board in a
    // given state (the firmware's lock is not held).
    virtual void prepare_board(boardsim::Trx5590Firmware &) {}

    void SetUp() override
    {
        TRX_IN_OWN_PROCESS();  // the window starts the scheduler
        app();
        auto fw = std::make_unique<boardsim::Trx5590Firmware>();
        fw_ = fw.get();
        board_ = std::make_unique<boardsim::Board>(std::move(fw));
        attached_ = std::make_unique<boardsim::AttachedBoard>(*board_);
        prepare_board(*fw_);
        if (HasFatalFailure())
            return;
        dlg_ = std::make_unique<gui::CMainDlg>();
        ASSERT_TRUE(dlg_->start_up());
        dlg_->show();
        ASSERT_TRUE(serve_until([] { return has_line("Initialisation complete"); }));
    }
    void TearDown() override
    {
        dlg_.reset();
        attached_.reset();
        board_.reset();
    }

    boardsim::Trx5590Firmware *fw_ = nullptr;
    std::unique_ptr<boardsim::Board> board_;
    std::unique_ptr<boardsim::AttachedBoard> attached_;
    std::unique_ptr<gui::CMainDlg> dlg_;
};

}  // namespace airbench::testing
