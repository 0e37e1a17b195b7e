/*
 * Runs a line edit's handler on focus loss, except when a window change or popup took it.
 */
#include "focus_loss_edit.h"

#include <QFocusEvent>

namespace airbench::gui {

void FocusLossEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    run_handler();
}

}  // namespace airbench::gui
