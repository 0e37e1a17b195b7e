/*
 * Drives the link test window: it turns the fields into settings, paces a LinkTest, shows its
 * figures and charts, and exports them. start() hands the settings to the test, then timer_ calls
 * tick(), which advances the test through pace() and redraws from a fresh snapshot. pace_timer_
 * and the test's wake callback call pace() between ticks, so packets need not wait for the next
 * one. logged_end_ is shared by the ways a test can end and keeps its summary from being logged
 * twice. The test and its timers must exist before the wake callback is set, and the callback is
 * removed first on destruction.
 */
#include "link_test_dlg.h"

#include <airbench/board_info.h>
#include <airbench/event_log.h>
#include <airbench/text_codec.h>

#include <platform/file_replacement.h>
#include <platform/message_box.h>
#include <platform/qt/file_dialog.h>
#include <platform/qt/text.h>
#include <platform/value_text.h>

#include <QAreaSeries>
#include <QBuffer>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <string_view>

namespace airbench::gui {

using platform::format_value;
using platform::qt::qs;

namespace {

// This is both the refresh period and the limit in pace(): a packet due sooner than this gets the
// precise timer, a later one waits for another tick.
constexpr int kTickMs = 50;
constexpr int kChartEveryTicks = 10;  // the charts are redrawn twice a second
constexpr int kChartPackets = 1000;   // the chart shows the latest packets
// The most bars the histogram can have; refresh_charts() widens the bars to stay within it.
constexpr int kHistogramBins = 40;
// Pairs of a description and a pattern, divided by bars and closed by a double bar, as
// choose_file() passes them to parse_filter_string().
constexpr const char *kCsvFilters = "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||";
constexpr const char *kPngFilters = "PNG Images (*.png)|*.png|All Files (*.*)|*.*||";
// Event log lines are wrapped to this many characters: the log shows a whole
// packet dump line without scrolling, and so the whole of these.
constexpr size_t kLogWidth = 100;

// A long text logged as several lines, the later ones indented, so that none
// needs the log's horizontal scroll bar.
void log_wrapped(const std::string &text)
{
    const std::vector<std::string> lines = wrap_clauses(text, kLogWidth);
    for (size_t i = 0; i < lines.size(); ++i)
        log_info(i ? "  " + lines[i] : lines[i]);
}

// Whole-number ticks from 0 (or from) with a step of 1, 2 or 5 times a power
// of ten, about five of them.
void set_count_axis(QValueAxis *axis, double from, double to)
{
    // The leading digit picks the factor, which gives 1, 2, 5, 10, 20, 50 and so on. For 0 to 1000
    // the step grows until 1000 / 200 = 5 is no more than 6, so the ticks are 200 apart.
    double step = 1;
    while ((to - from) / step > 6)
        step *= (QString::number(step).startsWith('2') ? 2.5 : 2);
    axis->setTickType(QValueAxis::TicksDynamic);
    // Ticks fall on multiples of the step even when the range starts between two of them, so the
    // numbers stay round while the packet axis moves along.
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    // At least one step wide, so equal or reversed ends still give a usable range.
    axis->setRange(from, std::max(to, from + step));
}

const char *state_text(const LinkTestSnapshot &s)
{
    switch (s.state) {
    case LinkTestState::Idle: return "Ready";
    case LinkTestState::Running: return "Running";
    case LinkTestState::Stopping: return "Stopping: waiting for the last results";
    case LinkTestState::Finished: return "Finished";
    }
    return "";
}

}  // namespace

CLinkTestDlg::CLinkTestDlg(QWidget *parent, Post post) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Link Test"));
    setModal(false);
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    test_ = LinkTest::create(std::move(post));
    listener_ = std::make_unique<LinkTestListener>(test_);
    build();
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &CLinkTestDlg::tick);
    pace_timer_ = new QTimer(this);
    pace_timer_->setSingleShot(true);
    // This timer covers waits shorter than one tick, where a coarse timer's error would show in
    // the spacing of the packets.
    pace_timer_->setTimerType(Qt::PreciseTimer);
    connect(pace_timer_, &QTimer::timeout, this, [this] { pace(); });
    // Queued, so pace() runs from this object's event loop and not inside the wake callback,
    // whichever thread that runs on.
    connect(
        this, &CLinkTestDlg::packet_due, this, [this] { pace(); }, Qt::QueuedConnection);
    test_->set_wake([this] { emit packet_due(); });
    refresh(true);
}

CLinkTestDlg::~CLinkTestDlg()
{
    // The wake callback uses this object, so it goes before anything is torn down. end_now() then
    // still has the test and the listener to log a last summary from.
    test_->set_wake({});
    end_now("the window closed");
    listener_.reset();
}

