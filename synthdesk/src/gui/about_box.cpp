/*
 * Supplies the program icon and fills in the content of the About box as plain data, leaving its
 * display to the caller.
 */
#include "about_box.h"

#include <platform/qt/application.h>

namespace synthdesk::gui {

QIcon programIcon()
{
    return platform::qt::icon_from_svg(QStringLiteral(":/icons/org.trx5590.Synthdesk.svg"));
}

platform::qt::AboutContent aboutSynthdesk()
{
    platform::qt::AboutContent about;
    about.program = QStringLiteral("Synthdesk");
    about.icon = programIcon();
    about.icon_size = 48;
    // The %1 takes TRX_VERSION, which the build must define as a string literal because
    // QStringLiteral accepts nothing else.
    about.lines = {{QStringLiteral("<b>Synthdesk</b><br>"
                                   "Register tuning for the TRX5590 transceiver<br><br>"
                                   "Version %1<br>"
                                   "Copyright (c) 2026 The TRX5590 evaluation suite "
                                   "authors<br>"
                                   "Released under the MIT License.")
                        .arg(QStringLiteral(TRX_VERSION)),
                    QStringLiteral("aboutText")}};
    return about;
}

}  // namespace synthdesk::gui
