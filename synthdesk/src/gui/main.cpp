// Synthdesk: the TRX5590 register tuning program. One window; everything
// runs on the interface thread.

#include "main_dialog.h"

#include <platform/qt/message_box_qt.h>

#include <QApplication>

#include <clocale>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Qt takes the user's locale for the C library too; the number texts
    // of the window and of the settings file use a decimal point whatever
    // the locale says, as the file format and Airbench expect.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Synthdesk"));
    platform::qt::install_qt_message_box_handler();

    synthdesk::gui::MainDialog window;
    window.exec();
    return 0;
}
