#include "about_dlg.h"
#include "main_dlg.h"

#include <airbench/link_cadence.h>
#include <platform/qt/application.h>
#include <platform/qt/message_box_qt.h>

#include <QApplication>
#include <QCommandLineParser>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const platform::qt::ProgramIdentity kAirbench = {
    "Airbench", "org.trx5590.Airbench",
    "MAC demonstration for the TRX5590 target board: transmit packets, watch events,\n"
    "edit the EEPROM and the protocol configuration."};

// The program's options; returns only when the program is to start.
void parse_command_line()
{
    QCommandLineParser parser;
    const QCommandLineOption fast_link = platform::qt::fast_link_option();
    parser.addOption(fast_link);
    platform::qt::parse_command_line(parser, kAirbench);
    std::string why;
    if (parser.isSet(fast_link) && !airbench::use_link_cadence(PL_USB_CADENCE_FAST, &why)) {
        std::fprintf(stderr, "airbench: %s\n", why.c_str());
        std::exit(platform::qt::kExitStartFailed);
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
