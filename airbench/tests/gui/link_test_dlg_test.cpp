#include "link_test_dlg.h"
#include "window_support.h"

#include <airbench/board_info.h>
#include <airbench/link_cadence.h>
#include <airbench/requests.h>
#include <airbench/text_codec.h>

#include <platform/qt/testing/scripted_file_dialogs.h>
#include <platform/testing/child_process.h>
#include <platform/testing/recording_message_box.h>
#include <platform/testing/temp_dir.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

namespace {

using namespace airbench;
using namespace airbench::testing;
using gui::CLinkTestDlg;
using platform::testing::read_file;

// The main window on a board whose echoing peer 0x06 loses a quarter of the
// packets sent to it.
class LinkTestWindow : public BoardWindowTest {
protected:
    void prepare_board(boardsim::Trx5590Firmware &fw) override
    {
        boardsim::firmware::PeerUpdate u;
        u.address = 0x06;
        u.mode = boardsim::firmware::PeerMode::Echo;
        u.loss = 0.25;
        u.rssi_dbm = -70;
        u.rssi_spread_db = 3;
        fw.update_peer(u);
    }

    CLinkTestDlg *open()
    {
        click(*dlg_, IDC_LINK_TEST);
        return dlg_->findChild<CLinkTestDlg *>();
    }
    template <typename W>
    static W *part(CLinkTestDlg *d, const char *name)
    {
        return qobject_cast<W *>(d->part(name));
    }
    static std::string label(CLinkTestDlg *d, const char *name)
    {
        return part<QLabel>(d, name)->text().toStdString();
    }
    static bool finished(CLinkTestDlg *d)
    {
        return d->test().snapshot(LinkClock::now()).state == LinkTestState::Finished;
    }

    platform::testing::RecordingMessageBox boxes_;
    platform::testing::TempDir dir_;
    platform::qt::testing::ScriptedFileDialogs files_;
};

// The text logged as the window logs a long one: wrapped, the later lines
// indented, each one line of the event log in order.
bool has_wrapped(const std::string &text)
{
    const std::vector<std::string> parts = wrap_clauses(text, 100);
    const std::vector<std::string> lines = model_lines();
    for (size_t i = 0; i + parts.size() <= lines.size(); ++i) {
        bool all = true;
        for (size_t j = 0; all && j < parts.size(); ++j)
            all = lines[i + j] == (j ? "     " : "   ") + parts[j];
        if (all)
            return true;
    }
    return false;
}

// Shrunk to its minimum, the dialog still shows every text whole.
TEST(LinkTestDialog, AtItsMinimumSizeNoTextIsCut)
{
    CLinkTestDlg d(nullptr, [](uint32_t, void *) { return false; });
    d.show();
    d.resize(d.minimumSizeHint());
    QCoreApplication::processEvents();
    ASSERT_EQ(d.size(), d.minimumSizeHint());
    for (const QLabel *l : d.findChildren<QLabel *>()) {
        if (!l->isVisible() || l->text().isEmpty())
            continue;
        SCOPED_TRACE(l->text().toStdString());
        const int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
        EXPECT_GE(l->height(), needed);
        EXPECT_GE(l->width(), l->minimumSizeHint().width());
    }
}

TEST_F(LinkTestWindow, ShortRunShowsTheCountersLogsTheSummaryAndExports)
{
    CLinkTestDlg *d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d, open());  // a second click shows the same window

    auto *interval = part<QSpinBox>(d, "interval");
    EXPECT_EQ(interval->minimum(), link_test_min_interval_ms());
    part<QSpinBox>(d, "count")->setValue(12);
    part<QSpinBox>(d, "length")->setValue(10);
    part<QPushButton>(d, "start")->click();
    EXPECT_FALSE(part<QPushButton>(d, "start")->isEnabled());
    EXPECT_TRUE(part<QPushButton>(d, "stop")->isEnabled());
    EXPECT_TRUE(has_wrapped("Link test to 0x06, acknowledged, 12 packets of 10 bytes (counting "
                            "fill) every " +
                            std::to_string(link_test_min_interval_ms()) + " ms: started"));

    // The main window keeps working during the run.
    click(*dlg_, IDC_READ_DUTY_CYCLE);
    ASSERT_TRUE(serve_until([] { return has_line_starting("<< Tx duty cycle = "); }));
    ASSERT_TRUE(serve_until([d] { return finished(d); }, 60000));

