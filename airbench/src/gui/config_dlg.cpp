/*
 * Edits a radio and protocol configuration through a table of number fields, a list of check boxes
 * and a set of text fields. Values travel in two steps: take_fields copies the widgets into the
 * record and the held texts, and show_record rebuilds those texts from the record and writes them
 * to the widgets. Register and sync word texts become record words only in the focus-loss handlers
 * or in OK's last check. The buttons take the fields first where they work on typed values, then
 * show the changed record. Focus-loss handlers, message boxes and OK share flags that keep one
 * from setting off another.
 */
#include "config_dlg.h"

#include <airbench/config_calc.h>
#include <airbench/config_file.h>
#include <airbench/config_import.h>
#include <airbench/event_log.h>
#include <airbench/requests.h>
#include <airbench/text_codec.h>

#include <platform/file_replacement.h>
#include <platform/message_box.h>
#include <platform/qt/file_dialog.h>
#include <platform/qt/text.h>
#include <platform/value_text.h>

#include <QCheckBox>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace airbench::gui {

using platform::qt::qs;

namespace {

constexpr const char *kTitle = "TRX5590 and Protocol Configuration";
constexpr const char *kBoxTitle = "Airbench";
// Label and pattern alternate between single bars and a double bar ends the list, so this string
// holds two filters, *.ini and *.*.
constexpr const char *kConfigFilters = "Settings files (*.ini)|*.ini|All Files (*.*)|*.*||";
constexpr const char *kIniExtension = "ini";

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

// --- Fields ---

// A number field: the kind its text must fit, its range, and what it holds.
struct CConfigDlg::NumberField {
    // Bits8 is unsigned, while Bits16 and Bits32 are signed. The kind limits what can be stored at
    // all; lo and hi limit what OK accepts, and may be narrower.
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
// The lookup result is dereferenced without a test, so the key must be one the range table knows.
// The empty record passed along serves only to ask for the range.
int64_t range_hi(const char *key) { return config_dialog_range(key, PROTOCOL_CONFIG_T{})->hi; }

// The member name is used twice: as the record member to read and write, and, turned into a
// string, as the key of the range table. Renaming the member therefore needs the same name in that
// table. The cast in put follows the member's own type, so a kind wider than the member would lose
// high bits.
#define TRX_FIELD(id, label, kind, member)                                                         \
    NumberField                                                                                    \
    {                                                                                              \
        id, label, NumberField::kind, range_lo(#member), range_hi(#member), false,                 \
            [](const CConfigDlg &d) { return int64_t(d.state_.config.member); },                   \
            [](CConfigDlg &d, int64_t v) {                                                         \
                d.state_.config.member = static_cast<decltype(d.state_.config.member)>(v);         \
            }                                                                                      \
    }

// The two zeros are only fillers for lo and hi: the true flag makes take_number use 0 to the Max
// Address value instead. An address always goes through uint8_t, which matches the Bits8 kind.
#define TRX_ADDRESS(id, label, member)                                                             \
    NumberField                                                                                    \
    {                                                                                              \
        id, label, NumberField::Bits8, 0, 0, true,                                                 \
            [](const CConfigDlg &d) { return int64_t(d.state_.config.member); },                   \
            [](CConfigDlg &d, int64_t v) { d.state_.config.member = static_cast<uint8_t>(v); }     \
    }

// The order of this table matters. Max Address must stand before Unit Address and Assoc BS
// Address, because their upper limit is the Max Address just taken in the same pass. The order
// also decides which bad field is reported first, as take_fields stops at the first failure.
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

// The threshold is kept in rssi_field_ beside the record, not in it. Taking the field changes only
// that copy; on_rssi_focus_lost and fields_match_record carry it into the record.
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

// The level has no record member of its own: it is held in pa_field_, and the record knows it only
// as part of a transmit register word. Taking this field leaves that word alone until on_calc_pa
// runs.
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
    // The pointers to members are typed int32_t, so a flag of another type cannot be listed here.
    // The same list drives both showing and taking, so a box added here needs only its widget
    // besides.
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
    // The controls must exist before show_record, which writes through pointers that are null
    // until build_controls has set them.
    setWindowTitle(QString::fromLatin1(kTitle));
    build_controls();
    show_record();
}

CConfigDlg::~CConfigDlg() = default;

// Registers a widget under its id for control(). Adding a second widget with the same id replaces
// the first in the map. The map holds plain pointers, and nothing here deletes through them.
void CConfigDlg::add(int id, QWidget *w)
{
    controls_[id] = w;
    w->setProperty("controlId", id);
}

// Gives null for an unknown id. The code that takes and shows fields casts the result without a
// test, so every id in the field and check box tables must have been registered with the matching
// widget type.
QWidget *CConfigDlg::control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QString CConfigDlg::status_text() const { return status_->text(); }
QString CConfigDlg::file_label_text() const { return file_label_->text(); }

// --- Taking and showing the fields ---

void CConfigDlg::show_record()
{
    const PROTOCOL_CONFIG_T &c = state_.config;
    for (size_t i = 0; i < 9; ++i)
        rx_texts_[i] = platform::format_value("0x%08X", unsigned(c.rx_regs[i]));
    // The texts are derived afresh from the words, so a register text that was typed but refused
    // is replaced here by the value the record still holds.
    for (size_t i = 0; i < 2; ++i)
        tx_texts_[i] = platform::format_value("0x%08X", unsigned(c.tx_regs[i]));
    // Six digits suit the 24-bit sync word: a word of 0x1AB shows as 0x0001AB.
    sync_text_ = platform::format_value("0x%06X", unsigned(c.sync_word));
    rssi_field_ = c.rssi_threshold;
    // The level is read back out of the record, so after show_record the PA field and the register
    // agree.
    pa_field_ = pa_level_of(c);
    show_fields();
}

// Writes the held texts as they stand, without going back to the register words. A text that does
// not match its word stays visible, which show_record would overwrite.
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

// A failure leaves a mixed state: fields before the bad one are taken, later ones keep their
// former held values. Register and sync word texts are only copied here, not read as numbers, so a
// true result says nothing about them.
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
    // Any nonzero flag is shown as checked, but a checked box is taken as 1, so a flag of 5
    // becomes 1 once the fields are taken.
    for (const auto &[id, flag] : check_boxes())
        state_.config.*flag = static_cast<QCheckBox *>(control(id))->isChecked() ? 1 : 0;
    for (const NumberField &f : number_fields())
        if (!take_number(f))
            return false;
    return true;
}

// Checks in two stages. Text that is no integer, or does not fit the kind, stores nothing: 300 in
// a Bits8 field leaves the old value. A value that fits the kind is stored first and then held
// against the range: with Max Address 10, a Unit Address of 20 is put in the record and still
// refused.
bool CConfigDlg::take_number(const NumberField &f)
{
    auto *field = static_cast<QLineEdit *>(control(f.id));
    int64_t lo = f.lo, hi = f.hi;
    if (f.to_max_address) {
        lo = 0;
        // This is the Max Address as taken earlier in this pass, since its table entry comes
        // before the addresses.
        hi = state_.config.max_address_value;
    }
    const std::optional<int64_t> v = parse_decimal_field(line_text(field));
    if (!v || *v < f.kind_lo() || *v > f.kind_hi()) {
        // The message names the accepted range, not the limits of the kind, so the user sees the
        // same numbers whichever stage refused the value.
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
    // The box comes before the focus change because it takes the focus itself while it is open.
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
    // Set for the whole run of the handler, including any message box it opens. on_focus_lost then
    // answers true to nested focus losses without running their handlers, and fail_field reads the
    // flag to decide whether to postpone its focus change.
    in_focus_handler_ = true;
    const bool accepted = handler();
    in_focus_handler_ = false;
    return accepted;
}

// Reads into a local first, so a refused text leaves *word as it was. It serves both the focus
// loss of a register field and OK's last check.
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

// The answer concerns the sync word alone. If another field fails while the fields are taken, its
// message is shown and the failure is kept in last_take_, where accept() finds it: with a bad Max
// Payload, this returns true and OK still stops, without a second message.
bool CConfigDlg::on_sync_word_focus_lost()
{
    last_take_ = take_fields();
    uint32_t v = 0;
    if (!platform::scan_hex_prefixed_6(line_text(sync_edit_), &v)) {
        show_error("Sync word must be 24bit hex value");
        return false;
    }
    sync_text_ = platform::format_value("0x%06X", unsigned(v));
    // show_fields rather than show_record, because the record still holds the old sync word at
    // this point and show_record would write that back over the new text.
    show_fields();
    state_.config.sync_word = v & 0xFFFFFFu;
    return true;
}

// The result is true even when a field failed, because the failure was already reported and is
// kept in last_take_ for accept().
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
    // The last check runs only after a complete take, since it relies on rssi_field_ and pa_field_
    // being what the fields now show.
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
        // Indexes 0 to 8 are the receive registers, and 9 and 10 the two transmit ones: i = 10
        // picks tx_edits_[1] and tx_regs[1].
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
    // The level compared here is read after the loop above has stored the transmit words, so a
    // register text typed just before OK counts. With 40 typed and 30 in the register, OK is
    // refused until the two agree.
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

// QDialog's accept and reject both end here, so the flag is set for OK and Cancel alike. It must
// be set before the base call, which hides the dialog and so moves the focus.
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
    // Kept before the load is tried, so after a failed load the next file dialog still starts from
    // this name. The file label changes only once a load succeeds.
    state_.path = *path;
    // Loaded into a copy: a file with a malformed value changes nothing, so
    // that the fields never hide values OK would store.
    PROTOCOL_CONFIG_T config = state_.config;
    std::string name = state_.name;
    ConfigKey first;
    std::vector<ConfigKey> missing;
    // config and name start as copies of the current values, so a key the file lacks keeps its
    // value and is listed in missing.
    const int result = load_config_file(state_.path, config, name, &first, &missing);
    // Must be tested before the general nonzero case, which treats the result as the number of
    // malformed values.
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
        // Only the first bad key is named. The count is added from two upwards, so a result of 3
        // ends in "(3 malformed values)".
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
    // The record changes only here, after every refusal has returned. show_record must follow, or
    // the held texts would still describe the old registers.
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
    // Must come after set_status, which puts the status text itself in the tooltip; here the list
    // of missing keys replaces it.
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
        // errno is read before the message box opens, as calls made by the box may change it.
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
    // Held apart from the config file path, so importing registers does not change where the
    // configuration is saved.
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
    // Answering No only skips the erase; the programming below still goes ahead. The erase is
    // posted first, so that the request to program follows it.
    if (platform::show_message_box(static_cast<QWidget *>(this),
                                   "Erase whole EEprom before downloading?", kBoxTitle,
                                   platform::MessageIcon::Question, platform::MessageButtons::YesNo,
                                   platform::MessageAnswer::Yes) == platform::MessageAnswer::Yes) {
        // Programming without the erase the user asked for would leave the
        // old words beside the image.
        if (!post_(REQUEST_MSG, REQ_ERASE_EE_ALL, nullptr))
            return;
    }
    // The record goes to another thread, so it gets its own heap copy that later edits in the
    // dialog cannot touch. The nothrow form returns null on failure, which the test below relies
    // on.
    auto *copy = new (std::nothrow) PROTOCOL_CONFIG_T(state_.config);
    if (!copy) {
        show_error("Couldn't allocate memory for parameter structures");
        return;
    }
    // A true result hands the copy to the receiver, so it is deleted here only when the post was
    // refused.
    if (!post_(REQUEST_MSG, REQ_PROGRAM_CONFIG, copy))
        delete copy;
}

void CConfigDlg::on_calc_synth()
{
    take_fields();
    // The fields are rebuilt only for Done. Each other result leaves them as they are and explains
    // in the status line which input to change.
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

// Turns the typed level into the register word. show_record then reads the level back from the
// record, so the field shows what the register holds and OK's comparison of the two succeeds.
void CConfigDlg::on_calc_pa()
{
    take_fields();
    pa_field_ = calc_pa_reg(state_.config, pa_field_);
    show_record();
}

// take_fields copies only the sync word's text, so the word in the record is the last one
// accepted. show_record then writes that word back to the field, replacing a text that was
// refused.
void CConfigDlg::on_calc_sync()
{
    take_fields();
    calc_rx_sync_word_reg(state_.config);
    show_record();
}

bool edit_protocol_configuration(QWidget *owner, ConfigState &state,
                                 const CConfigDlg::RequestPoster &post)
{
    // The dialog works on its own copy, so a cancelled edit needs no undoing here. Requests sent
    // by the EEPROM button went out when it was pressed, and Cancel does not take them back.
    CConfigDlg dlg(state, post, owner);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    state = dlg.state();
    return true;
}

}  // namespace airbench::gui
