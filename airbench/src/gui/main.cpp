#include "about_box.h"
#include "main_dlg.h"

#include <airbench/link_cadence.h>
#include <pipelane/pipelane.h>
#include <platform/qt/application.h>
#include <platform/qt/message_box_qt.h>

#include <QApplication>

#include <clocale>
#include <string>

namespace {

const platform::qt::ProgramIdentity kAirbench = {
    "Airbench", "org.trx5590.Airbench",
    "MAC demonstration for the TRX5590 target board: transmit packets, watch events,\n"
    "edit the EEPROM and the protocol configuration."};

// The program's options; returns only when the program is to start.
void parse_command_line()
{
    std::string why;
    const platform::qt::LinkOptions options = platform::qt::parse_link_command_line(kAirbench);
    if (options.fast_link && !airbench::use_link_cadence(PL_USB_CADENCE_FAST, &why))
        platform::qt::exit_start_failed(why);
    if (options.board && PlUsbSelectBoard(options.board->c_str()) != PL_USB_OK) {
        char text[256];
        PlUsbGetErrorMessage(sizeof text, text);
        platform::qt::exit_start_failed(text);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const auto app = platform::qt::create_application(argc, argv, kAirbench);
    parse_command_line();
    // Qt takes the user's locale for the C library too; the log's numbers
    // and the configuration and settings files use a decimal point whatever
    // the locale says.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setWindowIcon(airbench::gui::airbench_icon());  // also for boxes and dialogs
    platform::qt::install_qt_message_box_handler();
    airbench::gui::CMainDlg dlg;
    return dlg.run();
}
