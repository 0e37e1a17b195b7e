#pragma once

// The program's icon and what its About box says. GUI thread only.

#include <platform/qt/about_dialog.h>

#include <QIcon>

namespace airbench::gui {

// The program's icon, from the same SVG the desktop shows (a resource).
QIcon airbench_icon();

// "About Airbench": the icon, the program's name and version, the board and
// its firmware versions as start-up found them, the licence.
platform::qt::AboutContent airbench_about();

}  // namespace airbench::gui
