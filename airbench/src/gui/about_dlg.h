#pragma once

#include <QDialog>
#include <QIcon>

namespace airbench::gui {

// The program's icon, from the same SVG the desktop shows (a resource).
QIcon airbench_icon();

// "About Airbench": the icon, the program's name and version, the board and
// its firmware versions as start-up found them, the licence, and OK. Modal;
// GUI thread.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

}  // namespace airbench::gui
