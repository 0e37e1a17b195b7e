// Construction of the configuration dialog's widgets, one builder per group:
// the configuration name and its files, the receive and transmit registers,
// the PHY and MAC parameters, then the status line with OK and Cancel.

#include "config_dlg.h"
#include "progress_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace airbench::gui {

namespace {

// Indexed in step with the ids from IDC_RX_REG_FIRST, state_.config.rx_regs and rx_edits_. The
// position is not the register number: the names skip R7, R8 and R10, so index 7 is R9 and index 8
// is R11.
constexpr const char *kRxLabels[9] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R9", "R11"};
constexpr const char *kTxLabels[2] = {"R0", "R2"};

// A label and its field in the next two columns of row.
void place(QGridLayout *grid, int row, int column, const char *label, QWidget *w)
{
    // The callers' grids are already installed on a group box, so addWidget gives the new label
    // and the field that box as parent, and the box deletes them with itself.
    grid->addWidget(new QLabel(QString::fromLatin1(label)), row, column);
    grid->addWidget(w, row, column + 1);
}

}  // namespace

// The builders return widgets without a parent. They join the dialog's ownership when the layouts
// below take them in, so a new group must also be added to a layout here or it is neither shown
// nor deleted with the dialog.
void CConfigDlg::build_controls()
{
    QWidget *name_group = build_name_group();
    QWidget *rx_group = build_rx_group();
    QWidget *tx_group = build_tx_group();
    QWidget *phy_group = build_phy_group();
    QWidget *mac_group = build_mac_group();
    QLayout *bottom = build_bottom_row();

    auto *regs = new QHBoxLayout;
    // The receive group gets three quarters of the spare width: it holds two pairs of label and
    // field columns, the transmit group one.
    regs->addWidget(rx_group, 3);
    regs->addWidget(tx_group, 1);
    auto *params = new QHBoxLayout;
    params->addWidget(phy_group);
    params->addWidget(mac_group);
    // Constructed on the dialog, this becomes its top-level layout. Adding the nested layouts to
    // it reparents their widgets to the dialog, including the labels and buttons of the bottom
    // row.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(name_group);
    layout->addLayout(regs);
    layout->addLayout(params);
    // "Write to EEPROM" leaves the dialog open: the words written so far show
    // here as in the main window.
    auto *programming = new ProgramProgressView;
    // No pointer to the view is kept, so the object name is what findChild can find it by.
    programming->setObjectName(QStringLiteral("programming"));
    layout->addWidget(programming);
    layout->addLayout(bottom);
}

QPushButton *CConfigDlg::button(int id, const char *text, void (CConfigDlg::*slot)())
{
    auto *b = new QPushButton(QString::fromLatin1(text));
    // A push button in a QDialog is auto-default unless told otherwise: with the focus on it,
    // Enter would press it instead of OK.
    b->setAutoDefault(false);
    add(id, b);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
}

QCheckBox *CConfigDlg::check_box(int id, const char *text)
{
    auto *c = new QCheckBox(QString::fromLatin1(text));
    add(id, c);
    return c;
}

// The field comes without a handler, so run_handler() answers true for it and leaving it checks
// nothing. Callers that need a check, as for the sync word and the RSSI threshold, set one
// afterwards.
FocusLossEdit *CConfigDlg::number_edit(int id)
{
    auto *e = new FocusLossEdit;
    // Wide enough for the longest number a 32-bit field shows.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 16);
    add(id, e);
    return e;
}

// The handler keeps word for as long as the field lives, so the pointer must stay valid that long.
// Here it points into state_.config, whose register arrays must therefore not move while the
// dialog exists.
FocusLossEdit *CConfigDlg::register_edit(int id, uint32_t *word)
{
    auto *e = new FocusLossEdit;
    add(id, e);
    // The register check runs inside on_focus_lost, which receives it as a callable, and what
    // on_focus_lost returns becomes the handler's answer, false meaning a refusal. The field and
    // word are captured by value because both lambdas outlive this call.
    e->set_handler([this, e, word] {
        return on_focus_lost([=, this] { return on_register_focus_lost(e, word); });
    });
    return e;
}

