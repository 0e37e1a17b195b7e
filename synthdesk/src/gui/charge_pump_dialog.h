#pragma once

// The "Charge pump current" dialog: the set resistor and the current code,
// stepped with an up-down control bounded 0 to 3. Changes apply to the
// image at once; Cancel restores the code and the resistor remembered at
// opening. Interface thread only.

#include <trx5590/synthesizer.h>

#include <QDialog>

class QLineEdit;

namespace synthdesk::gui {

class FieldWatch;
class UpDown;

class ChargePumpDialog : public QDialog {
    Q_OBJECT
public:
    ChargePumpDialog(trx5590::RegisterImage &image, QWidget *parent = nullptr);
    ~ChargePumpDialog() override;

    void accept() override;
    void reject() override;

private:
    void showTexts();
    void rsetLeft();
    void step(int delta);

    trx5590::ChargePumpDialog model_;
    FieldWatch *watch_;
    QLineEdit *rsetEdit_;
    QLineEdit *currentEdit_;
    UpDown *upDown_;
};

}  // namespace synthdesk::gui
