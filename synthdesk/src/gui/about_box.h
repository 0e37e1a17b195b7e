#pragma once

// The program's icon and what its About box says. Interface thread only.

#include <platform/qt/about_dialog.h>

#include <QIcon>

namespace synthdesk::gui {

// The window icon, from the same SVG the desktop shows (a resource).
QIcon programIcon();

// "About Synthdesk": the icon, what the program is for, its version and
// licence.
platform::qt::AboutContent aboutSynthdesk();

}  // namespace synthdesk::gui
