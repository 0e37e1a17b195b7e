#pragma once

// The "Readback" dialog: picks what the chip reports, records the request in
// R7 of the register image, reads the value from the board and shows it
// decoded. Interface thread only; "Read" blocks until the board answers or
// the transport gives up.

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace trx5590 {
class RegisterImage;
}

namespace synthdesk::gui {

class ReadbackDialog : public QDialog {
    Q_OBJECT
public:
    ReadbackDialog(trx5590::RegisterImage &image, QWidget *parent = nullptr);

    // What "Read" does.
    void read();

private:
    void modeChosen(int mode);

    trx5590::RegisterImage &image_;
    QComboBox *modeList_;
    QComboBox *adcList_;
    QPushButton *readButton_;
    QLineEdit *result_;
};

}  // namespace synthdesk::gui