QWidget *CConfigDlg::build_name_group()
{
    auto *group = new QGroupBox(QStringLiteral("Configuration Name"));
    name_ = new QLineEdit;
    add(IDC_CONFIG_NAME, name_);
    auto *row = new QHBoxLayout(group);
    row->addWidget(name_, 1);
    row->addWidget(button(IDC_LOAD_CONFIG, "Load Config File", &CConfigDlg::on_load));
    row->addWidget(button(IDC_SAVE_CONFIG, "Save Config File", &CConfigDlg::on_save));
    row->addWidget(button(IDC_WRITE_EEPROM, "Write to EEPROM", &CConfigDlg::on_write_eeprom));
    return group;
}

QWidget *CConfigDlg::build_rx_group()
{
    auto *group = new QGroupBox(QStringLiteral("Rx Register Settings"));
    auto *grid = new QGridLayout(group);
    for (int i = 0; i < 9; ++i) {
        // The nine receive ids must be consecutive from IDC_RX_REG_FIRST.
        auto *e = register_edit(IDC_RX_REG_FIRST + i, &state_.config.rx_regs[i]);
        rx_edits_[size_t(i)] = e;
        // Fields run down five rows, then start again two columns to the right. R9 at i = 7 gets
        // row 2, with its label in column 2 and its edit in column 3.
        place(grid, i % 5, 2 * (i / 5), kRxLabels[i], e);
    }
    // Nine fields in columns of five leave the last row of the second pair free. The button fills
    // it, spanning columns 2 and 3; a tenth register would collide with it.
    grid->addWidget(button(IDC_IMPORT_RX, "Import Rx Registers", &CConfigDlg::on_import), 4, 2, 1,
                    2);
    return group;
}

QWidget *CConfigDlg::build_tx_group()
{
    auto *group = new QGroupBox(QStringLiteral("Tx Register Settings"));
    auto *grid = new QGridLayout(group);
    // The transmit ids are listed, in the order of kTxLabels and tx_regs, so they need not be
    // consecutive.
    const int ids[2] = {IDC_TX_REG_R0, IDC_TX_REG_R2};
    for (int i = 0; i < 2; ++i) {
        auto *e = register_edit(ids[i], &state_.config.tx_regs[i]);
        tx_edits_[size_t(i)] = e;
        place(grid, i, 0, kTxLabels[i], e);
    }
    // Row 2 is empty and takes the spare height, which keeps both fields at the top beside the
    // taller receive group.
    grid->setRowStretch(2, 1);
    return group;
}

QWidget *CConfigDlg::build_phy_group()
{
    auto *group =
        new QGroupBox(QStringLiteral("PHY Configuration (Must match 5590 Register Settings)"));
    auto *phy = new QGridLayout(group);
    sync_edit_ = number_edit(IDC_SYNC_WORD);
    // These two fields are checked when the focus leaves them. They are made ahead of the grid
    // rows because their handlers and later code reach them through members.
    sync_edit_->set_handler(
        [this] { return on_focus_lost([this] { return on_sync_word_focus_lost(); }); });
    rssi_edit_ = number_edit(IDC_RSSI_THRESHOLD);
    rssi_edit_->set_handler(
        [this] { return on_focus_lost([this] { return on_rssi_focus_lost(); }); });
    place(phy, 0, 0, "Xtal Freq", number_edit(IDC_XTAL_FREQ));
    place(phy, 1, 0, "R Divider", number_edit(IDC_R_DIVIDER));
    place(phy, 2, 0, "Baud rate", number_edit(IDC_BAUD_RATE));
    place(phy, 3, 0, "Preamble Byte", number_edit(IDC_PREAMBLE_BYTE));
    place(phy, 4, 0, "Preamble Length", number_edit(IDC_PREAMBLE_LENGTH));
    place(phy, 5, 0, "Tx Sync Word", sync_edit_);
    // Column 2 is kept for buttons that calculate a register, each on the row of the field it
    // belongs to.
    phy->addWidget(button(IDC_CALC_SYNC, "Calc Rx Sync Word Reg", &CConfigDlg::on_calc_sync), 5, 2);
    place(phy, 6, 0, "Base RF Freq / 100", number_edit(IDC_BASE_RF_FREQ));
    phy->addWidget(button(IDC_CALC_SYNTH, "Calc Synth Regs", &CConfigDlg::on_calc_synth), 6, 2);
    place(phy, 7, 0, "PA Level", number_edit(IDC_PA_LEVEL));
    phy->addWidget(button(IDC_CALC_PA, "Calc PA Reg", &CConfigDlg::on_calc_pa), 7, 2);
    place(phy, 8, 0, "RSSI Threshold", rssi_edit_);
    place(phy, 9, 0, "TxRx Turnround Time", number_edit(IDC_TURNAROUND));
    place(phy, 10, 0, "CCA Num Measurements", number_edit(IDC_CCA_NUM_MEAS));
    place(phy, 11, 0, "CCA Measurement Time", number_edit(IDC_CCA_MEAS_TIME));
    phy->addWidget(check_box(IDC_USE_TX_CLK, "Use Tx Clk From 5590"), 12, 0, 1, 3);
    return group;
}

