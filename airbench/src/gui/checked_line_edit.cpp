#include "checked_line_edit.h"

#include <QFocusEvent>
#include <QTimer>

namespace airbench::gui {

CheckedLineEdit::CheckedLineEdit(const QString &text, QWidget *parent) : QLineEdit(text, parent) {}

bool CheckedLineEdit::check_now() { return !check_ || check_(*this); }

bool CheckedLineEdit::check_for_action()
{
    if (check_now())
        return true;
    take_focus_back();
    return false;
}

void CheckedLineEdit::take_focus_back()
{
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void CheckedLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Another window or a popup taking the focus is not the user leaving the
    // field; the check runs when the focus moves within the window.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (check_now())
        return;
    // Taking the focus back from inside the focus change confuses the widget
    // that is receiving it; do it once that change is complete.
    QTimer::singleShot(0, this, [this] { take_focus_back(); });
}

}  // namespace airbench::gui
