#include <platform/qt/message_box_qt.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform::qt {

namespace {

QMessageBox::Icon to_qt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton to_qt(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Ok: return QMessageBox::Ok;
    case MessageAnswer::Cancel: return QMessageBox::Cancel;
    case MessageAnswer::Yes: return QMessageBox::Yes;
    case MessageAnswer::No: return QMessageBox::No;
    case MessageAnswer::Retry: return QMessageBox::Retry;
    case MessageAnswer::Save: return QMessageBox::Save;
    case MessageAnswer::Discard: return QMessageBox::Discard;
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButtons to_qt(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return QMessageBox::Ok;
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::SaveDiscardCancel:
        return QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox *make_box(const MessageBoxRequest &request)
{
    auto *owner = static_cast<QWidget *>(request.owner);
    auto *box =
        new QMessageBox(to_qt(request.icon), QString::fromStdString(request.title),
                        QString::fromStdString(request.text), to_qt(request.buttons), owner);
    box->setDefaultButton(to_qt(effective_default(request)));
    return box;
}

MessageAnswer answer_of(const QMessageBox &box, const MessageBoxRequest &request)
{
    QAbstractButton *clicked = box.clickedButton();
    switch (clicked ? box.standardButton(clicked) : QMessageBox::NoButton) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Retry: return MessageAnswer::Retry;
    case QMessageBox::Save: return MessageAnswer::Save;
    case QMessageBox::Discard: return MessageAnswer::Discard;
    default: break;
    }
    // Closed some other way: the answer closing a box means where there is one.
    if (buttons_offer(request.buttons, MessageAnswer::Cancel))
        return MessageAnswer::Cancel;
    return effective_default(request);
}

MessageAnswer show_on_gui_thread(const MessageBoxRequest &request)
{
    std::unique_ptr<QMessageBox> box(make_box(request));
    box->exec();
    return answer_of(*box, request);
}

// Waiters on other threads, woken by their box's answer or by the end of the
// application (a box queued to a gone GUI thread would never be answered).
struct Waiters {
    std::mutex lock;
    std::condition_variable changed;            // guarded by lock
    const QCoreApplication *watched = nullptr;  // guarded by lock
    bool app_gone = false;                      // guarded by lock
};

Waiters &waiters()
{
    static Waiters *w = new Waiters;  // outlives every static destructor
    return *w;
}

struct PendingBox {
    bool done = false;  // guarded by waiters().lock
    MessageAnswer answer = MessageAnswer::Ok;
};

void watch_application(QCoreApplication *app)
{
    Waiters &w = waiters();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        if (w.watched == app)
            return;
        w.watched = app;
        w.app_gone = false;
    }
    QObject::connect(app, &QObject::destroyed, [] {
        Waiters &gone = waiters();
        std::lock_guard<std::mutex> hold(gone.lock);
        gone.app_gone = true;
        gone.watched = nullptr;
        gone.changed.notify_all();
    });
}

}  // namespace

MessageBoxHandler install_qt_message_box_handler()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        watch_application(app);
    return set_message_box_handler(qt_message_box_handler);
}

MessageAnswer qt_message_box_handler(const MessageBoxRequest &request)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !qobject_cast<QApplication *>(app))
        return default_message_box_handler(request);
    if (QThread::currentThread() == app->thread())
        return show_on_gui_thread(request);

    // connect() is thread-safe, so a handler installed before the
    // application existed still learns of its end.
    watch_application(app);
    Waiters &w = waiters();
    std::unique_lock<std::mutex> hold(w.lock);
    if (w.app_gone) {
        hold.unlock();
        return default_message_box_handler(request);
    }
    auto pending = std::make_shared<PendingBox>();
    const MessageBoxRequest copy = request;
    // The box is shown without a nested event loop: the answer reaches this
    // thread as soon as the user gives it, even when the GUI thread is deep
    // in a wait of its own that serves events (a shutdown waiting for this
    // very thread, say). It is posted with the lock held and takes the lock
    // before touching what it carries, so the hand-over is ordered by a lock
    // of ours as well as by Qt's event queue, which thread checkers cannot
    // see into.
    QMetaObject::invokeMethod(
        app,
        [pending, copy] {
            {
                std::lock_guard<std::mutex> handed_over(waiters().lock);
            }
            auto finish = [pending](MessageAnswer answer) {
                Waiters &done = waiters();
                std::lock_guard<std::mutex> guard(done.lock);
                if (pending->done)
                    return;
                pending->answer = answer;
                pending->done = true;
                done.changed.notify_all();
            };
            QMessageBox *box = make_box(copy);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::ApplicationModal);
            QObject::connect(box, &QDialog::finished, box,
                             [box, copy, finish](int) { finish(answer_of(*box, copy)); });
            // Gone unanswered (the application ends): the box's default.
            QObject::connect(box, &QObject::destroyed,
                             [copy, finish] { finish(effective_default(copy)); });
            box->show();
        },
        Qt::QueuedConnection);

    w.changed.wait(hold, [&] { return pending->done || w.app_gone; });
    if (pending->done)
        return pending->answer;
    hold.unlock();
    return default_message_box_handler(request);
}

}  // namespace platform::qt