    const boardsim::firmware::PeerCounts board = fw_->peer_counts(0x06);
    const LinkTestSnapshot s = d->test().snapshot(LinkClock::now());
    EXPECT_EQ(board.sent, 12u);
    EXPECT_EQ(label(d, "accepted"), "12");
    EXPECT_EQ(label(d, "sent"), std::to_string(s.counters.sent));
    EXPECT_EQ(label(d, "failed"), std::to_string(board.dropped));
    EXPECT_EQ(label(d, "succeeded"), std::to_string(12 - board.dropped));
    EXPECT_EQ(label(d, "echoes"), std::to_string(board.echoed));
    EXPECT_EQ(label(d, "echo_faults"), "0 / 0 / 0");
    EXPECT_EQ(label(d, "state"), "Finished");
    EXPECT_NE(label(d, "per").find(std::to_string(board.dropped) + " of 12 lost"),
              std::string::npos)
        << label(d, "per");
    EXPECT_EQ(part<QWidget>(d, "progress")->property("value").toInt(), 1000);
    EXPECT_TRUE(part<QPushButton>(d, "start")->isEnabled());
    // The summary wraps in the log: no line needs the horizontal scroll bar.
    EXPECT_TRUE(has_wrapped(LinkTest::summary_line(s)));
    // (The dump lines are the log's own width.)
    for (const std::string &l : model_lines())
        if (l.rfind("   ", 0) == 0) {
            EXPECT_LE(l.size(), 3u + 2u + 100u) << l;
        }

    const std::string csv = dir_.path("run.csv");
    files_.answers.push_back(csv);
    part<QPushButton>(d, "export")->click();
    ASSERT_EQ(files_.requests.size(), 1u);
    EXPECT_EQ(files_.requests[0].kind, platform::qt::FileDialogRequest::Kind::Save);
    EXPECT_EQ(files_.requests[0].default_extension, "csv");
    std::istringstream lines(read_file(csv));
    std::vector<std::string> rows;
    for (std::string l; std::getline(lines, l);)
        rows.push_back(l);
    // When and with which board, then the test's settings and summary.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].rfind("# Started 20", 0), 0u) << rows[0];
    EXPECT_EQ(rows[0].back(), 'Z');  // ISO 8601 in UTC
    EXPECT_EQ(rows[0].size(), std::string("# Started 2026-12-31T21:05:03Z").size()) << rows[0];
    EXPECT_EQ(rows[1], "# Board: " + board_line(board_info()));
    EXPECT_EQ(rows[1],
              "# Board: simulated board in this process, firmware " + firmware_text(board_info()));
    const size_t busy = s.counters.busy ? 1 : 0;  // the busy note under the summary
    ASSERT_EQ(rows.size(), 2u + busy + 3u + 1u + 12u);
    EXPECT_EQ(rows[2], "# " + LinkTest::settings_line(s.settings));
    EXPECT_EQ(rows[3], "# " + LinkTest::summary_line(s));
    if (busy) {
        EXPECT_EQ(rows[4], "# " + CLinkTestDlg::busy_text(s));
    }
    const size_t header = 2 + busy + 3;
    EXPECT_EQ(rows[header], "sequence,time_sent_ms,tx_result,time_result_ms,echo,rssi_dbm");
    uint64_t failed = 0, echoed = 0;
    for (size_t i = header + 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].rfind(std::to_string(i - header - 1) + ",", 0), 0u) << rows[i];
        failed += rows[i].find(",failed,") != std::string::npos;
        echoed += rows[i].find(",yes,") != std::string::npos;
    }
    EXPECT_EQ(failed, board.dropped);
    EXPECT_EQ(echoed, board.echoed);
    EXPECT_TRUE(has_line("   Link test exported to " + csv));

    const std::string png = dir_.path("chart.png");
    files_.answers.push_back(png);
    part<QPushButton>(d, "save_chart")->click();
    EXPECT_EQ(read_file(png).substr(0, 4), "\x89PNG");
    // The picture carries the same lines, drawn above the charts and in its
    // text chunks.
    const QImage saved(QString::fromStdString(png));
    ASSERT_FALSE(saved.isNull());
    const QString description = saved.text(QStringLiteral("Description"));
    for (const std::string &l : d->header_lines(s))
        EXPECT_NE(description.indexOf(QString::fromStdString(l)), -1) << l;
    EXPECT_TRUE(saved.text(QStringLiteral("Creation Time")).endsWith('Z'));
    EXPECT_EQ(saved.text(QStringLiteral("Source")).toStdString(), board_line(board_info()));
    EXPECT_GT(saved.height(), part<QWidget>(d, "progress")->height());

    // Export to a folder that is not there: an error box, nothing claimed.
    const std::string missing = dir_.path("missing/run.csv");
    files_.answers.push_back(missing);
    part<QPushButton>(d, "export")->click();
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.requests()[0].title, "Link Test");
    EXPECT_NE(boxes_.requests()[0].text.find("Couldn't write " + missing), std::string::npos);

    part<QPushButton>(d, "clear")->click();
    EXPECT_EQ(label(d, "sent"), "0");
    EXPECT_EQ(label(d, "state"), "Ready");
    EXPECT_FALSE(part<QPushButton>(d, "export")->isEnabled());
}

