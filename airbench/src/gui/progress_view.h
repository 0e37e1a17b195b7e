#pragma once

// The programming's progress in a window's status area: "Programming word N
// of 42" with a bar while the worker writes the configuration image, what
// became of it afterwards, nothing before the first programming. It follows
// the core's program_progress() on the GUI thread; the scheduler thread only
// queues a wake-up. GUI thread only.

#include <QObject>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace airbench::gui {

// Turns the core's notifier (scheduler thread) into one queued signal that
// every view listens to. One per process, made on first use; never destroyed.
class ProgramProgressRelay : public QObject {
    Q_OBJECT
public:
    static ProgramProgressRelay &instance();

signals:
    void changed();

private:
    ProgramProgressRelay();
};

class ProgramProgressView : public QWidget {
    Q_OBJECT
public:
    explicit ProgramProgressView(QWidget *parent = nullptr);

    QString text() const;
    QProgressBar *bar() const { return bar_; }

    // Shows what program_progress() holds now.
    void refresh();

private:
    QLabel *label_ = nullptr;
    QProgressBar *bar_ = nullptr;
};

}  // namespace airbench::gui
