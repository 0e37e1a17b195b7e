#pragma once

// The "Advanced demodulator settings" dialog: the receiver clock dividers
// (shown only), the post-demodulator bandwidth, the demodulator lock, the
// correlator's discriminator bandwidth and the AFC switch. Edits apply to
// the image at once; Cancel restores what the dialog may have changed.
// Interface thread only.

#include <trx5590/modulation.h>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace synthdesk::gui {

class FieldWatch;

class AdvancedDemodDialog : public QDialog {
    Q_OBJECT
public:
    AdvancedDemodDialog(trx5590::RegisterImage &image, QWidget *parent = nullptr);
    ~AdvancedDemodDialog() override;

    void accept() override;
    void reject() override;

private:
    void refresh();
    void desiredBwLeft();
    void lockDelayLeft();
    void discriminatorLeft();

    trx5590::AdvancedDemodDialog model_;
    FieldWatch *watch_;

    QLineEdit *ifFilterDivider_;
    QLineEdit *ifFilterClock_;
    QLineEdit *bbOffsetDivider_;
    QLineEdit *bbOffsetClock_;
    QLineEdit *demodDivider_;
    QLineEdit *demodClock_;
    QLineEdit *cdrDivider_;
    QLineEdit *cdrClock_;
    QLineEdit *seqDivider_;
    QLineEdit *seqClock_;
    QLineEdit *desiredBw_;
    QLineEdit *actualBw_;
    QComboBox *lockModeList_;
    QLineEdit *lockDelay_;
    QLineEdit *discriminatorBw_;
    QLineEdit *discriminatorClock_;
    QCheckBox *afcCheck_;
};

}  // namespace synthdesk::gui