// What a CSV row says of the channel: sequence, transmit result, echo and
// RSSI (the times differ from run to run).
std::vector<std::string> channel_columns(const std::string &csv)
{
    std::istringstream in(csv);
    std::vector<std::string> rows;
    for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#' || l.rfind("sequence,", 0) == 0)
            continue;
        std::vector<std::string> f;
        std::istringstream cells(l);
        for (std::string c; std::getline(cells, c, ',');)
            f.push_back(c);
        if (l.back() == ',')
            f.emplace_back();
        rows.push_back(f.size() == 6 ? f[0] + "," + f[2] + "," + f[4] + "," + f[5] : "bad: " + l);
    }
    return rows;
}

// One engine: trxlinktest on a boardsim process with this board's seed and
// peer gives the window's export row for row.
TEST_F(LinkTestWindow, TrxlinktestOnTheSameChannelAgreesWithTheExportRowForRow)
{
    constexpr int kPackets = 20;
    CLinkTestDlg *d = open();
    part<QSpinBox>(d, "count")->setValue(kPackets);
    part<QSpinBox>(d, "length")->setValue(10);
    part<QPushButton>(d, "start")->click();
    ASSERT_TRUE(serve_until([d] { return finished(d); }, 60000));
    const std::string exported = dir_.path("window.csv");
    files_.answers.push_back(exported);
    part<QPushButton>(d, "export")->click();
    const std::vector<std::string> window = channel_columns(read_file(exported));
    ASSERT_EQ(window.size(), size_t(kPackets));
    const auto lost = std::count_if(window.begin(), window.end(), [](const std::string &r) {
        return r.find(",failed,") != std::string::npos;
    });
    EXPECT_GT(lost, 0);  // the channel's losses are part of what is compared
    dlg_.reset();        // one program at a time has the link open

    // The seed and the peer of prepare_board, for the board's own process.
    const std::string tool_csv = dir_.path("tool.csv");
    {
        platform::testing::Child board(BOARDSIM_PROGRAM,
                                       {"--seed", "1", "--peer", "06:echo:loss=0.25:rssi=-70,3"},
                                       dir_, "boardsim", true);
        ASSERT_TRUE(board.wait_for_output("serving board")) << board.err();
        std::vector<std::string> args = {
            "--dest",           "06", "--count", std::to_string(kPackets),
            "--payload-length", "10", "-o",      tool_csv};
        if (link_cadence() == PL_USB_CADENCE_FAST)
            args.push_back("--fast-link");
        platform::testing::Child tool(TRXLINKTEST_PROGRAM, args, dir_, "trxlinktest");
        ASSERT_EQ(tool.wait(std::chrono::seconds(120)), 0) << tool.err();
    }
    EXPECT_EQ(channel_columns(read_file(tool_csv)), window);
}

TEST_F(LinkTestWindow, StopEndsARunUntilStoppedAndClosingTheProgramEndsAnother)
{
    CLinkTestDlg *d = open();
    part<QSpinBox>(d, "count")->setValue(0);
    part<QCheckBox>(d, "acknowledged")->setChecked(false);
    part<QPushButton>(d, "start")->click();
    ASSERT_TRUE(serve_until(
        [d] { return d->test().snapshot(LinkClock::now()).counters.accepted >= 2; }, 30000));
    part<QPushButton>(d, "stop")->click();
    EXPECT_FALSE(part<QPushButton>(d, "stop")->isEnabled());
    ASSERT_TRUE(serve_until([d] { return finished(d); }, 30000));
    EXPECT_EQ(label(d, "state"), "Finished (stopped)");
    EXPECT_TRUE(has_line_starting("   Link test to 0x06: accepted "));

    // A bad destination is refused with a box before anything starts.
    part<QLineEdit>(d, "destination")->setText("0");
    part<QPushButton>(d, "start")->click();
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_NE(boxes_.requests()[0].text.find("0x01 to 0xff"), std::string::npos);
    EXPECT_TRUE(finished(d));

    part<QLineEdit>(d, "destination")->setText("6");
    part<QPushButton>(d, "start")->click();
    EXPECT_EQ(part<QLineEdit>(d, "destination")->text(), "0x06");
    ASSERT_TRUE(serve_until(
        [d] { return d->test().snapshot(LinkClock::now()).counters.accepted >= 1; }, 30000));
    click(*dlg_, IDC_CLOSE);
    EXPECT_TRUE(has_line_starting("   Link test to 0x06: accepted "));
    bool closing = false;
    for (const std::string &l : model_lines())
        closing = closing || l.find("(the program is closing)") != std::string::npos;
    EXPECT_TRUE(closing);
    EXPECT_TRUE(has_line("Shutdown complete"));
}

