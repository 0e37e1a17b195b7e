#pragma once

#include <QDialog>
#include <QIcon>

namespace airbench::gui {

// The program's icon, drawn rather than loaded so the program needs no files.
QIcon airbench_icon();

// "About Airbench": the icon, the program's name and OK. Modal; GUI thread.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

}  // namespace airbench::gui