// Looks a child up by its object name, at any depth; null when no widget has that name.
QWidget *CLinkTestDlg::part(const char *name) const
{
    return findChild<QWidget *>(QString::fromLatin1(name));
}

// The settings and Clear are locked during a test, so what is shown keeps matching the test that
// is running. refresh() calls this on each redraw, so enabling one of these widgets elsewhere does
// not last.
void CLinkTestDlg::set_running(bool running)
{
    start_->setEnabled(!running);
    stop_->setEnabled(running);
    for (QWidget *w : std::initializer_list<QWidget *>{destination_, acknowledged_, count_,
                                                       interval_, length_, fill_, clear_})
        w->setEnabled(!running);
}

void CLinkTestDlg::show_error(const std::string &text)
{
    platform::show_message_box(static_cast<QWidget *>(this), text, "Link Test",
                               platform::MessageIcon::Error, platform::MessageButtons::Ok,
                               platform::MessageAnswer::Ok);
}

void CLinkTestDlg::start()
{
    std::string text = destination_->text().toStdString();
    cut_utf8(text, kFieldTextMax);
    // Text that is not an integer becomes -1, so the one test below refuses it together with
    // address 0.
    const int destination = is_integer_text(text) ? parse_u8_text(text) : -1;
    if (destination <= 0) {
        show_error("The destination address must be a number from 0x01 to 0xff.");
        destination_->setFocus();
        destination_->selectAll();
        return;
    }
    // The field shows the address as it was understood: 16 becomes 0x10.
    destination_->setText(qs(format_value("0x%02x", destination)));
    LinkTestSettings s;
    s.destination = uint8_t(destination);
    s.acknowledged = acknowledged_->isChecked();
    s.count = uint32_t(count_->value());
    s.interval_ms = interval_->value();
    s.payload_length = length_->value();
    // The index is cast directly, so the entries of the combo box must stand in the order of the
    // FillPattern values.
    s.fill = FillPattern(fill_->currentIndex());
    std::string why;
    // A refusal leaves the previous test's start time, board line and logged_end_ as they were,
    // since these change only after a successful start.
    if (!test_->start(s, LinkClock::now(), &why)) {
        show_error(why);
        return;
    }
    logged_end_ = false;
    // Time and board are taken once at the start, so an export made later describes the conditions
    // the test started under.
    started_ = QDateTime::currentDateTimeUtc();
    board_ = board_line(board_info());
    log_wrapped(LinkTest::settings_line(s) + ": started");
    set_running(true);
    timer_->start();
    // The first step happens now instead of one timer interval later.
    tick();
}

// This only asks the test to stop. It may stay in Stopping until the last results are in, so
// timer_ keeps running and pace() logs the summary when the end comes.
void CLinkTestDlg::stop()
{
    test_->stop(LinkClock::now());
    tick();
}

void CLinkTestDlg::clear()
{
    test_->clear();
    refresh(true);
}

// Ends the test without waiting for outstanding results. The snapshot has to come before clear(),
// which drops what the summary is made of. A test that had already finished keeps its own end
// reason, and a second call logs nothing because logged_end_ is set.
void CLinkTestDlg::end_now(const std::string &reason)
{
    timer_->stop();
    pace_timer_->stop();
    const LinkTestSnapshot s = test_->snapshot(LinkClock::now());
    if (!logged_end_ && s.state != LinkTestState::Idle) {
        LinkTestSnapshot ended = s;
        if (s.state != LinkTestState::Finished)
            ended.end_reason = reason;
        log_summary(ended);
    }
    logged_end_ = true;
    // Clearing makes a request still queued do nothing.
    test_->clear();
}

void CLinkTestDlg::log_summary(const LinkTestSnapshot &s)
{
    log_wrapped(LinkTest::summary_line(s));
    if (const std::string busy = busy_text(s); !busy.empty())
        log_wrapped(busy);
}

std::string CLinkTestDlg::busy_text(const LinkTestSnapshot &s) { return LinkTest::busy_text(s); }

// QDialog sends the window's close button here as well as Escape. Only a running test raises the
// question; one already stopping closes at once.
void CLinkTestDlg::reject()
{
    // Closing the window used to hide a running test, which went on sending
    // unseen; now the user chooses.
    if (test_->snapshot(LinkClock::now()).state == LinkTestState::Running) {
        if (platform::show_message_box(
                static_cast<QWidget *>(this),
                "A link test is running. Closing the window stops it: no more packets are sent, "
                "and its summary goes to the event log.\n\nStop the test and close the window?",
                "Link Test", platform::MessageIcon::Question, platform::MessageButtons::YesNo,
                platform::MessageAnswer::No) != platform::MessageAnswer::Yes)
            return;
        // The dialog is hidden, not destroyed, by reject(), so its timers go on and the summary is
        // still logged once the last results are in.
        stop();
    }
    QDialog::reject();
}

