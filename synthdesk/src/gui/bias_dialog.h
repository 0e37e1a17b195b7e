#pragma once

// The "Bias settings" dialog: VCO centre frequency and bias, LNA bias, mixer
// linearity and PA bias. Each control stores its field at once; Cancel puts
// back the five fields as they were when the dialog opened. Interface thread
// only.

#include <trx5590/bias.h>

#include <QDialog>

class QComboBox;
class QLineEdit;
class QSlider;

namespace synthdesk::gui {

class BiasDialog : public QDialog {
    Q_OBJECT
public:
    BiasDialog(trx5590::RegisterImage &image, QWidget *parent = nullptr);

    void reject() override;

private:
    void refresh();

    trx5590::BiasDialog model_;
    QComboBox *vcoAdjustList_;
    QSlider *vcoBiasSlider_;
    QLineEdit *vcoBiasText_;
    QComboBox *lnaBiasList_;
    QComboBox *mixerList_;
    QComboBox *paBiasList_;
};

}  // namespace synthdesk::gui
