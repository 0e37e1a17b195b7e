#pragma once

// The program's icon and its About box. Interface thread only.

#include <QDialog>
#include <QIcon>

namespace synthdesk::gui {

// The window icon, from the same SVG the desktop shows (a resource).
QIcon programIcon();

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
};

}  // namespace synthdesk::gui