ExportContext CLinkTestDlg::export_context() const
{
    // The start time is empty until a test has been started in this window.
    return {started_.isValid() ? started_.toString(Qt::ISODate).toStdString() : std::string(),
            board_};
}

std::vector<std::string> CLinkTestDlg::header_lines(const LinkTestSnapshot &s) const
{
    return trxlinktest::header_lines(s, export_context());
}

void CLinkTestDlg::tick()
{
    // ticks_ counts only the ticks on which no test ended, and every tenth one redraws the charts
    // too.
    if (!pace())  // an end has refreshed everything
        refresh(++ticks_ % kChartEveryTicks == 0);
}

// Advances the test and returns true if it ended in this call. The ending branch stops both
// timers, logs the summary unless that was done, and redraws everything, so callers need no
// refresh of their own.
bool CLinkTestDlg::pace()
{
    const bool ended = test_->tick(LinkClock::now());
    if (ended) {
        timer_->stop();
        pace_timer_->stop();
        if (!logged_end_)
            log_summary(test_->snapshot(LinkClock::now()));
        logged_end_ = true;
        set_running(false);
        refresh(true);
        return true;
    }
    const int due = test_->ms_until_due(LinkClock::now());
    // With a packet due in 120 ms nothing is armed; two ticks later about 20 ms remain and
    // pace_timer_ is set for those. Starting it again replaces an earlier wait, and a negative
    // value arms nothing.
    if (due >= 0 && due < kTickMs)
        pace_timer_->start(due);
    return false;
}

void CLinkTestDlg::refresh(bool charts)
{
    const LinkTestSnapshot s = test_->snapshot(LinkClock::now());
    const LinkTestCounters &c = s.counters;
    // The keys must cover the name of each entry in counters_: at() throws for a name that is not
    // here, so a new counter needs a line in this map as well.
    const std::map<std::string, std::string> values{
        {"sent", std::to_string(c.sent)},
        {"accepted", std::to_string(c.accepted)},
        {"busy", std::to_string(c.busy)},
        {"refused", std::to_string(c.refused)},
        {"succeeded", std::to_string(c.succeeded)},
        {"failed", std::to_string(c.failed)},
        {"no_result", std::to_string(c.no_result)},
        {"echoes", std::to_string(c.echoes)},
        {"echo_faults",
         format_value("%llu / %llu / %llu", (unsigned long long)c.echoes_out_of_order,
                      (unsigned long long)c.echoes_duplicated, (unsigned long long)c.echoes_late)},
        {"unmatched", std::to_string(c.unmatched)},
    };
    for (const Counter &counter : counters_)
        counter.value->setText(qs(values.at(counter.name)));

    // An acknowledged test judges loss by the transmit result, an unacknowledged one by the echo,
    // and the text says which, as the two rates are not the same measure.
    const char *basis = s.settings.acknowledged ? "by transmit result" : "by echo";
    // Until a packet is decided there is no rate to show. The rates are fractions, so 0.025 is
    // shown as 2.50 %.
    if (s.decided)
        per_->setText(qs(format_value(
            "Packet error rate %.2f %% (95 %% confidence %.2f to %.2f %%), %llu of %llu lost, %s",
            100 * s.per, 100 * s.per_interval.low, 100 * s.per_interval.high,
            (unsigned long long)s.lost, (unsigned long long)s.decided, basis)));
    else
        per_->setText(qs(std::string("Packet error rate: no packet decided yet, ") + basis));
    if (s.rssi.count)
        rssi_->setText(qs(format_value(
            "RSSI min %d, mean %.1f, max %d dBm, standard deviation %.1f dB (%llu packets)",
            s.rssi.min, s.rssi.mean, s.rssi.max, s.rssi.sd, (unsigned long long)s.rssi.count)));
    else
        rssi_->setText(QStringLiteral("RSSI: none heard yet"));
    elapsed_->setText(qs(LinkTest::rate_text(s)));
    const std::string busy_note = busy_text(s);
    busy_->setText(qs(busy_note));
    busy_->setVisible(!busy_note.empty());
    std::string state = state_text(s);
    if (s.state == LinkTestState::Finished && !s.end_reason.empty())
        state += " (" + s.end_reason + ")";
    state_->setText(qs(state));
    // A count of 0 means the test runs until stopped, so there is no total and the bar stays at 0.
    if (s.settings.count) {
        // The bar works in thousandths: a progress of 0.25 sets 250.
        progress_->setValue(int(std::lround(1000 * s.progress)));
        progress_->setFormat(
            qs(format_value("%u of %u packets", unsigned(s.counters.accepted + s.counters.refused),
                            unsigned(s.settings.count))));
    } else {
        progress_->setValue(0);
        progress_->setFormat(
            qs(format_value("%u packets, until stopped", unsigned(s.counters.accepted))));
    }
    if (s.state == LinkTestState::Idle)
        progress_->setFormat(QStringLiteral("Not started"));
    const bool busy = s.state == LinkTestState::Running || s.state == LinkTestState::Stopping;
    set_running(busy);
    // set_running() has just enabled Stop for Stopping too; this narrows it to Running, so a stop
    // cannot be asked for twice.
    stop_->setEnabled(s.state == LinkTestState::Running);
    export_->setEnabled(s.packets > 0);
    if (charts)
        refresh_charts(s);
}

