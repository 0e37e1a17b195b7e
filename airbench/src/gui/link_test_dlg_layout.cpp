// Construction of the link test window's widgets, one builder per group: the
// settings, the buttons, the results (counters and the texts under them) and
// the two charts.

#include "link_test_dlg.h"

#include <airbench/link_test.h>
#include <airbench/text_codec.h>

#include <platform/qt/text.h>

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>

#include <string_view>

namespace airbench::gui {

using platform::qt::qs;

namespace {

// The axis starts without a parent; QChart::addAxis in build_charts takes ownership of it. The
// whole-number format changes the labels alone, not where the ticks lie.
QValueAxis *value_axis(const char *title, bool whole_numbers)
{
    auto *axis = new QValueAxis;
    axis->setTitleText(QString::fromUtf8(title));
    if (whole_numbers)
        axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

// Both axes and the series must already be in the same chart: attachAxis refuses a series that no
// chart holds, and its result is not looked at here. So build_charts calls this after addSeries
// and addAxis.
void attach_axes(QAbstractSeries *series, QValueAxis *x, QValueAxis *y)
{
    series->attachAxis(x);
    series->attachAxis(y);
}

// The view takes ownership of the chart, so the chart lives as long as the view and is not deleted
// separately.
QChartView *chart_view(QChart *chart, int min_width)
{
    auto *view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(min_width, 280);
    return view;
}

// A button of the window, named for the tests. None presses itself on Return
// in a field.
QPushButton *window_button(const QString &text, const char *name)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    // In a QDialog a push button is auto-default unless told otherwise, and Return in the
    // destination field could then click one.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

void CLinkTestDlg::build()
{
    // The builders set the widget members and return parentless groups; the layouts below put them
    // under the dialog, which then owns them.
    QWidget *settings = build_settings_group();
    QLayout *buttons = build_button_row();
    QWidget *results = build_results_group();
    charts_ = build_charts();

    auto *top = new QHBoxLayout;
    top->addWidget(settings);
    // Spare width goes to the results, whose texts wrap, while the settings keep their natural
    // width.
    top->addWidget(results, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The charts take the spare height when the window grows.
    layout->addWidget(charts_, 1);
    resize(1000, 760);
    // Last, because by now the builders have set the button and field members that depend on
    // whether a test runs.
    set_running(false);
}

QWidget *CLinkTestDlg::build_settings_group()
{
    // Read once, so that the interval's lower bound and its starting value below are the same
    // number.
    const int min_interval = link_test_min_interval_ms();

    destination_ = new QLineEdit(QStringLiteral("0x06"));
    destination_->setObjectName(QStringLiteral("destination"));
    acknowledged_ = new QCheckBox(QStringLiteral("Acknowledged"));
    acknowledged_->setObjectName(QStringLiteral("acknowledged"));
    acknowledged_->setChecked(true);
    count_ = new QSpinBox;
    count_->setObjectName(QStringLiteral("count"));
    // Zero is a real choice, not a missing value: it is the minimum, and a spin box shows its
    // special text in place of the minimum. The user therefore reads "until stopped" instead of 0.
    count_->setRange(0, int(kLinkTestMaxCount));
    count_->setSpecialValueText(QStringLiteral("until stopped"));
    // Set after the range: a new spin box ends at 99 and would cut 100 down to that.
    count_->setValue(100);
    interval_ = new QSpinBox;
    interval_->setObjectName(QStringLiteral("interval"));
    interval_->setRange(min_interval, kLinkTestMaxIntervalMs);
    interval_->setSuffix(QStringLiteral(" ms"));
    interval_->setValue(min_interval);
    length_ = new QSpinBox;
    length_->setObjectName(QStringLiteral("length"));
    // A payload cannot be shorter than the sequence number it starts with; at that minimum no byte
    // is left for the fill pattern.
    length_->setRange(kLinkTestSequenceBytes, kMaxTxPayload);
    length_->setSuffix(QStringLiteral(" bytes"));
    length_->setValue(16);
    fill_ = new QComboBox;
    fill_->setObjectName(QStringLiteral("fill"));
    // The entries keep the order of fill_pattern_names(), so an index in the box is also an index
    // in that list.
    for (const std::string &name : fill_pattern_names())
        fill_->addItem(qs(name));

    auto *group = new QGroupBox(QStringLiteral("Settings"));
    auto *form = new QFormLayout(group);
    form->addRow(QStringLiteral("Destination address"), destination_);
    // The empty label puts the check box in the field column, in line with the inputs.
    form->addRow(QString(), acknowledged_);
    form->addRow(QStringLiteral("Packets"), count_);
    form->addRow(QStringLiteral("Interval"), interval_);
    // Fixed lines, not word wrap: the dialog's minimum size cannot count
    // the lines a wrapped label needs at its narrowest, so the last was cut.
    auto *bound = new QLabel(qs(link_test_bound_text()));
    form->addRow(QString(), bound);
    form->addRow(QStringLiteral("Payload length"), length_);
    form->addRow(QStringLiteral("Fill after the sequence number"), fill_);
    return group;
}

QLayout *CLinkTestDlg::build_button_row()
{
    start_ = window_button(QStringLiteral("Start"), "start");
    stop_ = window_button(QStringLiteral("Stop"), "stop");
    clear_ = window_button(QStringLiteral("Clear"), "clear");
    export_ = window_button(QStringLiteral("Export CSV..."), "export");
    save_chart_ = window_button(QStringLiteral("Save Chart..."), "save_chart");
    auto *close = window_button(QStringLiteral("Close"), "close");
    connect(start_, &QPushButton::clicked, this, &CLinkTestDlg::start);
    connect(stop_, &QPushButton::clicked, this, &CLinkTestDlg::stop);
    connect(clear_, &QPushButton::clicked, this, &CLinkTestDlg::clear);
    connect(export_, &QPushButton::clicked, this, &CLinkTestDlg::export_csv);
    connect(save_chart_, &QPushButton::clicked, this, &CLinkTestDlg::save_chart);
    // Close takes the same way out as Escape and the title bar, so the question about a running
    // test is asked here too.
    connect(close, &QPushButton::clicked, this, &CLinkTestDlg::reject);
    auto *row = new QHBoxLayout;
    for (QPushButton *b : {start_, stop_, clear_})
        row->addWidget(b);
    row->addStretch(1);
    for (QPushButton *b : {export_, save_chart_, close})
        row->addWidget(b);
    return row;
}

QWidget *CLinkTestDlg::build_results_group()
{
    auto *group = new QGroupBox(QStringLiteral("Results"));
    auto *grid = new QGridLayout(group);
    // The first text is the widget's object name and the second its caption. The order decides
    // both the place in the grid and the order in counters_. The names are string literals, so the
    // pointers kept in counters_ stay valid after this function returns.
    const std::pair<const char *, const char *> counters[] = {
        {"sent", "Sent"},
        {"accepted", "Accepted"},
        {"busy", "Busy (sent again)"},
        {"refused", "Refused"},
        {"succeeded", "Transmit succeeded"},
        {"failed", "Transmit failed"},
        {"no_result", "No result"},
        {"echoes", "Echoes received"},
        {"echo_faults", "Echoes out of order / duplicated / late"},
        {"unmatched", "Events not matched"},
    };
    int row = 0;
    for (const auto &[name, label] : counters) {
        auto *value = new QLabel(QStringLiteral("0"));
        value->setObjectName(QString::fromLatin1(name));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Room for the largest count from the start, so that the window does
        // not widen as the counts grow.
        const bool faults = std::string_view(name) == "echo_faults";
        // The width is measured in the label's own font. The faults counter shows three numbers in
        // one label and so needs a longer sample.
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(
            faults ? QStringLiteral("0000 / 0000 / 0000") : QStringLiteral("0000000")));
        // Two counters share a grid row, each taking a caption and a value column. Index 3,
        // "refused", goes to row 3 / 2 = 1 and columns 2 and 3; index 4 starts row 2 at column 0.
        grid->addWidget(new QLabel(QString::fromLatin1(label)), row / 2, (row % 2) * 2);
        grid->addWidget(value, row / 2, (row % 2) * 2 + 1);
        counters_.push_back({name, value});
        ++row;
    }
    per_ = new QLabel;
    per_->setObjectName(QStringLiteral("per"));
    rssi_ = new QLabel;
    rssi_->setObjectName(QStringLiteral("rssi"));
    elapsed_ = new QLabel;
    elapsed_->setObjectName(QStringLiteral("elapsed"));
    state_ = new QLabel;
    state_->setObjectName(QStringLiteral("state"));
    busy_ = new QLabel;
    busy_->setObjectName(QStringLiteral("busy_note"));
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("progress"));
    // A step is a tenth of a percent, so the bar can also move smoothly in a long run.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(true);
    // The first grid row below the counters, rounded up so that an odd count would not share its
    // last row with a text: 10 counters give 5, 11 would give 6.
    int next = (row + 1) / 2;
    for (QLabel *l : {per_, rssi_, elapsed_, busy_, state_}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The texts grow with the run (a link fault's reason is long): they
        // wrap within the window instead of widening it off the screen.
        l->setWordWrap(true);
        // Ignored takes the text's preferred width out of the layout's reckoning; the label gets
        // the width the grid has and grows in height instead.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::MinimumExpanding);
        // Two lines are reserved even for an empty label, so a text that wraps once does not push
        // the rows below it down.
        l->setMinimumHeight(2 * l->fontMetrics().lineSpacing());
        // The span of four covers both caption and value pairs.
        grid->addWidget(l, next++, 0, 1, 4);
    }
    grid->addWidget(progress_, next, 0, 1, 4);
    return group;
}

QWidget *CLinkTestDlg::build_charts()
{
    // RSSI per packet with the running packet error rate, and the histogram.
    chart_ = new QChart;
    chart_->setTitle(QStringLiteral("RSSI per packet and running packet error rate"));
    rssi_series_ = new QScatterSeries;
    rssi_series_->setName(QStringLiteral("RSSI (dBm)"));
    rssi_series_->setMarkerSize(5);
    per_series_ = new QLineSeries;
    per_series_->setName(QStringLiteral("PER (%)"));
    // The chart owns the series and axes added to it; the members only point at them for later
    // updates.
    chart_->addSeries(rssi_series_);
    chart_->addSeries(per_series_);
    packet_axis_ = value_axis("Packet", true);
    rssi_axis_ = value_axis("RSSI (dBm)", false);
    per_axis_ = value_axis("PER (%)", false);
    // A percentage has fixed ends, so this range is set once here, unlike those of the other axes.
    per_axis_->setRange(0, 100);
    chart_->addAxis(packet_axis_, Qt::AlignBottom);
    chart_->addAxis(rssi_axis_, Qt::AlignLeft);
    chart_->addAxis(per_axis_, Qt::AlignRight);
    // Both series share the packet axis but have their own vertical scale, dBm on the left and
    // percent on the right. A point of the error rate thus stands above or below the RSSI of the
    // same packet.
    attach_axes(rssi_series_, packet_axis_, rssi_axis_);
    attach_axes(per_series_, packet_axis_, per_axis_);

    histogram_ = new QChart;
    histogram_->setTitle(QStringLiteral("RSSI histogram"));
    histogram_->legend()->hide();
    histogram_bars_ = new QLineSeries;
    // With no lower line given, the area is filled from this outline down to zero. Changing the
    // outline's points is what changes the histogram.
    histogram_series_ = new QAreaSeries(histogram_bars_);
    histogram_bars_->setParent(histogram_series_);  // the area does not own its outline
    histogram_->addSeries(histogram_series_);
    histogram_axis_ = value_axis("RSSI (dBm)", true);
    histogram_count_axis_ = value_axis("Packets", true);
    histogram_->addAxis(histogram_axis_, Qt::AlignBottom);
    histogram_->addAxis(histogram_count_axis_, Qt::AlignLeft);
    // Only the area is in the chart and gets axes; its outline is drawn through it.
    attach_axes(histogram_series_, histogram_axis_, histogram_count_axis_);

    auto *charts = new QWidget;
    auto *row = new QHBoxLayout(charts);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch of 3 to 2 matches the minimum widths, 420 to 280, so the charts keep their
    // proportions as the window grows.
    row->addWidget(chart_view(chart_, 420), 3);
    row->addWidget(chart_view(histogram_, 280), 2);
    return charts;
}

}  // namespace airbench::gui
