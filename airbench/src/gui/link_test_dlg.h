#pragma once

// The "Link Test" window: settings, Start/Stop/Clear, live counters and
// statistics, a chart of RSSI per packet with the running packet error rate,
// an RSSI histogram, CSV export and the chart as PNG. Non-modal: the main
// window and its event log keep working while a test runs, and closing this
// window while a test runs asks first and stops the test. It shows what the
// GUI-free LinkTest holds and tells it what the user wants; every remote call
// goes through the main window's request queue. GUI thread only.

#include <airbench/link_test.h>

#include <QDateTime>
#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QChart;
class QChartView;
class QAreaSeries;
class QCheckBox;
class QComboBox;
class QIODevice;
class QLabel;
class QLayout;
class QLineEdit;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QScatterSeries;
class QSpinBox;
class QTimer;
class QValueAxis;

namespace airbench::gui {

class CLinkTestDlg : public QDialog {
    Q_OBJECT
public:
    // Posts one request (REQUEST_MSG, code, record); true when posted.
    using Post = std::function<bool(uint32_t request, void *record)>;

    CLinkTestDlg(QWidget *parent, Post post);
    ~CLinkTestDlg() override;

    // Ends a test that is running at once, logging its summary with the
    // reason; the program is closing. Nothing more is posted afterwards.
    void end_now(const std::string &reason);

    const LinkTest &test() const { return *test_; }
    // Widgets by name, for tests: "destination", "acknowledged", "count",
    // "interval", "length", "fill", "start", "stop", "clear", "export",
    // "save_chart", "close", counters "sent", "accepted", "busy", "refused",
    // "succeeded", "failed", "no_result", "echoes", "echo_faults",
    // "unmatched", and "per", "rssi", "state", "elapsed", "busy_note",
    // "progress".
    QWidget *part(const char *name) const;

    // One pass of the timer: the test's tick and a refresh of what is shown.
    void tick();

    // Close, the title bar's close button and Escape: while a test runs the
    // user is asked, and Yes stops it (its summary is logged when its last
    // packets have their outcome); No keeps the window open.
    void reject() override;

    // The lines an export starts with: the settings, the start time (ISO
    // 8601, UTC), the board, the summary and, when the board was busy, what
    // that cost.
    std::vector<std::string> header_lines(const LinkTestSnapshot &s) const;
    // The saved chart: the header lines above the charts, and in its text
    // chunks too.
    QImage chart_image(const LinkTestSnapshot &s) const;
    // Says how often the board was busy and at what rate it took packets;
    // empty when it never was.
    static std::string busy_text(const LinkTestSnapshot &s);
    // When the last run started and against which board, for its exports.
    ExportContext export_context() const;

signals:
    // Emitted on any thread when a packet may have become due.
    void packet_due();

private:
    // The test's tick; between the timer's passes it runs again when the
    // next packet is due. True when the test ended in it.
    bool pace();
    // The widgets, group by group (link_test_dlg_layout.cpp).
    void build();
    QWidget *build_settings_group();
    QLayout *build_button_row();
    QWidget *build_results_group();
    QWidget *build_charts();
    void start();
    void stop();
    void clear();
    void export_csv();
    void save_chart();
    void refresh(bool charts);
    void refresh_charts(const LinkTestSnapshot &s);
    void set_running(bool running);
    void log_summary(const LinkTestSnapshot &s);
    void show_error(const std::string &text);
    std::optional<std::string> choose_file(const char *title, const char *name,
                                           const char *extension, const char *filters);
    bool write_file(const std::string &path, const std::function<bool(QIODevice &)> &fill);

    std::shared_ptr<LinkTest> test_;
    std::unique_ptr<LinkTestListener> listener_;
    bool logged_end_ = true;  // the summary of the last run is in the log
    QDateTime started_;       // wall-clock start of the last run, UTC
    std::string board_;       // the board it ran against

    QLineEdit *destination_ = nullptr;
    QCheckBox *acknowledged_ = nullptr;
    QSpinBox *count_ = nullptr;
    QSpinBox *interval_ = nullptr;
    QSpinBox *length_ = nullptr;
    QComboBox *fill_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *clear_ = nullptr;
    QPushButton *export_ = nullptr;
    QPushButton *save_chart_ = nullptr;
    QLabel *state_ = nullptr;
    QLabel *per_ = nullptr;
    QLabel *rssi_ = nullptr;
    QLabel *elapsed_ = nullptr;
    QLabel *busy_ = nullptr;
    QProgressBar *progress_ = nullptr;
    struct Counter {
        const char *name;
        QLabel *value;
    };
    std::vector<Counter> counters_;

    QWidget *charts_ = nullptr;
    QChart *chart_ = nullptr;
    QScatterSeries *rssi_series_ = nullptr;
    QLineSeries *per_series_ = nullptr;
    QValueAxis *packet_axis_ = nullptr;
    QValueAxis *rssi_axis_ = nullptr;
    QValueAxis *per_axis_ = nullptr;
    QChart *histogram_ = nullptr;
    QLineSeries *histogram_bars_ = nullptr;
    QAreaSeries *histogram_series_ = nullptr;
    QValueAxis *histogram_axis_ = nullptr;
    QValueAxis *histogram_count_axis_ = nullptr;
    QTimer *timer_ = nullptr;
    QTimer *pace_timer_ = nullptr;
    int ticks_ = 0;
};

}  // namespace airbench::gui
