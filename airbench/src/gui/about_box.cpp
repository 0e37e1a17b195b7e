#include "about_box.h"

#include <airbench/board_info.h>

#include <platform/qt/application.h>
#include <platform/qt/text.h>

namespace airbench::gui {

using platform::qt::qs;

namespace {

constexpr const char *kCopyright = "Copyright (c) 2026 The TRX5590 evaluation suite authors";

constexpr const char *kLicence =
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
    "software and associated documentation files (the \"Software\"), to deal in the Software "
    "without restriction, including without limitation the rights to use, copy, modify, merge, "
    "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons "
    "to whom the Software is furnished to do so, subject to the following conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or "
    "substantial portions of the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE "
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR "
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

}  // namespace

QIcon airbench_icon()
{
    return platform::qt::icon_from_svg(QStringLiteral(":/icons/org.trx5590.Airbench.svg"));
}

platform::qt::AboutContent airbench_about()
{
    // What a bug report needs: this program's version and the board's.
    const BoardInfo board = board_info();
    platform::qt::AboutContent about;
    about.program = QStringLiteral("Airbench");
    about.icon = airbench_icon();
    about.icon_size = 32;
    about.lines = {
        {QStringLiteral("Airbench"), {}},
        {QString::fromLatin1("Version " TRX_VERSION), QStringLiteral("version")},
        {QStringLiteral("Board: ") + qs(board_name(board.device)), QStringLiteral("board")},
        {QStringLiteral("Firmware: ") + qs(firmware_text(board)), QStringLiteral("firmware")},
        {QStringLiteral("MIT License. ") + QString::fromLatin1(kCopyright),
         QStringLiteral("licence")},
    };
    about.licence_text = QString::fromLatin1(kLicence);
    return about;
}

}  // namespace airbench::gui
