#include "field_watch.h"

#include <QEvent>
#include <QFocusEvent>
#include <QWidget>

namespace synthdesk::gui {

FieldWatch::FieldWatch(QObject *parent) : QObject(parent) {}

FieldWatch::~FieldWatch()
{
    // Widgets may outlive the watch (its owner is destroyed before its
    // children); they must not call back into a half-destroyed owner.
    for (auto &entry : handlers_)
        entry.first->removeEventFilter(this);
}

void FieldWatch::watch(QWidget *field, std::function<void()> onLeft)
{
    handlers_[field] = std::move(onLeft);
    field->installEventFilter(this);
    connect(field, &QObject::destroyed, this, [this](QObject *gone) { handlers_.erase(gone); });
}

void FieldWatch::leaveFocusedField(QWidget *target)
{
    if (focused_ != nullptr && handlers_.count(focused_.data()) != 0)
        target->setFocus(Qt::OtherFocusReason);
}

bool FieldWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        focused_ = qobject_cast<QWidget *>(watched);
    } else if (event->type() == QEvent::FocusOut) {
        auto *focus = static_cast<QFocusEvent *>(event);
        if (focus->reason() != Qt::PopupFocusReason && focused_ == watched) {
            focused_ = nullptr;
            auto it = handlers_.find(watched);
            if (it != handlers_.end()) {
                // The field handles its own focus loss first (an edit drops
                // its selection there), so that a handler that sends the
                // focus back and selects the text is not undone by it.
                watched->event(event);
                // A handler may show a box or move the focus; keep a copy in
                // case it also changes what is watched.
                auto handler = it->second;
                handler();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace synthdesk::gui
