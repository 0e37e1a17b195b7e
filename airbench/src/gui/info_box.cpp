#include "info_box.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace airbench::gui {

namespace {
constexpr int kRetryMs = 50;
}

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
    connect(this, &CInfoBox::model_changed, this, &CInfoBox::follow_model, Qt::QueuedConnection);
    model_.set_view_notifier([this] { emit model_changed(); });
}

CInfoBox::~CInfoBox() { model_.set_view_notifier(nullptr); }

void CInfoBox::follow_model()
{
    if (!model_.lock().try_lock_for(EventLogModel::kLockWait)) {
        // The ops stay pending; the notifier will not fire again for them.
        QTimer::singleShot(kRetryMs, this, &CInfoBox::follow_model);
        return;
    }
    bool resync = false;
    std::vector<LogViewOp> ops = model_.take_view_ops_locked(&resync);
    std::vector<std::string> lines;
    if (resync)
        lines = model_.lines_locked();
    model_.lock().unlock();

    // The widget work happens outside the lock, so logging threads never wait
    // for it; only this thread changes the widget, in the order taken.
    if (resync)
        replace_all(lines);
    for (const LogViewOp &op : ops)
        apply(op);
}

void CInfoBox::clear_log()
{
    model_.reset();
    clear();
    document()->clearUndoRedoStacks();
}

void CInfoBox::apply(const LogViewOp &op)
{
    QScrollBar *bar = verticalScrollBar();
    int first_visible = bar->value();
    QTextDocument *doc = document();
    // The program's own changes cannot be undone and end what the user could
    // undo, as a replacement that is not undoable does in a text control.
    doc->setUndoRedoEnabled(false);
    if (op.remove_oldest) {
        if (doc->blockCount() > 1) {
            QTextCursor c(doc);
            c.movePosition(QTextCursor::Start);
            c.setPosition(doc->findBlockByNumber(1).position(), QTextCursor::KeepAnchor);
            c.removeSelectedText();
        }
        --first_visible;
    }
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    if (op.line_break)
        end.insertBlock();
    end.insertText(QString::fromStdString(op.line));
    doc->setUndoRedoEnabled(true);
    bar->setValue(first_visible + 1);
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