// Closing the window while a test runs asks; No keeps both, Yes stops the
// test (its summary follows once the last packets have their outcome) and
// hides the window. Without a running test it closes unasked.
TEST_F(LinkTestWindow, ClosingARunningTestAsksAndStopsIt)
{
    CLinkTestDlg *d = open();
    part<QSpinBox>(d, "count")->setValue(0);
    part<QPushButton>(d, "start")->click();
    ASSERT_TRUE(serve_until(
        [d] { return d->test().snapshot(LinkClock::now()).counters.accepted >= 1; }, 30000));

    boxes_.script(platform::MessageAnswer::No);
    EXPECT_FALSE(d->close());  // the title bar's close button
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.requests()[0].buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(boxes_.requests()[0].default_button, platform::MessageAnswer::No);
    EXPECT_NE(boxes_.requests()[0].text.find("Stop the test and close the window?"),
              std::string::npos);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->test().snapshot(LinkClock::now()).state, LinkTestState::Running);

    boxes_.script(platform::MessageAnswer::Yes);
    QTest::keyClick(d, Qt::Key_Escape);  // Escape closes the same way
    EXPECT_EQ(boxes_.count(), 2u);
    EXPECT_FALSE(d->isVisible());
    EXPECT_NE(d->test().snapshot(LinkClock::now()).state, LinkTestState::Running);
    ASSERT_TRUE(serve_until([d] { return finished(d); }, 30000));
    EXPECT_TRUE(has_line_starting("   Link test to 0x06: accepted "));

    EXPECT_EQ(open(), d);
    part<QPushButton>(d, "close")->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(boxes_.count(), 2u);  // nothing running: nothing asked
}

// Results grow with the run; the window keeps its size and its buttons on a
// 1280-pixel screen.
TEST(LinkTestDialog, LongResultsWrapInsteadOfWideningTheWindow)
{
    CLinkTestDlg d(nullptr, [](uint32_t, void *) { return false; });
    d.show();
    QCoreApplication::processEvents();
    const QSize before = d.size();
    const QString long_text =
        QString("Finished (%1)")
            .arg(QString(40, 'x').repeated(1) + " " + QString("word ").repeated(80));
    for (const char *name : {"state", "per", "rssi", "elapsed", "busy_note"}) {
        SCOPED_TRACE(name);
        auto *l = qobject_cast<QLabel *>(d.part(name));
        ASSERT_NE(l, nullptr);
        l->setText(long_text);
        l->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(d.size(), before);
        EXPECT_LE(d.minimumSizeHint().width(), 1280);
        EXPECT_TRUE(l->wordWrap());
    }
    // Counts as large as a test can make them have their room from the start.
    for (const char *name : {"sent", "accepted", "busy", "echoes", "echo_faults"}) {
        SCOPED_TRACE(name);
        qobject_cast<QLabel *>(d.part(name))
            ->setText(std::string_view(name) == "echo_faults" ? "1000 / 1000 / 1000" : "1000000");
        QCoreApplication::processEvents();
        EXPECT_EQ(d.size(), before);
    }
}

TEST(LinkTestDialog, BusyNoteSaysHowOftenAndAtWhatRate)
{
    LinkTestSnapshot s;
    EXPECT_EQ(CLinkTestDlg::busy_text(s), "");
    s.counters.sent = 1538;
    s.counters.busy = 338;
    s.packets_per_second = 5.0;
    EXPECT_EQ(CLinkTestDlg::busy_text(s),
              "The board was busy for 338 of 1538 calls (22 %): those packets were sent again at "
              "the next interval. It accepted 5.00 packets per second (one every 200 ms).");
}

}  // namespace
