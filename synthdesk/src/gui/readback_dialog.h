#pragma once

// The "Readback" dialog: picks what the chip reports and has the link
// controller read it (which records the request in R7 of the image), then
// shows the decoded value, or that there is none. Interface thread only;
// "Read" blocks until the board answers or the transport gives up.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace synthdesk {
class LinkController;
}

namespace synthdesk::gui {

class ReadbackDialog : public QDialog {
    Q_OBJECT
public:
    ReadbackDialog(LinkController &link, QWidget *parent = nullptr);

    // What "Read" does.
    void read();

private:
    void modeChosen(int mode);

    LinkController &link_;
    QComboBox *modeList_;
    QComboBox *adcList_;
    QPushButton *readButton_;
    QLineEdit *result_;
};

}  // namespace synthdesk::gui
