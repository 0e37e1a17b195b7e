// Synthdesk: the TRX5590 register tuning program. One window; everything
// runs on the interface thread.

#include "about_box.h"
#include "main_dialog.h"

#include <pipelane/pipelane.h>
#include <platform/qt/application.h>
#include <platform/qt/message_box_qt.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

namespace {

const platform::qt::ProgramIdentity kSynthdesk = {
    "Synthdesk", "org.trx5590.Synthdesk",
    "Register tuning for the TRX5590 transceiver: physical settings to register\n"
    "words and back, register writes and readback on the target board."};

// The program's options; returns only when the program is to start.
void parse_command_line()
{
    const platform::qt::LinkOptions options = platform::qt::parse_link_command_line(kSynthdesk);
    if ((options.fast_link && PlUsbSetCadence(PL_USB_CADENCE_FAST) != PL_USB_OK) ||
        (options.board && PlUsbSelectBoard(options.board->c_str()) != PL_USB_OK)) {
        char why[256];
        PlUsbGetErrorMessage(sizeof why, why);
        platform::qt::exit_start_failed(why);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const auto app = platform::qt::create_application(argc, argv, kSynthdesk);
    parse_command_line();
    // Qt takes the user's locale for the C library too; the number texts
    // of the window and of the settings file use a decimal point whatever
    // the locale says, as the file format and Airbench expect.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setWindowIcon(synthdesk::gui::programIcon());  // also for boxes and dialogs
    platform::qt::install_qt_message_box_handler();

    synthdesk::gui::MainDialog window;
    window.exec();
    return EXIT_SUCCESS;
}
