#include "info_box.h"

#include <algorithm>

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace airbench::gui {

namespace {
constexpr int kRetryMs = 50;
}  // namespace

CInfoBox::CInfoBox(EventLogModel &model, QWidget *parent) : QPlainTextEdit(parent), model_(model)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    model_.reset();
    // The notifier runs with the model's lock held, on any thread: it only
    // queues. A signal over a connection made here hands nothing built on the
    // logging thread to this one but Qt's own event; a queued functor would
    // be allocated there and read here across Qt's event-queue lock, which
    // the thread checker cannot see.
    connect(this, &CInfoBox::model_changed, this, &CInfoBox::follow_soon, Qt::QueuedConnection);
    model_.set_view_notifier([this] { emit model_changed(); });
}

CInfoBox::~CInfoBox() { model_.set_view_notifier(nullptr); }

void CInfoBox::follow_soon()
{
    // Lines that come while the last batch is fresh wait for the next one, so
    // a flood of events costs one edit and one scroll per batch, not per line.
    if (follow_pending_)
        return;
    const qint64 since = last_follow_.isValid() ? last_follow_.elapsed() : kBatchMs;
    if (since >= kBatchMs) {
        follow_model();
        return;
    }
    follow_pending_ = true;
    QTimer::singleShot(int(kBatchMs - since), this, [this] {
        follow_pending_ = false;
        follow_model();
    });
}

void CInfoBox::follow_model()
{
    last_follow_.start();
    if (!model_.lock().try_lock_for(EventLogModel::kLockWait)) {
        // The ops stay pending; the notifier will not fire again for them.
        QTimer::singleShot(kRetryMs, this, &CInfoBox::follow_model);
        return;
    }
    bool resync = false;
    std::vector<LogViewOp> ops = model_.take_view_ops_locked(&resync);
    std::vector<std::string> lines;
    // A batch longer than the view replaces everything the view holds.
    if (!resync && ops.size() > size_t(model_.line_limit())) {
        resync = true;
        ops.clear();
    }
    if (resync)
        lines = model_.lines_locked();
    model_.lock().unlock();

    // The widget work happens outside the lock, so logging threads never wait
    // for it; only this thread changes the widget, in the order taken.
    if (resync)
        replace_all(lines);
    apply(ops);
}

void CInfoBox::apply(const std::vector<LogViewOp> &ops)
{
    if (ops.empty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int first_visible = bar->value();
    const bool following = first_visible >= bar->maximum();
    QTextDocument *doc = document();
    // The batch removes what its appends would have removed one at a time:
    // the oldest line, while the control has a second one.
    int blocks = doc->blockCount();
    int removable = 0;
    QString text;
    for (const LogViewOp &op : ops) {
        if (op.remove_oldest && blocks > 1) {
            ++removable;
            --blocks;
        }
        if (op.line_break) {
            text += QLatin1Char('\n');  // a new block
            ++blocks;
        }
        text += QString::fromStdString(op.line);
    }
    // The program's own changes cannot be undone and end what the user could
    // undo, as a replacement that is not undoable does in a text control.
    doc->setUndoRedoEnabled(false);
    QTextCursor end(doc);
    end.beginEditBlock();
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    if (removable > 0) {
        QTextCursor c(doc);
        c.movePosition(QTextCursor::Start);
        c.setPosition(doc->findBlockByNumber(removable).position(), QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    end.endEditBlock();
    doc->setUndoRedoEnabled(true);
    // At the end the view follows the new lines; scrolled up, it keeps the
    // lines the user is reading where they are.
    bar->setValue(following ? bar->maximum() : std::max(0, first_visible - removable));
}

void CInfoBox::replace_all(const std::vector<std::string> &lines)
{
    QStringList text;
    for (const std::string &l : lines)
        text << QString::fromStdString(l);
    setPlainText(text.join('\n'));
    document()->clearUndoRedoStacks();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace airbench::gui
