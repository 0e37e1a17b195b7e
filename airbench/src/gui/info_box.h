#pragma once

// CInfoBox: the event log control. It shows what the process's
// EventLogModel holds, replaying the model's appends on the GUI thread in the
// order the model took them, whichever thread logged them. Lines logged on
// other threads reach it through a queued call; it never makes a logging
// thread wait for the GUI.

#include <airbench/event_log.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>

namespace airbench::gui {

class CInfoBox : public QPlainTextEdit {
    Q_OBJECT
public:
    // Follows model from now on; the model is emptied (a new control starts
    // with a line count of 0). GUI thread.
    explicit CInfoBox(EventLogModel &model, QWidget *parent = nullptr);
    ~CInfoBox() override;

    // Replays everything the model holds for the view, as one edit and at
    // most one scroll. Runs by itself after appends, at most once per
    // kBatchMs; call it directly to see the latest lines at once. GUI thread;
    // waits at most 1000 ms for the model's lock.
    void follow_model();

    // Lines logged within this long of the last replay are replayed together.
    static constexpr qint64 kBatchMs = 40;

signals:
    // Emitted on any thread when the model has news for the view.
    void model_changed();

private:
    void follow_soon();
    void apply(const std::vector<LogViewOp> &ops);
    void replace_all(const std::vector<std::string> &lines);

    EventLogModel &model_;
    QElapsedTimer last_follow_;
    bool follow_pending_ = false;
};

}  // namespace airbench::gui
