// Construction of the main window's widgets, one builder per group: the
// EEPROM editor with the window's buttons beside it, the transmit panel, the
// log file row, the event log and the status row under it.

#include "checked_line_edit.h"
#include "config_dlg.h"
#include "info_box.h"
#include "main_dlg.h"
#include "progress_view.h"

#include <airbench/event_log.h>
#include <airbench/text_codec.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace airbench::gui {

namespace {

// The time stamp checkbox's state, kept across runs in the program's
// settings (QSettings: ~/.config/TRX5590/Airbench.conf).
const QString kTimeStampsKey = QStringLiteral("EventLog/TimeStamps");

// A button of the window. None presses itself on Return in a field.
QPushButton *window_button(const QString &text)
{
    auto *b = new QPushButton(text);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

void CMainDlg::build_controls()
{
    auto *top = new QHBoxLayout;
    top->addWidget(build_eeprom_group(), 1);
    top->addLayout(build_window_buttons());
    QWidget *transmit = build_transmit_group();
    log_box_ = new CInfoBox(event_log());
    add(IDC_EVENT_LOG, log_box_);
    QLayout *log_row = build_log_row();
    QLayout *status_row = build_status_row();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(transmit);
    layout->addLayout(log_row);
    layout->addWidget(new QLabel(QStringLiteral("Received Data / Event Log")));
    layout->addWidget(log_box_, 1);
    layout->addLayout(status_row);
    resize(900, 720);
}

QWidget *CMainDlg::build_eeprom_group()
{
    auto *group = new QGroupBox(QStringLiteral("EEPROM Editor"));
    byte_address_ = new CheckedLineEdit(QStringLiteral("0x0000"));
    data_word_ = new CheckedLineEdit(QStringLiteral("0x00000000"));
    byte_address_->set_check([this](CheckedLineEdit &f) { return check_byte_address(f); });
    data_word_->set_check([this](CheckedLineEdit &f) { return check_data_word(f); });
    auto *read_word = window_button(QStringLiteral("Read Word"));
    auto *write_word = window_button(QStringLiteral("Write Word"));
    auto *erase_word = window_button(QStringLiteral("Erase Word"));
    auto *erase_all = window_button(QStringLiteral("Erase All"));
    add(IDC_BYTE_ADDRESS, byte_address_);
    add(IDC_DATA_WORD, data_word_);
    add(IDC_READ_WORD, read_word);
    add(IDC_WRITE_WORD, write_word);
    add(IDC_ERASE_WORD, erase_word);
    add(IDC_ERASE_ALL, erase_all);
    auto *ee = new QGridLayout(group);
    ee->addWidget(new QLabel(QStringLiteral("Byte Address")), 0, 0);
    ee->addWidget(byte_address_, 0, 1);
    ee->addWidget(new QLabel(QStringLiteral("Data Word")), 0, 2);
    ee->addWidget(data_word_, 0, 3);
    ee->addWidget(read_word, 1, 0);
    ee->addWidget(write_word, 1, 1);
    ee->addWidget(erase_word, 1, 2);
    ee->addWidget(erase_all, 1, 3);
    ee->setColumnStretch(4, 1);
    connect(read_word, &QPushButton::clicked, this,
            [this] { post_address_request(REQ_READ_EE_WORD); });
    connect(write_word, &QPushButton::clicked, this, &CMainDlg::on_write_word);
    connect(erase_word, &QPushButton::clicked, this, &CMainDlg::on_erase_word);
    connect(erase_all, &QPushButton::clicked, this, &CMainDlg::on_erase_all);
    return group;
}

QLayout *CMainDlg::build_window_buttons()
{
    // The configuration dialog edits a copy; the window's configuration
    // changes only when the user confirms it.
    auto *edit_config = window_button(QStringLiteral("Edit Protocol Configuration..."));
    connect(edit_config, &QPushButton::clicked, this, [this] {
        edit_protocol_configuration(this, config_, [this](uint32_t m, uint32_t r, void *record) {
            return post_request(m, r, record);
        });
    });
    auto *about = window_button(QString::fromLatin1(kAboutMenuText));
    auto *close = window_button(QStringLiteral("Close"));
    add(IDC_EDIT_CONFIG, edit_config);
    add(IDC_CLOSE, close);
    connect(about, &QPushButton::clicked, this, &CMainDlg::show_about);
    connect(close, &QPushButton::clicked, this, &CMainDlg::reject);
    auto *link_test = window_button(QStringLiteral("Link Test..."));
    add(IDC_LINK_TEST, link_test);
    connect(link_test, &QPushButton::clicked, this, &CMainDlg::on_link_test);

    auto *side = new QVBoxLayout;
    side->addWidget(edit_config);
    side->addWidget(link_test);
    side->addWidget(about);
    side->addStretch(1);
    side->addWidget(close);
    return side;
}

QWidget *CMainDlg::build_transmit_group()
{
    auto *group = new QGroupBox(QStringLiteral("Transmit Data"));
    dest_ = new CheckedLineEdit(QStringLiteral("0x06"));
    dest_->set_check([this](CheckedLineEdit &f) { return check_destination(f); });
    tx_data_ = new QLineEdit;
    byte_count_ = new QLabel(QStringLiteral("(0 bytes)"));
    byte_count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    acknowledged_ = new QCheckBox(QStringLiteral("Acknowledged"));
    hex_ = new QRadioButton(QStringLiteral("Hex"));
    ascii_ = new QRadioButton(QStringLiteral("Ascii"));
    hex_->setChecked(true);
    auto *modes = new QButtonGroup(this);
    modes->addButton(hex_, DATA_MODE_HEX);
    modes->addButton(ascii_, DATA_MODE_ASCII);
    auto *transmit = window_button(QStringLiteral("Transmit"));
    auto *purge = window_button(QStringLiteral("Purge Packet"));
    auto *duty = window_button(QStringLiteral("Read Tx Duty Cycle"));
    add(IDC_DEST_ADDRESS, dest_);
    add(IDC_TX_DATA, tx_data_);
    add(IDC_BYTE_COUNT, byte_count_);
    add(IDC_ACKNOWLEDGED, acknowledged_);
    add(IDC_HEX, hex_);
    add(IDC_ASCII, ascii_);
    add(IDC_TRANSMIT, transmit);
    add(IDC_PURGE_PACKET, purge);
    add(IDC_READ_DUTY_CYCLE, duty);
    connect(tx_data_, &QLineEdit::textChanged, this, &CMainDlg::update_byte_count);
    // clicked, not toggled: a click on the mode in force rewrites the text too.
    connect(hex_, &QRadioButton::clicked, this, [this] { switch_data_mode(DATA_MODE_HEX); });
    connect(ascii_, &QRadioButton::clicked, this, [this] { switch_data_mode(DATA_MODE_ASCII); });
    connect(transmit, &QPushButton::clicked, this, &CMainDlg::on_transmit);
    connect(purge, &QPushButton::clicked, this, &CMainDlg::on_purge_packet);
    connect(duty, &QPushButton::clicked, this, &CMainDlg::on_read_duty_cycle);
    auto *tx = new QGridLayout(group);
    tx->addWidget(new QLabel(QStringLiteral("Destination address")), 0, 0);
    tx->addWidget(dest_, 0, 1);
    tx->addWidget(byte_count_, 0, 4, 1, 2);
    tx->addWidget(new QLabel(QStringLiteral("Data")), 1, 0);
    tx->addWidget(tx_data_, 1, 1, 1, 5);
    tx->addWidget(acknowledged_, 2, 1);
    tx->addWidget(hex_, 2, 2);
    tx->addWidget(ascii_, 2, 3);
    tx->addWidget(transmit, 3, 1);
    tx->addWidget(purge, 3, 2, 1, 2);
    tx->addWidget(duty, 3, 4);
    tx->addWidget(
        new QLabel(QStringLiteral(
            "(non-printable characters can be entered as C-style literals, e.g. \"\\xFF\")")),
        4, 0, 1, 6);
    tx->setColumnStretch(5, 1);
    return group;
}

QLayout *CMainDlg::build_log_row()
{
    log_button_ = window_button(QStringLiteral("Log to file..."));
    log_label_ = new QLabel(QStringLiteral("No log file"));
    add(IDC_LOG_TO_FILE, log_button_);
    add(IDC_LOG_FILE_LABEL, log_label_);
    connect(log_button_, &QPushButton::clicked, this, &CMainDlg::on_log_to_file);
    auto *clear_log = window_button(QStringLiteral("Clear"));
    clear_log->setToolTip(QStringLiteral("Empties the event log (the log file keeps its lines)"));
    add(IDC_CLEAR_LOG, clear_log);
    connect(clear_log, &QPushButton::clicked, log_box_, &CInfoBox::clear_log);
    // Off unless the user turned it on before: the lines stay as specified.
    auto *time_stamps = new QCheckBox(QStringLiteral("Time stamps"));
    time_stamps->setToolTip(
        QStringLiteral("Starts each new line of the event log and the log file with its time "
                       "(hh:mm:ss.mmm)"));
    time_stamps->setChecked(QSettings().value(kTimeStampsKey, false).toBool());
    set_log_time_stamps(time_stamps->isChecked());
    add(IDC_TIME_STAMPS, time_stamps);
    connect(time_stamps, &QCheckBox::toggled, this, [](bool on) {
        set_log_time_stamps(on);
        QSettings().setValue(kTimeStampsKey, on);
    });
    auto *row = new QHBoxLayout;
    row->addWidget(log_button_);
    row->addWidget(time_stamps);
    row->addWidget(log_label_, 1);
    row->addWidget(clear_log);
    return row;
}

QLayout *CMainDlg::build_status_row()
{
    // Why a field refused its text, and the progress of work that takes a
    // while. It wraps rather than widening the window.
    status_ = new QLabel;
    status_->setWordWrap(true);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setObjectName(QStringLiteral("status"));
    progress_ = new ProgramProgressView;
    progress_->setObjectName(QStringLiteral("programming"));
    auto *row = new QHBoxLayout;
    row->addWidget(status_, 1);
    row->addWidget(progress_);
    return row;
}

}  // namespace airbench::gui