void CLinkTestDlg::refresh_charts(const LinkTestSnapshot &s)
{
    // The packets and the running error rate are read in separate calls after the snapshot, so
    // their lengths can differ; hence the bounds check on per below.
    const std::vector<LinkTestPacket> packets = test_->packets();
    const std::vector<double> per = test_->running_per(LinkClock::now());
    // With 2500 packets the charts start at index 1500, and the points keep their true packet
    // numbers on the axis.
    const size_t first =
        packets.size() > size_t(kChartPackets) ? packets.size() - kChartPackets : 0;
    QList<QPointF> rssi_points, per_points;
    std::vector<int> heard;
    // The histogram counts every packet heard, the chart the latest ones.
    for (size_t i = 0; i < packets.size(); ++i) {
        // A reading counts only if the packet was accepted for transmission.
        if (const auto r = packets[i].rssi(); r && packets[i].answer == MAC_TX_ACCEPTED) {
            heard.push_back(*r);
            if (i >= first)
                rssi_points.append(QPointF(double(i), *r));
        }
        // A NaN marks a packet with no rate to plot; it is left out, so the line joins its
        // neighbours.
        if (i >= first && i < per.size() && !std::isnan(per[i]))
            per_points.append(QPointF(double(i), 100 * per[i]));
    }
    rssi_series_->replace(rssi_points);
    per_series_->replace(per_points);
    // The axis spans at least ten packets, so the first few do not stretch across the whole chart.
    set_count_axis(packet_axis_, double(first),
                   double(std::max<size_t>(first + 10, packets.size())));
    if (s.rssi.count) {
        set_count_axis(rssi_axis_, s.rssi.min - 2.0, s.rssi.max + 2.0);
    } else {
        rssi_axis_->setRange(-100, -40);
    }

    // One bar per dBm, or per few dBm when the spread is wide, drawn as the
    // outline of the bars so that the axis can be in dBm.
    QList<QPointF> outline;
    int top = 0;
    if (!heard.empty()) {
        // The bins span what is drawn: the packets were read after the
        // snapshot, so one more may have been heard since its statistics.
        const auto [lowest, highest] = std::minmax_element(heard.begin(), heard.end());
        const int lo = *lowest, hi = *highest;
        // Bars widen in whole dB. From -90 to -40 the span is 50, so the width is (50 + 40) / 40 =
        // 2 and there are 50 / 2 + 1 = 26 bars. A span of 39 still gets 40 bars of 1 dB.
        const int width = std::max(1, (hi - lo + kHistogramBins) / kHistogramBins);
        const int bins = (hi - lo) / width + 1;
        std::vector<int> counts(size_t(bins), 0);
        for (int r : heard)
            ++counts[size_t((r - lo) / width)];
        for (int b = 0; b < bins; ++b) {
            // The half dB centres a 1 dB bar on its value: -90 is drawn from -90.5 to -89.5.
            const double from = lo + b * width - 0.5, to = from + width;
            const int n = counts[size_t(b)];
            // Four points per bar, down to zero on both sides, make neighbouring bars join into
            // one outline.
            outline << QPointF(from, 0) << QPointF(from, n) << QPointF(to, n) << QPointF(to, 0);
            top = std::max(top, n);
        }
        set_count_axis(histogram_axis_, lo - 2, hi + 2);
    } else {
        histogram_axis_->setRange(-100, -40);
    }
    histogram_bars_->replace(outline);
    set_count_axis(histogram_count_axis_, 0, std::max(top, 4));
}

