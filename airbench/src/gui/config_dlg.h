#pragma once

// CConfigDlg: the "TRX5590 and Protocol Configuration" dialog. It edits its
// own copy of the main window's configuration (record, name, config file
// path); the caller takes state() back only when exec() ends with Accepted.
// Requests for the scheduler thread go out through the poster it is given,
// which owns a posted record once it returns true. GUI thread only.

#include "focus_loss_edit.h"

#include <airbench/protocol_config.h>

#include <QDialog>
#include <QLineEdit>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLayout;
class QPushButton;

namespace airbench::gui {

class CConfigDlg : public QDialog {
    Q_OBJECT
public:
    // Posts (message, request code, heap record); true when the scheduler
    // thread took the record.
    using RequestPoster = std::function<bool(uint32_t, uint32_t, void *)>;

    // Control ids.
    static constexpr int IDC_STATUS = 1001;
    static constexpr int IDC_IMPORT_RX = 1017;
    static constexpr int IDC_LOAD_CONFIG = 1018;
    static constexpr int IDC_CONFIG_NAME = 1019;
    static constexpr int IDC_BAUD_RATE = 1020;
    static constexpr int IDC_RX_REG_FIRST = 1021;  // R0 ... R6, R9, R11: 1021 ... 1029
    static constexpr int IDC_SAVE_CONFIG = 1030;
    static constexpr int IDC_XTAL_FREQ = 1031;
    static constexpr int IDC_R_DIVIDER = 1032;
    static constexpr int IDC_PREAMBLE_BYTE = 1033;
    static constexpr int IDC_UNIT_ADDRESS = 1034;
    static constexpr int IDC_ASSOC_BS_ADDRESS = 1035;
    static constexpr int IDC_MAX_ADDRESS = 1036;
    static constexpr int IDC_BASE_RF_FREQ = 1037;
    static constexpr int IDC_PREAMBLE_LENGTH = 1038;
    static constexpr int IDC_SYNC_WORD = 1039;
    static constexpr int IDC_TURNAROUND = 1040;
    static constexpr int IDC_CCA_NUM_MEAS = 1041;
    static constexpr int IDC_USE_CSMA = 1042;
    static constexpr int IDC_CCA_MEAS_TIME = 1043;
    static constexpr int IDC_RSSI_THRESHOLD = 1044;
    static constexpr int IDC_HOP_DELTA_FREQ = 1045;
    static constexpr int IDC_MAX_PAYLOAD = 1046;
    static constexpr int IDC_NUM_BS_TX_BUFFERS = 1047;
    static constexpr int IDC_WRITE_EEPROM = 1048;
    static constexpr int IDC_MAX_CCA_ATTEMPTS = 1049;
    static constexpr int IDC_BACKOFF_MIN = 1050;
    static constexpr int IDC_BACKOFF_RANGE = 1051;
    static constexpr int IDC_MAX_RETRIES = 1053;
    static constexpr int IDC_CCA_AFTER_MAX_RETRIES = 1054;
    static constexpr int IDC_ENABLE_HOPPING = 1055;
    static constexpr int IDC_UNIT_IS_BS = 1056;
    static constexpr int IDC_HOPPING_CODE = 1057;
    static constexpr int IDC_EP_RESYNC_PERIOD = 1058;
    static constexpr int IDC_BEACON_SPACING = 1059;
    static constexpr int IDC_BEACON_OFFSET = 1060;
    static constexpr int IDC_DEBUG_HOPPING = 1061;
    static constexpr int IDC_FILE_LABEL = 1062;
    static constexpr int IDC_CALC_SYNTH = 1063;
    static constexpr int IDC_TX_REG_R0 = 1064;
    static constexpr int IDC_TX_REG_R2 = 1065;
    static constexpr int IDC_PA_LEVEL = 1066;
    static constexpr int IDC_CALC_PA = 1067;
    static constexpr int IDC_CALC_SYNC = 1068;
    static constexpr int IDC_USE_TX_CLK = 1069;
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    CConfigDlg(const ConfigState &state, RequestPoster post, QWidget *parent = nullptr);
    ~CConfigDlg() override;

