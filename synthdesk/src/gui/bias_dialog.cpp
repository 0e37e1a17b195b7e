/*
 * Shows five bias fields of the register image as four lists and a slider. Each user change goes
 * to model_ at once, and refresh() then redraws the controls from a new view, including the text
 * beside the slider. As nothing waits to be committed, OK only closes the dialog, while reject()
 * has model_ undo the changes first.
 */
#include "bias_dialog.h"

#include "qt_text.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace synthdesk::gui {

using namespace trx5590;

namespace {

QComboBox *makeList(QWidget *parent, const char *name, std::span<const std::string_view> texts)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    addTexts(list, texts);
    return list;
}

}  // namespace

BiasDialog::BiasDialog(RegisterImage &image, QWidget *parent) : QDialog(parent), model_(image)
{
    setWindowTitle(QStringLiteral("Bias settings"));
    setObjectName(QStringLiteral("biasDialog"));

    auto *vco = new QGroupBox(QStringLiteral("VCO settings"), this);
    vcoAdjustList_ = makeList(vco, "vcoAdjust", kVcoAdjustTexts);
    vcoBiasSlider_ = new QSlider(Qt::Horizontal, vco);
    vcoBiasSlider_->setObjectName(QStringLiteral("vcoBias"));
    // Bits 16-19 hold 16 codes, so each slider position is a code. By the formula in the tip, code
    // 0 is 0.5 mA and code 15 is 8.0 mA.
    vcoBiasSlider_->setRange(0, 15);
    vcoBiasSlider_->setTickInterval(1);
    vcoBiasSlider_->setTickPosition(QSlider::TicksBelow);
    vcoBiasSlider_->setMinimumWidth(160);
    vcoBiasText_ = new QLineEdit(vco);
    vcoBiasText_->setObjectName(QStringLiteral("vcoBiasText"));
    vcoBiasSlider_->setToolTip(
        QStringLiteral("VCO bias code 0 to 15 (R1 bits 16-19): 0.5 x code + 0.5 mA"));
    vcoBiasText_->setToolTip(vcoBiasSlider_->toolTip());
    vcoBiasText_->setReadOnly(true);
    vcoBiasText_->setFocusPolicy(Qt::NoFocus);
    vcoBiasText_->setMaximumWidth(
        QFontMetrics(vcoBiasText_->font()).horizontalAdvance(QStringLiteral("00.0 mA")) + 20);
    auto *biasRow = new QHBoxLayout;
    biasRow->addWidget(vcoBiasSlider_, 1);
    biasRow->addWidget(vcoBiasText_);
    auto *vcoForm = new QFormLayout(vco);
    vcoForm->addRow(QStringLiteral("VCO adjust (centre frequency)"), vcoAdjustList_);
    vcoForm->addRow(QStringLiteral("VCO bias"), biasRow);

    // The lists are made before their boxes exist, so they start as children of the dialog and
    // move into their box here.
    const auto group = [this](const QString &title, QComboBox *list) {
        auto *box = new QGroupBox(title, this);
        list->setParent(box);
        auto *row = new QHBoxLayout(box);
        row->addWidget(list, 1);
        return box;
    };
    lnaBiasList_ = makeList(this, "lnaBias", kLnaBiasTexts);
    mixerList_ = makeList(this, "mixerLinearity", kMixerLinearityTexts);
    paBiasList_ = makeList(this, "paBias", kPaBiasTexts);
    auto *others = new QHBoxLayout;
    others->addWidget(group(QStringLiteral("LNA bias"), lnaBiasList_));
    others->addWidget(group(QStringLiteral("Mixer linearity"), mixerList_));
    others->addWidget(group(QStringLiteral("PA bias"), paBiasList_));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(vco);
    layout->addLayout(others);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Binds a list to the model method that takes its index. The model class is written with its
    // namespace because this dialog has the same name and would be found first.
    const auto onList = [this](QComboBox *list, void (trx5590::BiasDialog::*select)(int)) {
        connect(list, &QComboBox::activated, this, [this, select](int index) {
            (model_.*select)(index);
            refresh();
        });
    };
    onList(vcoAdjustList_, &trx5590::BiasDialog::selectVcoAdjust);
    onList(lnaBiasList_, &trx5590::BiasDialog::selectLnaBias);
    onList(mixerList_, &trx5590::BiasDialog::selectMixerLinearity);
    onList(paBiasList_, &trx5590::BiasDialog::selectPaBias);
    // valueChanged covers dragging, clicks on the groove and keys, but is also sent when the
    // program moves the slider; refresh() has to allow for that.
    connect(vcoBiasSlider_, &QSlider::valueChanged, this, [this](int position) {
        model_.moveVcoBias(position);
        refresh();
    });
    refresh();
}

void BiasDialog::refresh()
{
    const BiasView view = model_.view();
    showCode(vcoAdjustList_, int(view.vcoAdjust));
    showCode(lnaBiasList_, int(view.lnaBias));
    showCode(mixerList_, int(view.mixerLinearity));
    showCode(paBiasList_, int(view.paBias));
    {
        // Without the blocker, setValue() would send valueChanged whenever the position differs,
        // and its handler would store the code and call refresh() again from inside this one.
        const QSignalBlocker quiet(vcoBiasSlider_);
        vcoBiasSlider_->setValue(int(view.vcoBias));
    }
    vcoBiasText_->setText(qs(view.vcoBiasText));
}

// Esc and closing the window come here as well as Cancel. The fields are put back before exec()
// returns to the caller.
void BiasDialog::reject()
{
    model_.cancel();
    QDialog::reject();
}

}  // namespace synthdesk::gui
