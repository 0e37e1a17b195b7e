#include "main_dlg.h"

#include <platform/qt/message_box_qt.h>

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Airbench"));
    platform::qt::install_qt_message_box_handler();
    airbench::gui::CMainDlg dlg;
    return dlg.run();
}