QWidget *CConfigDlg::build_mac_group()
{
    auto *group = new QGroupBox(QStringLiteral("MAC"));
    auto *mac = new QGridLayout(group);
    place(mac, 0, 0, "Unit Address", number_edit(IDC_UNIT_ADDRESS));
    place(mac, 1, 0, "Assoc BS Address", number_edit(IDC_ASSOC_BS_ADDRESS));
    // A check box carries its own text, so it spans the label and field columns instead of going
    // through place().
    mac->addWidget(check_box(IDC_UNIT_IS_BS, "Unit Is BS"), 2, 0, 1, 2);
    place(mac, 3, 0, "Max Address", number_edit(IDC_MAX_ADDRESS));
    place(mac, 4, 0, "Max Payload", number_edit(IDC_MAX_PAYLOAD));
    place(mac, 5, 0, "Num BS Tx Buffers", number_edit(IDC_NUM_BS_TX_BUFFERS));
    place(mac, 6, 0, "Max Retries", number_edit(IDC_MAX_RETRIES));
    mac->addWidget(check_box(IDC_CCA_AFTER_MAX_RETRIES, "Return To CCA After Max Retries"), 7, 0, 1,
                   2);
    mac->addWidget(check_box(IDC_USE_CSMA, "Use CSMA"), 8, 0, 1, 2);
    place(mac, 0, 2, "Max CCA Attempts", number_edit(IDC_MAX_CCA_ATTEMPTS));
    place(mac, 1, 2, "CCA Backoff Min", number_edit(IDC_BACKOFF_MIN));
    place(mac, 2, 2, "CCA Backoff Range", number_edit(IDC_BACKOFF_RANGE));
    mac->addWidget(check_box(IDC_ENABLE_HOPPING, "Enable Hopping"), 3, 2, 1, 2);
    mac->addWidget(check_box(IDC_DEBUG_HOPPING, "Debug Hopping"), 4, 2, 1, 2);
    place(mac, 5, 2, "Hop Delta Freq / 100", number_edit(IDC_HOP_DELTA_FREQ));
    place(mac, 6, 2, "Hopping Code", number_edit(IDC_HOPPING_CODE));
    place(mac, 7, 2, "BS Beacon Spacing", number_edit(IDC_BEACON_SPACING));
    place(mac, 8, 2, "EP Resync Period", number_edit(IDC_EP_RESYNC_PERIOD));
    place(mac, 9, 0, "Beacon Length Offset (EP Sync Skew)", number_edit(IDC_BEACON_OFFSET));
    return group;
}

QLayout *CConfigDlg::build_bottom_row()
{
    status_ = new QLabel(QStringLiteral("Status"));
    file_label_ = new QLabel(QStringLiteral("No File Loaded"));
    // A long message or path wraps within the dialog instead of widening it
    // until OK and Cancel leave the screen.
    for (QLabel *l : {status_, file_label_}) {
        l->setWordWrap(true);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    add(IDC_STATUS, status_);
    add(IDC_FILE_LABEL, file_label_);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    // Enter presses OK from the fields, as the dialog's other buttons made here turn auto-default
    // off.
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    add(IDOK, ok);
    add(IDCANCEL, cancel);
    connect(ok, &QPushButton::clicked, this, &CConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CConfigDlg::reject);

    auto *row = new QHBoxLayout;
    // Equal stretch splits the width left by the buttons evenly between the two labels, whose own
    // width hints are ignored.
    row->addWidget(status_, 1);
    row->addWidget(file_label_, 1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

}  // namespace airbench::gui
