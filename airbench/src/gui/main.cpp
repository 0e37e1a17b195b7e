#include "main_dlg.h"

#include <platform/qt/message_box_qt.h>

#include <QApplication>

#include <clocale>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Qt takes the user's locale for the C library too; the log's numbers
    // and the configuration and settings files use a decimal point whatever
    // the locale says.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Airbench"));
    platform::qt::install_qt_message_box_handler();
    airbench::gui::CMainDlg dlg;
    return dlg.run();
}
