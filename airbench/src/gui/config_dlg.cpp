#include "config_dlg.h"

#include "progress_view.h"

#include <airbench/config_calc.h>
#include <airbench/config_file.h>
#include <airbench/config_import.h>
#include <airbench/event_log.h>
#include <airbench/requests.h>

#include <platform/message_box.h>
#include <platform/profile.h>
#include <platform/qt/file_dialog.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace airbench::gui {

namespace {

constexpr const char *kTitle = "TRX5590 and Protocol Configuration";
constexpr const char *kBoxTitle = "Airbench";
constexpr const char *kConfigFilters = "Settings files (*.ini)|*.ini|All Files (*.*)|*.*||";
constexpr const char *kIniExtension = "ini";

constexpr const char *kRxLabels[9] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R9", "R11"};
constexpr const char *kTxLabels[2] = {"R0", "R2"};

QString qs(const std::string &s) { return QString::fromStdString(s); }

// A decimal integer with optional blanks around it and an optional sign,
// nothing else. Magnitudes beyond any field's kind read as out of range.
std::optional<int64_t> parse_integer(const std::string &text)
{
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == end)
        return std::nullopt;
    int64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        if (v > (int64_t(1) << 40))
            return std::nullopt;  // no kind holds it
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

std::string line_text(const QLineEdit *e) { return e->text().toStdString(); }

using FileKind = platform::qt::FileDialogRequest::Kind;

// Kinds of file whose dialogs each open where the last one chose its file.
constexpr const char *kConfigFileKind = "config";
constexpr const char *kSettingsFileKind = "settings";

// The file dialog of the configuration and register settings files.
std::optional<std::string> choose_ini_file(QWidget *owner, FileKind kind, const char *file_kind,
                                           const std::string &initial_name)
{
    platform::qt::FileDialogRequest request;
    request.kind = kind;
    request.owner = owner;
    request.file_kind = file_kind;
    request.initial_name = initial_name;
    request.default_extension = kIniExtension;
    request.filters = platform::qt::parse_filter_string(kConfigFilters);
    return platform::qt::run_file_dialog(request);
}

}  // namespace

// --- FocusLossEdit ---

void FocusLossEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    run_handler();
}

// --- Fields ---

// A number field: the kind its text must fit, its range, and what it holds.
struct CConfigDlg::NumberField {
    enum Kind { Bits8, Bits16, Bits32 };
    int id;
    const char *label;
    Kind kind;
    int64_t lo, hi;  // the range; for the addresses hi is Max Address as taken
    bool to_max_address;
    std::function<int64_t(const CConfigDlg &)> get;
    std::function<void(CConfigDlg &, int64_t)> put;  // cuts to the field's width

    int64_t kind_lo() const
    {
        return kind == Bits8    ? 0
               : kind == Bits16 ? std::numeric_limits<int16_t>::min()
                                : std::numeric_limits<int32_t>::min();
    }
    int64_t kind_hi() const
    {
        return kind == Bits8    ? 255
               : kind == Bits16 ? std::numeric_limits<int16_t>::max()
                                : std::numeric_limits<int32_t>::max();
    }
};

// The range OK accepts for a field, from the one table the load checks too.
int64_t range_lo(const char *key) { return config_dialog_range(key, PROTOCOL_CONFIG_T{})->lo; }
int64_t range_hi(const char *key) { return config_dialog_range(key, PROTOCOL_CONFIG_T{})->hi; }