    // The record, name and config file path as the dialog holds them.
    const ConfigState &state() const { return state_; }
    QWidget *control(int id) const;
    QString status_text() const;
    QString file_label_text() const;
    const std::string &import_path() const { return import_path_; }

    // Reads every field into what it holds, in the dialog's fixed order,
    // stopping at the first number field that is not an integer of its kind
    // or lies outside its range (message shown, focus and selection put
    // there). True when every field passed.
    bool take_fields();
    // Sets every field from the record (registers and sync word in
    // upper-case hex, PA level from transmit R2).
    void show_record();

    void accept() override;
    void done(int result) override;

private:
    struct NumberField;
    static const std::vector<NumberField> &number_fields();
    static const NumberField &rssi_field();
    static const NumberField &pa_field();
    static const std::vector<std::pair<int, int32_t PROTOCOL_CONFIG_T::*>> &check_boxes();

    // The widgets, group by group (config_dlg_layout.cpp).
    void build_controls();
    QWidget *build_name_group();
    QWidget *build_rx_group();
    QWidget *build_tx_group();
    QWidget *build_phy_group();
    QWidget *build_mac_group();
    QLayout *build_bottom_row();
    QPushButton *button(int id, const char *text, void (CConfigDlg::*slot)());
    QCheckBox *check_box(int id, const char *text);
    FocusLossEdit *number_edit(int id);
    // A register field: its text must read as a hexadecimal word, which it
    // stores in *word when it loses the focus.
    FocusLossEdit *register_edit(int id, uint32_t *word);
    void add(int id, QWidget *w);
    // Every field from what the dialog holds (the held texts as they are).
    void show_fields();
    bool take_number(const NumberField &f);
    void fail_field(QLineEdit *field, const char *label, int64_t lo, int64_t hi);
    void set_status(const std::string &text);
    void focus_field(QLineEdit *field);
    // OK's last check, after the fields were taken: every register and sync
    // word text reads (and is stored), and the PA level is the one in the
    // transmit R2 word. Otherwise a message, the focus on the field, false.
    bool fields_match_record();
    void show_error(const std::string &text);
    // Runs a focus-loss handler unless another one is running or the dialog
    // is ending (true then); otherwise the handler's answer.
    bool on_focus_lost(const std::function<bool()> &handler);

    bool on_register_focus_lost(QLineEdit *field, uint32_t *word);
    bool on_sync_word_focus_lost();
    bool on_rssi_focus_lost();
    void on_load();
    void on_save();
    void on_import();
    void on_write_eeprom();
    void on_calc_synth();
    void on_calc_pa();
    void on_calc_sync();

    ConfigState state_;
    RequestPoster post_;
    std::string import_path_;

    // What the fields hold besides the record.
    std::array<std::string, 9> rx_texts_;
    std::array<std::string, 2> tx_texts_;
    std::string sync_text_;
    int32_t rssi_field_ = 0;
    int32_t pa_field_ = 0;

    // The result of the fields taken by the last focus-loss handler that took
    // them, while OK runs.
    std::optional<bool> last_take_;
    bool in_focus_handler_ = false;
    bool closing_ = false;

    std::map<int, QWidget *> controls_;
    QLineEdit *name_ = nullptr;
    std::array<FocusLossEdit *, 9> rx_edits_{};
    std::array<FocusLossEdit *, 2> tx_edits_{};
    FocusLossEdit *sync_edit_ = nullptr;
    FocusLossEdit *rssi_edit_ = nullptr;
    QLabel *status_ = nullptr;
    QLabel *file_label_ = nullptr;
};

// Runs a new configuration dialog modally over owner on a copy of state, and
// copies the dialog's configuration, name and path back into state when the
// user confirms it. True when confirmed. GUI thread; blocks while open.
bool edit_protocol_configuration(QWidget *owner, ConfigState &state,
                                 const CConfigDlg::RequestPoster &post);

}  // namespace airbench::gui