std::optional<std::string> CLinkTestDlg::choose_file(const char *title, const char *name,
                                                     const char *extension, const char *filters)
{
    platform::qt::FileDialogRequest request;
    request.kind = platform::qt::FileDialogRequest::Kind::Save;
    request.owner = this;
    request.title = title;
    request.initial_name = name;
    request.default_extension = extension;
    request.file_kind = std::string("link test ") + extension;
    request.filters = platform::qt::parse_filter_string(filters);
    return platform::qt::run_file_dialog(request);
}

// Replaces the file as a whole (a temporary file renamed over it), so a
// failed write never leaves half a file. False after showing why.
bool CLinkTestDlg::write_file(const std::string &path, const std::function<bool(QIODevice &)> &fill)
{
    // The content is built in memory first, so a fill that fails leaves an existing file at path
    // untouched.
    QBuffer buffer;
    if (!buffer.open(QIODevice::WriteOnly) || !fill(buffer)) {
        show_error("Couldn't write " + path + ": " + buffer.errorString().toStdString());
        return false;
    }
    const QByteArray &data = buffer.data();
    if (!platform::replace_file(path, std::string_view(data.constData(), size_t(data.size())))) {
        show_error("Couldn't write " + path + ": " + platform::profile_error_text(errno));
        return false;
    }
    return true;
}

void CLinkTestDlg::export_csv()
{
    const std::optional<std::string> path =
        choose_file("Export Link Test", "link-test.csv", "csv", kCsvFilters);
    if (!path)
        return;
    // The test is read after the file dialog closes, so packets that arrived while it was open are
    // exported too.
    const std::string text = trxlinktest::export_csv(test_->snapshot(LinkClock::now()),
                                                     test_->packets(), export_context());
    // A short write counts as a failure.
    if (write_file(*path, [&text](QIODevice &f) {
            return f.write(text.data(), qint64(text.size())) == qint64(text.size());
        }))
        log_info("Link test exported to " + *path);
}

void CLinkTestDlg::save_chart()
{
    const std::optional<std::string> path =
        choose_file("Save Chart", "link-test.png", "png", kPngFilters);
    if (!path)
        return;
    const LinkTestSnapshot s = test_->snapshot(LinkClock::now());
    // The charts on screen may be several ticks old. They are redrawn from the same snapshot that
    // supplies the header lines, so picture and text belong together.
    refresh_charts(s);
    const QImage image = chart_image(s);
    if (write_file(*path, [&image](QIODevice &f) { return image.save(&f, "PNG"); }))
        log_info("Link test chart saved to " + *path);
}

// The charts under the lines that say what was measured, when and with
// which board, so that a picture on its own still says it; the same lines go
// into the file's text chunks.
QImage CLinkTestDlg::chart_image(const LinkTestSnapshot &s) const
{
    const QPixmap charts = charts_->grab();
    const QFontMetrics metrics(font());
    const int margin = 8;
    const int width = std::max(charts.width(), 200);
    QStringList lines;
    for (const std::string &header : header_lines(s))
        for (const std::string &l : wrap_words(header, 1000))
            lines << qs(l);
    // Each header line wraps to the image's width.
    int text_height = 0;
    // The great height leaves only the width to limit the text, so the measured height is that of
    // the wrapped lines.
    const QRect room(margin, 0, width - 2 * margin, 10000);
    for (const QString &l : lines)
        text_height += metrics.boundingRect(room, Qt::TextWordWrap, l).height();
    // For 60 pixels of text the lines run from y = 8 to 68 and the charts start at 76, which is
    // why two margins are added.
    QImage image(width, charts.height() + text_height + 2 * margin, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font());
    painter.setPen(Qt::black);
    int y = margin;
    for (const QString &l : lines) {
        // Measured with the same font and width as the pass above; if they differed, the lines
        // would no longer fit the height reserved for them.
        const QRect box =
            metrics.boundingRect(QRect(margin, y, room.width(), 10000), Qt::TextWordWrap, l);
        painter.drawText(box, Qt::TextWordWrap, l);
        y += box.height();
    }
    painter.drawPixmap(0, y + margin, charts);
    // Painting ends before the image is changed further and returned, as a painter must not
    // outlive work on its device.
    painter.end();
    image.setText(QStringLiteral("Title"), qs(LinkTest::settings_line(s.settings)));
    image.setText(QStringLiteral("Description"), lines.join('\n'));
    if (started_.isValid())
        image.setText(QStringLiteral("Creation Time"), started_.toString(Qt::ISODate));
    image.setText(QStringLiteral("Source"), qs(board_));
    image.setText(QStringLiteral("Software"), QStringLiteral("Airbench"));
    return image;
}

}  // namespace airbench::gui
