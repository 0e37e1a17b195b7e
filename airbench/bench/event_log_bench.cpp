// The event log under a flood of events, each figure with its goal: the
// program's MAC event callback on a thread of its own (as the transport's
// polling thread calls it) at 3000 received packets a second, each a
// headline and one dump line, into the event log's window (offscreen) and a
// log file:
//   cpu      % of one core the process spends (formatting, the log, the view)
//   memory   resident size at the start and the end
//   lag      how long a line takes to show in the view (p99 and max)
//   log file write calls per line written
// usage: event_log_bench [--seconds N]   (30 s unless told; the soak
//                                          runs 300)

#include "info_box.h"

#include <airbench/event_log.h>
#include <airbench/log_file.h>
#include <airbench/mac_events.h>

#include <platform/testing/bench_figures.h>

#include <QApplication>
#include <QTextBlock>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::testing::cpu_seconds;

// The value at quantile q of the samples.
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return platform::testing::quantile(v, q);
}

constexpr int kEventsPerSecond = 3000;

long proc_value(const char *file, const char *field)
{
    std::ifstream in(std::string("/proc/self/") + file);
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

bool g_missed = false;

void figure(const char *what, const std::string &value, const std::string &goal, bool met)
{
    std::printf("  %-40s %-28s goal %s%s\n", what, value.c_str(), goal.c_str(),
                met ? "" : "  MISSED");
    g_missed |= !met;
}

std::string format(const char *fmt, double a, double b = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = 30;
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0 && std::atoi(argv[2]) > 0) {
        seconds = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: event_log_bench [--seconds N]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    char dir[] = "/tmp/event-log-bench.XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string log_path = std::string(dir) + "/bench.log";
    airbench::set_log_file(log_path);

    // The log file alone first, before there is a window whose wake-ups
    // would count as writes too.
    constexpr int kFileLines = 30000;
    const long writes_before = proc_value("io", "syscw: ");
    const auto file_start = Clock::now();
    for (int i = 0; i < kFileLines; ++i)
        airbench::log_event("Transmit to address 0x06 succeeded");
    const double file_us =
        std::chrono::duration<double, std::micro>(Clock::now() - file_start).count() / kFileLines;
    const double writes_per_line = double(proc_value("io", "syscw: ") - writes_before) / kFileLines;

    airbench::gui::CInfoBox box(airbench::event_log());
    box.resize(800, 400);
    box.show();

    // Each event carries its number in its payload, so the dump line the
    // view shows last tells which event it is, and so how old.
    const size_t events = size_t(kEventsPerSecond) * size_t(seconds);
    std::vector<Clock::time_point> sent(events);
    std::atomic<size_t> sent_count{0};
    std::vector<double> lag_ms;
    QObject::connect(box.document(), &QTextDocument::contentsChanged, [&] {
        const QString last = box.document()->lastBlock().text();
        const int at = last.lastIndexOf(QLatin1Char('#'));
        if (at < 0)
            return;
        const size_t n = last.mid(at + 1).toULongLong();
        if (n < sent_count.load())
            lag_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent[n]).count());
    });

    // Memory and CPU once the window and the first lines have settled.
    long rss_start = 0, rss_end = 0;
    double cpu_start = 0;
    Clock::time_point measured_from;
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto next = Clock::now();
        uint8_t payload[24];
        for (size_t i = 0; i < events; ++i) {
            std::snprintf(reinterpret_cast<char *>(payload), sizeof payload, "#%zu", i);
            MAC_CALLBACK_T e{3, 0x06, -64, uint8_t(std::strlen(reinterpret_cast<char *>(payload))),
                             payload};
            sent[i] = Clock::now();
            sent_count = i + 1;
            airbench::on_mac_event(&e);
            if (i % 30 == 29) {  // 100 batches a second
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        }
    });
    QTimer::singleShot(2000, [&] {
        rss_start = proc_value("status", "VmRSS:");
        cpu_start = cpu_seconds();
        measured_from = Clock::now();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sent_count.load() == events)
            app.quit();
    });
    poll.start(50);
    app.exec();
    feeder.join();
    const double cpu = cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
    rss_end = proc_value("status", "VmRSS:");
    airbench::set_log_file(std::nullopt);
    ::unlink(log_path.c_str());
    ::rmdir(dir);

    std::printf("event log, %d events/s (%d lines/s) for %d s, into the window and a log "
                "file:\n",
                kEventsPerSecond, 2 * kEventsPerSecond, seconds);
    const double percent = 100 * cpu / wall;
    figure("CPU, % of one core", format("%.1f %%", percent), "<= 25 %", percent <= 25);
    const double growth_mb = double(rss_end - rss_start) / 1024;
    figure("resident memory, start -> end",
           format("%.1f -> %.1f MB", double(rss_start) / 1024, double(rss_end) / 1024),
           "flat (<= 2 MB more)", growth_mb <= 2);
    const double p99 = quantile(lag_ms, 0.99), worst = quantile(lag_ms, 1.0);
    figure("a line until it shows, p99 / max", format("%.0f / %.0f ms", p99, worst), "<= 100 ms",
           !lag_ms.empty() && worst <= 100);
    figure("log file alone, write calls per line", format("%.2f", writes_per_line), "1",
           writes_per_line > 0.99 && writes_per_line < 1.01);
    figure("log file alone, time per line", format("%.1f us", file_us), "(no goal)", true);
    std::printf("\n%s\n", g_missed ? "some goals MISSED" : "every goal met");
    return g_missed ? 1 : 0;
}
