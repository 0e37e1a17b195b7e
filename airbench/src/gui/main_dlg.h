#pragma once

// CMainDlg: Airbench's one window. It holds the program's state (data mode,
// configuration, scheduler thread, event log), starts the link and the
// scheduler thread, turns button presses into requests for the scheduler
// thread, and shuts everything down in order when it closes. Every member is
// for the GUI thread only.

#include <airbench/protocol_config.h>
#include <airbench/requests.h>
#include <airbench/scheduler_runner.h>

#include <QDialog>

#include <map>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLayout;
class QPushButton;
class QRadioButton;
class QLineEdit;

namespace airbench::gui {

class CInfoBox;
class CLinkTestDlg;
class CheckedLineEdit;
class ProgramProgressView;

// Control ids of the main window (control()); a button that posts a request
// has the request's code as its id.
enum ControlId : uint32_t {
    IDC_CLOSE = 2,
    IDC_EDIT_CONFIG = 1004,
    IDC_DEST_ADDRESS = 1005,
    IDC_TX_DATA = 1006,
    IDC_ACKNOWLEDGED = 1007,
    IDC_TRANSMIT = REQ_TRANSMIT,
    IDC_EVENT_LOG = 1010,
    IDC_LOG_TO_FILE = 1011,
    IDC_LOG_FILE_LABEL = 1013,
    IDC_HEX = 1021,
    IDC_ASCII = 1022,
    IDC_BYTE_COUNT = 1023,
    IDC_PURGE_PACKET = REQ_PURGE_PACKET,
    IDC_BYTE_ADDRESS = 1025,
    IDC_DATA_WORD = 1026,
    IDC_READ_WORD = REQ_READ_EE_WORD,
    IDC_WRITE_WORD = REQ_WRITE_EE_WORD,
    IDC_ERASE_WORD = REQ_ERASE_EE_PAGE,
    IDC_ERASE_ALL = REQ_ERASE_EE_ALL,
    IDC_READ_DUTY_CYCLE = REQ_READ_DUTY_CYCLE,
    IDC_LINK_TEST = 1070,
    IDC_CLEAR_LOG = 1072,  // 1071 is the link test's request code
    IDC_TIME_STAMPS = 1073,
};

class CMainDlg : public QDialog {
    Q_OBJECT
public:
    // The window's menu command that opens the About box.
    static constexpr int IDM_ABOUTBOX = 0x0010;

    explicit CMainDlg(QWidget *parent = nullptr);
    ~CMainDlg() override;

    // Start-up, before the window is first shown: the event log's font, the
    // first line, the link and the scheduler thread. False when the link
    // could not be opened (the link's box has been shown); the window has then
    // ended and nothing else may be done with it but destroy it.
    bool start_up();

    // start_up, then the window modally until it closes. Returns when the
    // program is to end, with its exit code: failure when start-up failed.
    int run();

    // Posts a request to the scheduler thread; the record belongs to the
    // worker once this returns true, and stays the caller's otherwise. With no
    // scheduler thread it shows the "RPC failed to initialise..." box. Used by
    // the panels and by dialogs opened from this window.
    bool post_request(uint32_t message, uint32_t request, void *record);

    // The configuration the window keeps for the whole run. A configuration
    // dialog works on a copy and hands all three parts back with
    // set_config_state only when the user confirms it.
    const ConfigState &config_state() const { return config_; }
    void set_config_state(const ConfigState &state) { config_ = state; }

    int data_mode() const { return data_mode_; }
    bool has_scheduler_thread() const { return runner_.has_scheduler_thread(); }

    // The control with that id (ControlId), or null.
    QWidget *control(int id) const;
    CInfoBox *event_log_box() const { return log_box_; }
    // The status line under the event log.
    QString status_text() const;
    // The programming's progress beside it.
    ProgramProgressView *programming_view() const { return progress_; }

    // The orderly shutdown; the window ends afterwards. Runs once.
    void shut_down();

public slots:
    void show_about();

protected:
    void reject() override;                         // Close button and the window's close command
    void keyPressEvent(QKeyEvent *event) override;  // Escape closes nothing
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The About button's and the context menu's text.
    static constexpr const char *kAboutMenuText = "&About Airbench...";

    // The widgets, group by group (main_dlg_layout.cpp).
    void build_controls();
    QWidget *build_eeprom_group();
    QLayout *build_window_buttons();
    QWidget *build_transmit_group();
    QLayout *build_log_row();
    QLayout *build_status_row();
    void set_up_font();
    void add(int id, QWidget *w);

    // Transmit panel
    bool check_destination(CheckedLineEdit &field);
    std::string tx_text() const;
    void update_byte_count();
    void switch_data_mode(int mode);
    void on_transmit();
    void on_purge_packet();
    void on_read_duty_cycle();

    // EEPROM editor
    bool check_byte_address(CheckedLineEdit &field);
    bool check_data_word(CheckedLineEdit &field);
    void post_address_request(uint32_t request);
    void on_write_word();
    void on_erase_word();
    void on_erase_all();
    // A Yes/No question before data is destroyed; true for Yes.
    bool confirm(const std::string &text);

    // A field's refusal goes to the status line, naming what it accepts;
    // accepting the field again clears it. refuse returns false.
    bool refuse(CheckedLineEdit &field, const char *label, const std::string &text,
                const char *wanted);
    bool accept_field(CheckedLineEdit &field);
    void set_status(const std::string &text);

    // Log file
    void on_log_to_file();

    // The non-modal link test window, made at the first click.
    void on_link_test();

    static std::string field_text(const QLineEdit *field);
    void show_error(const char *text);

    int data_mode_;
    ConfigState config_;
    SchedulerRunner runner_;
    bool stopping_ = false;
    bool ended_ = false;

    std::map<int, QWidget *> controls_;
    CInfoBox *log_box_ = nullptr;
    CheckedLineEdit *dest_ = nullptr;
    QLineEdit *tx_data_ = nullptr;
    QLabel *byte_count_ = nullptr;
    QCheckBox *acknowledged_ = nullptr;
    QRadioButton *hex_ = nullptr;
    QRadioButton *ascii_ = nullptr;
    CheckedLineEdit *byte_address_ = nullptr;
    CheckedLineEdit *data_word_ = nullptr;
    QPushButton *log_button_ = nullptr;
    QLabel *log_label_ = nullptr;
    CLinkTestDlg *link_test_ = nullptr;
    QLabel *status_ = nullptr;
    ProgramProgressView *progress_ = nullptr;
    const CheckedLineEdit *refused_field_ = nullptr;  // whose refusal the status shows
};

}  // namespace airbench::gui