#define TRX_FIELD(id, label, kind, member)                                                         \
    NumberField                                                                                    \
    {                                                                                              \
        id, label, NumberField::kind, range_lo(#member), range_hi(#member), false,                 \
            [](const CConfigDlg &d) { return int64_t(d.state_.config.member); },                   \
            [](CConfigDlg &d, int64_t v) {                                                         \
                d.state_.config.member = static_cast<decltype(d.state_.config.member)>(v);         \
            }                                                                                      \
    }

#define TRX_ADDRESS(id, label, member)                                                             \
    NumberField                                                                                    \
    {                                                                                              \
        id, label, NumberField::Bits8, 0, 0, true,                                                 \
            [](const CConfigDlg &d) { return int64_t(d.state_.config.member); },                   \
            [](CConfigDlg &d, int64_t v) { d.state_.config.member = static_cast<uint8_t>(v); }     \
    }

const std::vector<CConfigDlg::NumberField> &CConfigDlg::number_fields()
{
    static const std::vector<NumberField> fields = {
        TRX_FIELD(IDC_XTAL_FREQ, "Xtal Freq", Bits32, trx5590_xtal),
        TRX_FIELD(IDC_R_DIVIDER, "R Divider", Bits32, trx5590_rdiv),
        TRX_FIELD(IDC_BAUD_RATE, "Baud rate", Bits32, baud_rate),
        TRX_FIELD(IDC_PREAMBLE_BYTE, "Preamble Byte", Bits8, preamble_byte),
        TRX_FIELD(IDC_PREAMBLE_LENGTH, "Preamble Length", Bits8, preamble_length),
        TRX_FIELD(IDC_TURNAROUND, "TxRx Turnround Time", Bits8, trx_turnaround),
        TRX_FIELD(IDC_CCA_NUM_MEAS, "CCA Num Measurements", Bits8, cca_num_meas),
        TRX_FIELD(IDC_CCA_MEAS_TIME, "CCA Measurement Time", Bits8, cca_meas_spacing),
        TRX_FIELD(IDC_MAX_ADDRESS, "Max Address", Bits8, max_address_value),
        TRX_ADDRESS(IDC_UNIT_ADDRESS, "Unit Address", unit_short_address),
        TRX_ADDRESS(IDC_ASSOC_BS_ADDRESS, "Assoc BS Address", associated_bs_short_address),
        TRX_FIELD(IDC_MAX_PAYLOAD, "Max Payload", Bits8, max_payload),
        TRX_FIELD(IDC_NUM_BS_TX_BUFFERS, "Num BS Tx Buffers", Bits8, num_bs_tx_buffers),
        TRX_FIELD(IDC_MAX_RETRIES, "Max Retries", Bits8, max_retries),
        TRX_FIELD(IDC_MAX_CCA_ATTEMPTS, "Max CCA Attempts", Bits8, max_cca_attempts),
        TRX_FIELD(IDC_BACKOFF_MIN, "CCA Backoff Min", Bits16, backoff_period_min),
        TRX_FIELD(IDC_BACKOFF_RANGE, "CCA Backoff Range", Bits8, backoff_period_range),
        TRX_FIELD(IDC_BASE_RF_FREQ, "Base RF Freq / 100", Bits32, rfcn0_freq),
        TRX_FIELD(IDC_HOP_DELTA_FREQ, "Hop Delta Freq / 100", Bits16, rfcn_spacing),
        TRX_FIELD(IDC_HOPPING_CODE, "Hopping Code", Bits8, hopping_code),
        TRX_FIELD(IDC_BEACON_SPACING, "BS Beacon Spacing", Bits8, beacon_spacing),
        TRX_FIELD(IDC_EP_RESYNC_PERIOD, "EP Resync Period", Bits16, ep_resync_period),
        TRX_FIELD(IDC_BEACON_OFFSET, "Beacon Length Offset (EP Sync Skew)", Bits16,
                  beacon_length_correction),
    };
    return fields;
}

#undef TRX_FIELD
#undef TRX_ADDRESS

const CConfigDlg::NumberField &CConfigDlg::rssi_field()
{
    static const NumberField f{IDC_RSSI_THRESHOLD,
                               "RSSI Threshold",
                               NumberField::Bits32,
                               range_lo("rssi_threshold"),
                               range_hi("rssi_threshold"),
                               false,
                               [](const CConfigDlg &d) { return int64_t(d.rssi_field_); },
                               [](CConfigDlg &d, int64_t v) { d.rssi_field_ = int32_t(v); }};
    return f;
}

const CConfigDlg::NumberField &CConfigDlg::pa_field()
{
    static const NumberField f{IDC_PA_LEVEL,
                               "PA Level",
                               NumberField::Bits32,
                               0,
                               63,
                               false,
                               [](const CConfigDlg &d) { return int64_t(d.pa_field_); },
                               [](CConfigDlg &d, int64_t v) { d.pa_field_ = int32_t(v); }};
    return f;
}

// The check boxes in the order they are taken.
const std::vector<std::pair<int, int32_t PROTOCOL_CONFIG_T::*>> &CConfigDlg::check_boxes()
{
    static const std::vector<std::pair<int, int32_t PROTOCOL_CONFIG_T::*>> boxes = {
        {IDC_USE_TX_CLK, &PROTOCOL_CONFIG_T::use_5590_tx_clk},
        {IDC_CCA_AFTER_MAX_RETRIES, &PROTOCOL_CONFIG_T::cca_after_max_retries},
        {IDC_DEBUG_HOPPING, &PROTOCOL_CONFIG_T::debug_hopping},
        {IDC_UNIT_IS_BS, &PROTOCOL_CONFIG_T::is_basestation},
        {IDC_USE_CSMA, &PROTOCOL_CONFIG_T::use_csma},
        {IDC_ENABLE_HOPPING, &PROTOCOL_CONFIG_T::enab_hopping},
    };
    return boxes;
}

// --- Dialog ---

CConfigDlg::CConfigDlg(const ConfigState &state, RequestPoster post, QWidget *parent)
    : QDialog(parent), state_(state), post_(std::move(post)), import_path_(kDefaultImportPath)
{
    setWindowTitle(QString::fromLatin1(kTitle));
    build_controls();
    show_record();
}

CConfigDlg::~CConfigDlg() = default;

void CConfigDlg::add(int id, QWidget *w)
{
    controls_[id] = w;
    w->setProperty("controlId", id);
}

QWidget *CConfigDlg::control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QString CConfigDlg::status_text() const { return status_->text(); }
QString CConfigDlg::file_label_text() const { return file_label_->text(); }

FocusLossEdit *CConfigDlg::number_edit(int id)
{
    auto *e = new FocusLossEdit;
    // Wide enough for the longest number a 32-bit field shows.
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648")) + 16);
    add(id, e);
    return e;
}

void CConfigDlg::build_controls()
{
    auto button = [this](int id, const char *text, void (CConfigDlg::*slot)()) {
        auto *b = new QPushButton(QString::fromLatin1(text));
        b->setAutoDefault(false);
        add(id, b);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    // A label and its field in the next two columns of row.
    auto place = [](QGridLayout *grid, int row, int column, const char *label, QWidget *w) {
        grid->addWidget(new QLabel(QString::fromLatin1(label)), row, column);
        grid->addWidget(w, row, column + 1);
    };
    auto check_box = [this](int id, const char *text) {
        auto *c = new QCheckBox(QString::fromLatin1(text));
        add(id, c);
        return c;
    };
    // A register field: its text must read as a hexadecimal word, which it
    // stores in *word when it loses the focus.
    auto register_edit = [this](int id, uint32_t *word) {
        auto *e = new FocusLossEdit;
        add(id, e);
        e->set_handler([this, e, word] {
            return on_focus_lost([=, this] { return on_register_focus_lost(e, word); });
        });
        return e;
    };

    // Configuration name and files
    auto *name_group = new QGroupBox(QStringLiteral("Configuration Name"));
    name_ = new QLineEdit;
    add(IDC_CONFIG_NAME, name_);
    auto *name_row = new QHBoxLayout(name_group);
    name_row->addWidget(name_, 1);
    name_row->addWidget(button(IDC_LOAD_CONFIG, "Load Config File", &CConfigDlg::on_load));
    name_row->addWidget(button(IDC_SAVE_CONFIG, "Save Config File", &CConfigDlg::on_save));
    name_row->addWidget(button(IDC_WRITE_EEPROM, "Write to EEPROM", &CConfigDlg::on_write_eeprom));

    // Registers
    auto *rx_group = new QGroupBox(QStringLiteral("Rx Register Settings"));
    auto *rx_grid = new QGridLayout(rx_group);
    for (int i = 0; i < 9; ++i) {
        auto *e = register_edit(IDC_RX_REG_FIRST + i, &state_.config.rx_regs[i]);
        rx_edits_[size_t(i)] = e;
        place(rx_grid, i % 5, 2 * (i / 5), kRxLabels[i], e);
    }
    rx_grid->addWidget(button(IDC_IMPORT_RX, "Import Rx Registers", &CConfigDlg::on_import), 4, 2,
                       1, 2);

    auto *tx_group = new QGroupBox(QStringLiteral("Tx Register Settings"));
    auto *tx_grid = new QGridLayout(tx_group);
    const int tx_ids[2] = {IDC_TX_REG_R0, IDC_TX_REG_R2};
    for (int i = 0; i < 2; ++i) {
        auto *e = register_edit(tx_ids[i], &state_.config.tx_regs[i]);
        tx_edits_[size_t(i)] = e;
        place(tx_grid, i, 0, kTxLabels[i], e);
    }
    tx_grid->setRowStretch(2, 1);

    // PHY
    auto *phy_group =
        new QGroupBox(QStringLiteral("PHY Configuration (Must match 5590 Register Settings)"));
    auto *phy = new QGridLayout(phy_group);
    sync_edit_ = number_edit(IDC_SYNC_WORD);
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

    // MAC
    auto *mac_group = new QGroupBox(QStringLiteral("MAC"));
    auto *mac = new QGridLayout(mac_group);
    place(mac, 0, 0, "Unit Address", number_edit(IDC_UNIT_ADDRESS));
    place(mac, 1, 0, "Assoc BS Address", number_edit(IDC_ASSOC_BS_ADDRESS));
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

    // Status, file label, OK and Cancel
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
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    add(IDOK, ok);
    add(IDCANCEL, cancel);
    connect(ok, &QPushButton::clicked, this, &CConfigDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CConfigDlg::reject);

    auto *regs = new QHBoxLayout;
    regs->addWidget(rx_group, 3);
    regs->addWidget(tx_group, 1);
    auto *params = new QHBoxLayout;
    params->addWidget(phy_group);
    params->addWidget(mac_group);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(file_label_, 1);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(name_group);
    layout->addLayout(regs);
    layout->addLayout(params);
    // "Write to EEPROM" leaves the dialog open: the words written so far show
    // here as in the main window.
    auto *programming = new ProgramProgressView;
    programming->setObjectName(QStringLiteral("programming"));
    layout->addWidget(programming);
    layout->addLayout(bottom);
}

// --- Taking and showing the fields ---

void CConfigDlg::show_record()
{
    const PROTOCOL_CONFIG_T &c = state_.config;
    for (size_t i = 0; i < 9; ++i)
        rx_texts_[i] = platform::format_value("0x%08X", unsigned(c.rx_regs[i]));
    for (size_t i = 0; i < 2; ++i)
        tx_texts_[i] = platform::format_value("0x%08X", unsigned(c.tx_regs[i]));
    sync_text_ = platform::format_value("0x%06X", unsigned(c.sync_word));
    rssi_field_ = c.rssi_threshold;
    pa_field_ = pa_level_of(c);
    show_fields();
}

void CConfigDlg::show_fields()
{
    name_->setText(qs(state_.name));
    for (size_t i = 0; i < 9; ++i)
        rx_edits_[i]->setText(qs(rx_texts_[i]));
    for (size_t i = 0; i < 2; ++i)
        tx_edits_[i]->setText(qs(tx_texts_[i]));
    sync_edit_->setText(qs(sync_text_));
    for (const NumberField *f : {&rssi_field(), &pa_field()})
        static_cast<QLineEdit *>(control(f->id))->setText(QString::number(f->get(*this)));
    for (const auto &[id, flag] : check_boxes())
        static_cast<QCheckBox *>(control(id))->setChecked(state_.config.*flag != 0);
    for (const NumberField &f : number_fields())
        static_cast<QLineEdit *>(control(f.id))->setText(QString::number(f.get(*this)));
}

bool CConfigDlg::take_fields()
{
    state_.name = line_text(name_);
    sync_text_ = line_text(sync_edit_);
    for (size_t i = 0; i < 9; ++i)
        rx_texts_[i] = line_text(rx_edits_[i]);
    if (!take_number(rssi_field()))
        return false;
    for (size_t i = 0; i < 2; ++i)
        tx_texts_[i] = line_text(tx_edits_[i]);
    if (!take_number(pa_field()))
        return false;
    for (const auto &[id, flag] : check_boxes())
        state_.config.*flag = static_cast<QCheckBox *>(control(id))->isChecked() ? 1 : 0;
    for (const NumberField &f : number_fields())
        if (!take_number(f))
            return false;
    return true;
}

bool CConfigDlg::take_number(const NumberField &f)
{
    auto *field = static_cast<QLineEdit *>(control(f.id));
    int64_t lo = f.lo, hi = f.hi;
    if (f.to_max_address) {
        lo = 0;
        hi = state_.config.max_address_value;
    }
    const std::optional<int64_t> v = parse_integer(line_text(field));
    if (!v || *v < f.kind_lo() || *v > f.kind_hi()) {
        fail_field(field, f.label, lo, hi);
        return false;
    }
    f.put(*this, *v);
    if (*v < lo || *v > hi) {
        fail_field(field, f.label, lo, hi);
        return false;
    }
    return true;
}

void CConfigDlg::fail_field(QLineEdit *field, const char *label, int64_t lo, int64_t hi)
{
    // The field is named: the focus alone does not say which one is meant
    // once the box hides it.
    const std::string text = "Please enter " + integer_range_text({lo, hi}) + " for " + label + ".";
    platform::show_message_box(static_cast<QWidget *>(this), text, kBoxTitle,
                               platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                               platform::MessageAnswer::Ok);
    // Moving the focus from inside another widget's focus change confuses
    // the widget that is receiving it; do it once that change is complete.
    if (in_focus_handler_)
        QTimer::singleShot(0, field, [this, field] { focus_field(field); });
    else
        focus_field(field);
}

void CConfigDlg::set_status(const std::string &text)
{
    status_->setText(qs(text));
    status_->setToolTip(qs(text));  // the whole text, should the label clip it
}

void CConfigDlg::show_error(const std::string &text)
{
    platform::show_message_box(static_cast<QWidget *>(this), text, "Error",
                               platform::MessageIcon::Error, platform::MessageButtons::Ok,
                               platform::MessageAnswer::Ok);
}

// --- Focus loss ---

bool CConfigDlg::on_focus_lost(const std::function<bool()> &handler)
{
    // A handler's message box or focus change must not start another one.
    if (in_focus_handler_ || closing_ || !isVisible())
        return true;
    in_focus_handler_ = true;
    const bool accepted = handler();
    in_focus_handler_ = false;
    return accepted;
}

bool CConfigDlg::on_register_focus_lost(QLineEdit *field, uint32_t *word)
{
    uint32_t v = 0;
    if (!platform::scan_hex_prefixed(line_text(field), &v)) {
        show_error("Registers must be 32bit hex values");
        return false;
    }
    *word = v;
    return true;
}

bool CConfigDlg::on_sync_word_focus_lost()
{
    last_take_ = take_fields();
    uint32_t v = 0;
    if (!platform::scan_hex_prefixed_6(line_text(sync_edit_), &v)) {
        show_error("Sync word must be 24bit hex value");
        return false;
    }
    sync_text_ = platform::format_value("0x%06X", unsigned(v));
    show_fields();
    state_.config.sync_word = v & 0xFFFFFFu;
    return true;
}

bool CConfigDlg::on_rssi_focus_lost()
{
    last_take_ = take_fields();
    state_.config.rssi_threshold = static_cast<int16_t>(rssi_field_);
    return true;
}

// --- Buttons ---

void CConfigDlg::accept()
{
    // Return on the default button presses it without moving the focus, so
    // the field being typed in would miss its focus loss: run it first, and
    // keep the dialog open when the field refused its text.
    last_take_.reset();
    if (auto *typing = qobject_cast<FocusLossEdit *>(focusWidget());
        typing && !typing->run_handler())
        return;
    // The sync word and RSSI fields take the fields themselves; taking them
    // again would only repeat a failure's message.
    const bool taken = last_take_ ? *last_take_ : take_fields();
    last_take_.reset();
    if (!taken || !fields_match_record())
        return;
    QDialog::accept();
}

void CConfigDlg::focus_field(QLineEdit *field)
{
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

bool CConfigDlg::fields_match_record()
{
    // What the text fields show must be what OK stores. A register or sync
    // word text refused when its field was left (the word kept its old
    // value) is refused again here; one that reads is stored, as leaving the
    // field would have done.
    for (size_t i = 0; i < 11; ++i) {
        FocusLossEdit *e = i < 9 ? rx_edits_[i] : tx_edits_[i - 9];
        uint32_t *word = i < 9 ? &state_.config.rx_regs[i] : &state_.config.tx_regs[i - 9];
        if (!on_register_focus_lost(e, word)) {
            focus_field(e);
            return false;
        }
    }
    uint32_t sync = 0;
    if (!platform::scan_hex_prefixed_6(line_text(sync_edit_), &sync)) {
        show_error("Sync word must be 24bit hex value");
        focus_field(sync_edit_);
        return false;
    }
    state_.config.sync_word = sync & 0xFFFFFFu;
    state_.config.rssi_threshold = static_cast<int16_t>(rssi_field_);
    // The PA level reaches the register only through "Calc PA Reg"; a level
    // typed and not calculated would be dropped without a word.
    const int32_t held = pa_level_of(state_.config);
    if (pa_field_ != held) {
        platform::show_message_box(
            static_cast<QWidget *>(this),
            platform::format_value("PA Level %d is not in the Tx R2 register, which holds PA "
                                   "level %d: press Calc PA Reg to put it there, or set PA Level "
                                   "back to %d.",
                                   int(pa_field_), int(held), int(held)),
            kBoxTitle, platform::MessageIcon::Warning, platform::MessageButtons::Ok,
            platform::MessageAnswer::Ok);
        focus_field(static_cast<QLineEdit *>(control(IDC_PA_LEVEL)));
        return false;
    }
    return true;
}

void CConfigDlg::done(int result)
{
    closing_ = true;  // the focus leaving a field now is no edit
    QDialog::done(result);
}

void CConfigDlg::on_load()
{
    const std::optional<std::string> path =
        choose_ini_file(this, FileKind::Open, kConfigFileKind, state_.path);
    if (!path) {
        set_status("Load config file cancelled");
        return;
    }
    state_.path = *path;
    // Loaded into a copy: a file with a malformed value changes nothing, so
    // that the fields never hide values OK would store.
    PROTOCOL_CONFIG_T config = state_.config;
    std::string name = state_.name;
    ConfigKey first;
    std::vector<ConfigKey> missing;
    const int result = load_config_file(state_.path, config, name, &first, &missing);
    if (result == kConfigFileUnreadable) {
        show_error("Couldn't read config file " + state_.path + ": " +
                   platform::profile_error_text(errno));
        return;
    }
    if (result != 0) {
        std::string why = "Config not loaded from " + state_.path + ": malformed value for " +
                          first.name + " in [" + first.section + "]";
        if (!first.problem.empty())
            why += ": " + first.problem;
        if (result > 1)
            why += platform::format_value(" (%d malformed values)", result);
        set_status(why);
        return;
    }
    // A value OK would refuse is not loaded either: the fields would show it
    // and the only way out would be to find and mend it by hand.
    if (const std::optional<ConfigKey> refused = first_refused_by_dialog(config, missing)) {
        set_status("Config not loaded from " + state_.path + ": " + refused->name + " in [" +
                   refused->section + "]: " + refused->problem);
        return;
    }
    state_.config = config;
    state_.name = std::move(name);
    show_record();
    file_label_->setText(qs(state_.path));
    file_label_->setToolTip(qs(state_.path));
    std::string loaded = "Config loaded from " + state_.path;
    if (!missing.empty()) {
        loaded +=
            missing.size() == 1
                ? " (1 key missing: kept its value)"
                : platform::format_value(" (%zu keys missing: kept their values)", missing.size());
    }
    set_status(loaded);
    if (!missing.empty()) {
        std::string names = "Missing from the file, kept as they were:";
        for (const ConfigKey &k : missing)
            names += " " + k.name + " [" + k.section + "]";
        status_->setToolTip(qs(names));
    }
}

void CConfigDlg::on_save()
{
    take_fields();
    const std::optional<std::string> path =
        choose_ini_file(this, FileKind::Save, kConfigFileKind, state_.path);
    if (!path) {
        set_status("Save config file cancelled");
        return;
    }
    state_.path = *path;
    if (!save_config_file(state_.path, state_.config, state_.name)) {
        const std::string why = platform::profile_error_text(errno);
        show_error("Couldn't write config file " + state_.path + ": " + why);
        set_status("Config not saved");
        return;
    }
    set_status("Config saved to " + state_.path);
}

void CConfigDlg::on_import()
{
    const std::optional<std::string> path =
        choose_ini_file(this, FileKind::Open, kSettingsFileKind, import_path_);
    if (!path) {
        set_status("Import registers cancelled");
        return;
    }
    import_path_ = *path;
    switch (import_rx_registers(import_path_, state_.config)) {
    case ImportResult::Done:
        show_record();
        set_status("Registers imported from " + import_path_);
        break;
    case ImportResult::BadValue: break;  // nothing changed, nothing said
    case ImportResult::Unreadable:
        show_error("Couldn't read settings file " + import_path_ + ": " +
                   platform::profile_error_text(errno));
        break;
    }
}

void CConfigDlg::on_write_eeprom()
{
    take_fields();
    if (platform::show_message_box(static_cast<QWidget *>(this),
                                   "This will destroy all existing EEprom values.\n"
                                   "        Do you wish to proceed ?",
                                   kBoxTitle, platform::MessageIcon::Warning,
                                   platform::MessageButtons::OkCancel,
                                   platform::MessageAnswer::Ok) != platform::MessageAnswer::Ok)
        return;
    if (platform::show_message_box(static_cast<QWidget *>(this),
                                   "Erase whole EEprom before downloading?", kBoxTitle,
                                   platform::MessageIcon::Question, platform::MessageButtons::YesNo,
                                   platform::MessageAnswer::Yes) == platform::MessageAnswer::Yes) {
        // Programming without the erase the user asked for would leave the
        // old words beside the image.
        if (!post_(REQUEST_MSG, REQ_ERASE_EE_ALL, nullptr))
            return;
    }
    auto *copy = new (std::nothrow) PROTOCOL_CONFIG_T(state_.config);
    if (!copy) {
        show_error("Couldn't allocate memory for parameter structures");
        return;
    }
    if (!post_(REQUEST_MSG, REQ_PROGRAM_CONFIG, copy))
        delete copy;
}

void CConfigDlg::on_calc_synth()
{
    take_fields();
    switch (calc_synth_regs(state_.config)) {
    case SynthCalcResult::Done: show_record(); break;
    case SynthCalcResult::ZeroDivisor:
        set_status("Synth registers not calculated: Xtal Freq and R Divider must not be 0");
        break;
    case SynthCalcResult::FrequencyOutOfRange:
        set_status(platform::format_value(
            "Synth registers not calculated: the divide ratio does not fit its 8-bit integer "
            "part (Base RF Freq / 100 must lie between %u and %u, in units of 100 Hz)",
            unsigned(kRfFreqMin), unsigned(kRfFreqMax)));
        break;
    case SynthCalcResult::RDividerTooHigh:
        set_status("Synth registers not calculated: the divide ratio does not fit its 8-bit "
                   "integer part (lower the R Divider)");
        break;
    case SynthCalcResult::XtalTooLow:
        set_status("Synth registers not calculated: the divide ratio does not fit its 8-bit "
                   "integer part (Xtal Freq is too low for this channel; it is in units of "
                   "100 Hz)");
        break;
    }
}

void CConfigDlg::on_calc_pa()
{
    take_fields();
    pa_field_ = calc_pa_reg(state_.config, pa_field_);
    show_record();
}

void CConfigDlg::on_calc_sync()
{
    take_fields();
    calc_rx_sync_word_reg(state_.config);
    show_record();
}

bool edit_protocol_configuration(QWidget *owner, ConfigState &state,
                                 const CConfigDlg::RequestPoster &post)
{
    CConfigDlg dlg(state, post, owner);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    state = dlg.state();
    return true;
}

}  // namespace airbench::gui
