#pragma once

// The message-box service of the Qt programs: boxes appear as QMessageBox on
// the GUI thread whichever thread asks, and the asking thread waits for the
// user's answer. The request's owner is taken as the QWidget* the box belongs
// to (or none).

#include <platform/message_box.h>

namespace platform::qt {

// Installs qt_message_box_handler as the process's handler and returns the
// previous one. Call on the GUI thread once the QApplication exists.
MessageBoxHandler install_qt_message_box_handler();

// On the GUI thread: shows a modal QMessageBox and returns the button chosen.
// On any other thread: queues the box to the GUI thread and blocks until the
// user has answered. Without a QApplication, or once it is gone, answers like
// the default handler (stderr, effective default) instead of waiting forever.
// The GUI thread must keep serving events while another thread waits here.
MessageAnswer qt_message_box_handler(const MessageBoxRequest &request);

}  // namespace platform::qt
