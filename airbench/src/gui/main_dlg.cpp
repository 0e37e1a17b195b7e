/*
 * Turns what the user enters in the main window into requests for the scheduler thread, and runs
 * the session from start to shutdown. A handler checks its fields, which rewrites them in a
 * standard form, parses them into a heap record and hands it to post_request. Once posted, the
 * record is no longer the handler's; when posting fails, the handler frees it. stopping_ and
 * ended_ close that gate during and after shutdown, for the link test window as well, since its
 * requests pass through the same function. start_up must succeed before requests can be performed,
 * and shut_down is what ends the dialog's event loop.
 */
#include "main_dlg.h"

#include "about_box.h"
#include "checked_line_edit.h"
#include "info_box.h"
#include "link_test_dlg.h"
#include "progress_view.h"

#include <airbench/board_info.h>
#include <airbench/event_log.h>
#include <airbench/log_file.h>
#include <airbench/requests.h>
#include <airbench/text_codec.h>

#include <platform/message_box.h>
#include <platform/qt/file_dialog.h>
#include <platform/qt/text.h>
#include <platform/value_text.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <cstdlib>

namespace airbench::gui {

using platform::format_value;
using platform::qt::qs;

namespace {

// Pairs of caption and pattern separated by bars, with a double bar at the end;
// parse_filter_string takes it apart for the file dialog.
constexpr const char *kLogFilters = "Log Files (*.log)|*.log|All Files (*.*)|*.*||";

}  // namespace

CMainDlg::CMainDlg(QWidget *parent) : QDialog(parent), data_mode_(DATA_MODE_HEX)
{
    setWindowTitle(QStringLiteral("Airbench"));
    setWindowIcon(airbench_icon());
    // A main window, not a box: it can be resized and minimised.
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // Only the widgets are made here. The link is started later by start_up, which needs them to
    // exist.
    build_controls();
}

CMainDlg::~CMainDlg() = default;  // the runner shuts the link once more

// The id is kept both ways: the map finds the widget for an id, and the property tells the id of a
// widget. An id must be used once, as a second widget would replace the first in the map.
void CMainDlg::add(int id, QWidget *w)
{
    controls_[id] = w;
    w->setProperty("controlId", id);
}

QString CMainDlg::status_text() const { return status_->text(); }

QWidget *CMainDlg::control(int id) const
{
    // Looked up with find, so an unknown id yields null and adds no entry.
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void CMainDlg::set_up_font()
{
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(10);
    // QFontInfo describes the font the system really picked, while QFont would only repeat what
    // was asked for.
    if (!QFontInfo(font).fixedPitch()) {
        // The name is only a wish here; any fixed-pitch face will do.
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(10);
    }
    // Asked again because the fallback may have replaced the font. If that is not fixed-pitch
    // either, the log box keeps its font and the failure is logged.
    if (QFontInfo(font).fixedPitch()) {
        log_box_->setFont(font);
        // Room for a whole dump line: prefix, offset, 80 columns of hex and
        // 16 characters of text.
        const int columns = 3 + 8 + 80 + 1 + 16 + 2;
        // The columns add up to 110. In a fixed-pitch font one digit's width stands for any
        // character, so at 8 pixels a digit the text takes 880, plus the scroll bar and both frame
        // edges.
        log_box_->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * columns +
                                  log_box_->verticalScrollBar()->sizeHint().width() +
                                  2 * log_box_->frameWidth());
    } else {
        log_message("", "Error instantiating 10point Courier font.");
    }
}

// Fills the fields with their defaults before the link starts. Returns false when the link could
// not be started, and run then does not show the window.
bool CMainDlg::start_up()
{
    hex_->setChecked(true);
    data_mode_ = DATA_MODE_HEX;
    dest_->setText(QStringLiteral("0x06"));
    byte_address_->setText(QStringLiteral("0x0000"));
    data_word_->setText(QStringLiteral("0x00000000"));
    config_.config = PROTOCOL_CONFIG_T{};
    set_up_font();
    // The owner of the link's boxes is this widget; the Qt box handler takes
    // it back as a QWidget*.
    const bool ok = runner_.start(reinterpret_cast<RPC_HWND>(static_cast<QWidget *>(this)));
    log_box_->follow_model();
    // After a failed start ended_ makes post_request return false without a box and shut_down
    // return at once. The title names the board, so it is set only when the link is up.
    if (!ok)
        ended_ = true;
    else
        setWindowTitle(qs(window_title(board_info())));
    return ok;
}

int CMainDlg::run()
{
    if (!start_up())
        return EXIT_FAILURE;  // the link's box has said why
    exec();
    // The dialog's result is not used: shut_down ends it as rejected even in a normal session.
    return EXIT_SUCCESS;
}

// True means the record now belongs to the receiving side and must not be touched again. On false
// the caller still owns it and has to free it.
bool CMainDlg::post_request(uint32_t message, uint32_t request, void *record)
{
    // Tested before the scheduler thread, so that a request during shutdown fails quietly instead
    // of raising a box.
    if (stopping_ || ended_)
        return false;  // shutting down: nothing more will be performed
    if (!runner_.has_scheduler_thread()) {
        show_error("RPC failed to initialise, please shut down the program and try again.");
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool posted = runner_.post(message, request, record);
    // Override cursors stack, so each one set needs its restore. It comes before the error box,
    // which would otherwise appear under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!posted)
        show_error("Couldn't hand the request to the scheduler thread.");
    return posted;
}

void CMainDlg::show_error(const char *text)
{
    platform::show_message_box(static_cast<QWidget *>(this), text, "Error",
                               platform::MessageIcon::Error, platform::MessageButtons::Ok,
                               platform::MessageAnswer::Ok);
}

// The address and data word fields are read through here both when checked and when parsed for a
// request, so both steps see the same shortened text.
std::string CMainDlg::field_text(const QLineEdit *field)
{
    std::string text = field->text().toStdString();
    cut_utf8(text, kFieldTextMax);
    return text;
}

// --- Transmit panel ---

bool CMainDlg::check_destination(CheckedLineEdit &field)
{
    const std::string text = field_text(&field);
    // Text that is not an integer becomes -1, and the test below refuses it together with 0, which
    // is not a valid destination.
    const int v = is_integer_text(text) ? parse_u8_text(text) : -1;
    if (v <= 0)
        return refuse(field, "Destination address", text, "a number from 1 to 255 (0x01 to 0xff)");
    // The field is rewritten in the form the handlers read again later: 12 becomes 0x0c.
    field.setText(qs(format_value("0x%02x", v)));
    return accept_field(field);
}

std::string CMainDlg::tx_text() const
{
    // The whole field, not the first 1023 characters: 250 bytes in hex take
    // 1250, and a cut would lose bytes that are shown and counted.
    return tx_data_->text().toStdString();
}

void CMainDlg::update_byte_count()
{
    byte_count_->setText(qs(tx_byte_count_text(data_mode_, tx_text())));
}

void CMainDlg::switch_data_mode(int mode)
{
    // The field's maximum length is passed along because setText would silently cut a longer
    // result. Hex takes several characters a byte, so text that fits as ASCII may not fit as hex.
    const std::optional<std::string> text =
        convert_tx_data(data_mode_, mode, tx_text(), size_t(tx_data_->maxLength()));
    // The conversion failed: the button of the old mode is checked again, and the mode and the
    // text stay as they were.
    if (!text) {
        (data_mode_ == DATA_MODE_ASCII ? ascii_ : hex_)->setChecked(true);
        return;
    }
    // Changed before the text, so that whatever counts the new text reads it in the new mode.
    data_mode_ = mode;
    tx_data_->setText(qs(*text));
    update_byte_count();  // also when the text came out the same
}

// Builds a record of two allocations, the parameters and the payload, and parses the text twice:
// once to learn the size and once to fill the buffer. Every early return after the first
// allocation frees what exists by then.
void CMainDlg::on_transmit()
{
    if (!dest_->check_for_action())
        return;
    auto *params = new (std::nothrow) TX_PARAMS_T;
    if (!params) {
        show_error("Couldn't allocate memory for parameter structure");
        return;
    }
    params->acknowledged = acknowledged_->isChecked() ? 1 : 0;
    params->destination = uint8_t(parse_u8_text(field_text(dest_)));
    const std::string text = tx_text();
    // Without a buffer the parser only counts the bytes; a negative result means the text cannot
    // be read in this mode.
    const int n = parse_tx_data(data_mode_, nullptr, kMaxTxPayload, text);
    if (n < 0) {
        show_error("Failed to parse transmit data");
        delete params;
        return;
    }
    params->length = uint8_t(n);
    // An empty payload is no special case: a new array of length zero still gives a non-null
    // pointer that delete[] accepts.
    params->data = new (std::nothrow) uint8_t[size_t(n)];
    if (!params->data) {
        show_error("Couldn't allocate memory for transmit data buffer");
        delete params;
        return;
    }
    // Works on the same local copy of the text and the same mode as the count, so the bytes
    // written match the size allocated.
    parse_tx_data(data_mode_, params->data, kMaxTxPayload, text);
    if (!post_request(REQUEST_MSG, REQ_TRANSMIT, params)) {
        // The payload goes first, since the record holds the only pointer to it.
        delete[] params->data;
        delete params;
    }
}

void CMainDlg::on_purge_packet()
{
    if (!dest_->check_for_action())
        return;
    auto *address = new (std::nothrow) uint8_t;
    if (!address) {
        show_error("Couldn't allocate memory for parameter structure");
        return;
    }
    *address = uint8_t(parse_u8_text(field_text(dest_)));
    if (!post_request(REQUEST_MSG, REQ_PURGE_PACKET, address))
        delete address;
}

// This request carries no record, so there is nothing to free when posting fails.
void CMainDlg::on_read_duty_cycle() { post_request(REQUEST_MSG, REQ_READ_DUTY_CYCLE, nullptr); }

// --- EEPROM editor ---

bool CMainDlg::check_byte_address(CheckedLineEdit &field)
{
    const std::string text = field_text(&field);
    // Zero is a valid address, unlike in check_destination, so only a negative value is refused.
    int v = is_integer_text(text) ? parse_u16_text(text) : -1;
    if (v < 0)
        return refuse(field, "Byte Address", text,
                      "a number from 0 to 65535 (0x0000 to 0xffff), taken down to a multiple of 4");
    // Clears the two low bits to reach the start of the word: 0x0007 becomes 0x0004 and 0xffff
    // becomes 0xfffc. The user sees the lowered address in the field before it is used.
    v &= ~3;
    field.setText(qs(format_value("0x%04x", v)));
    return accept_field(field);
}

bool CMainDlg::check_data_word(CheckedLineEdit &field)
{
    const std::string text = field_text(&field);
    // The range has its own test, because every 32-bit value is a valid word and none is left over
    // to signal a failure.
    if (!is_integer_text(text) || !fits_u32_word(text))
        return refuse(field, "Data Word", text,
                      "a number from 0 to 4294967295 (0x00000000 to 0xFFFFFFFF; a minus sign "
                      "counts down from 0x100000000)");
    field.setText(qs(format_value("0x%08X", parse_u32_word(text))));
    return accept_field(field);
}

// Returns false in every case, so a check can report and fail in one statement. The field's text
// is left as typed for the user to correct.
bool CMainDlg::refuse(CheckedLineEdit &field, const char *label, const std::string &text,
                      const char *wanted)
{
    // Quoted as typed, but a paste of a page would push the rest off the line.
    constexpr size_t kQuoted = 40;
    std::string quoted = text;
    if (quoted.size() > kQuoted) {
        cut_utf8(quoted, kQuoted);
        quoted += "...";
    }
    // Remembers whose message the status line shows, so that accept_field removes it for this
    // field only. A later refusal of another field takes its place.
    refused_field_ = &field;
    set_status(format_value("%s \"%s\" refused: enter %s.", label, quoted.c_str(), wanted));
    return false;
}

bool CMainDlg::accept_field(CheckedLineEdit &field)
{
    // A good value in another field leaves the message standing: after a refused destination, a
    // valid byte address does not clear it, but a valid destination does.
    if (refused_field_ == &field) {
        refused_field_ = nullptr;
        set_status({});
    }
    return true;
}

void CMainDlg::set_status(const std::string &text)
{
    status_->setText(qs(text));
    // The tool tip repeats the text, so a message too long for the line can still be read in full.
    status_->setToolTip(qs(text));
}

// For requests whose record is a single 16-bit address. The field is checked and read here, so a
// caller passes only the request code.
void CMainDlg::post_address_request(uint32_t request)
{
    if (!byte_address_->check_for_action())
        return;
    auto *address = new (std::nothrow) uint16_t;
    if (!address) {
        show_error("Couldn't allocate memory for parameter structure");
        return;
    }
    *address = uint16_t(parse_u16_text(field_text(byte_address_)));
    if (!post_request(REQUEST_MSG, request, address))
        delete address;
}

void CMainDlg::on_write_word()
{
    // The data word is not checked when the address is refused, so the status line keeps the
    // message about the address.
    if (!byte_address_->check_for_action() || !data_word_->check_for_action())
        return;
    auto *params = new (std::nothrow) EE_WRITE_PARAMS_T;
    if (!params) {
        show_error("Couldn't allocate memory for parameter structure");
        return;
    }
    params->address = uint16_t(parse_u16_text(field_text(byte_address_)));
    params->value = parse_u32_word(field_text(data_word_));
    if (!post_request(REQUEST_MSG, REQ_WRITE_EE_WORD, params))
        delete params;
}

bool CMainDlg::confirm(const std::string &text)
{
    // No is the default: a Return pressed by habit erases nothing.
    return platform::show_message_box(static_cast<QWidget *>(this), text, "Airbench",
                                      platform::MessageIcon::Warning,
                                      platform::MessageButtons::YesNo,
                                      platform::MessageAnswer::No) == platform::MessageAnswer::Yes;
}

// The firmware erases the whole page that holds the address, not one word:
// the user is told which words go before they do.
void CMainDlg::on_erase_word()
{
    if (!byte_address_->check_for_action())
        return;
    const uint32_t address = uint32_t(parse_u16_text(field_text(byte_address_)));
    // Rounds down to the start of the page; the last word begins four bytes before the next page.
    // If a page held 64 bytes, 0x0044 would give 0x0040 to 0x007c.
    const uint32_t first = address - address % kEepromPageBytes;
    const uint32_t last = first + kEepromPageBytes - 4;
    // Without a link nothing can be erased: post_request says so, unasked.
    if (has_scheduler_thread() &&
        !confirm(format_value("Erase Word erases the whole EEPROM page that holds 0x%04x: the %u "
                              "words from 0x%04x to 0x%04x.\n\nErase this page?",
                              unsigned(address), unsigned(kEepromPageBytes / 4), unsigned(first),
                              unsigned(last))))
        return;
    // Posts the address from the field, not the page start worked out above, which serves only the
    // question.
    post_address_request(REQ_ERASE_EE_PAGE);
}

void CMainDlg::on_erase_all()
{
    // As with a single page, the question is skipped without a scheduler thread, and post_request
    // reports the missing link instead.
    if (has_scheduler_thread() &&
        !confirm(
            format_value("Erase All erases the whole EEPROM: every word from 0x0000 to 0x%04x, "
                         "the protocol configuration at 0x0000 to 0x00fc included.\n\n"
                         "Erase the whole EEPROM?",
                         unsigned(kEepromBytes - 4))))
        return;
    post_request(REQUEST_MSG, REQ_ERASE_EE_ALL, nullptr);
}

// --- Log file ---

void CMainDlg::on_log_to_file()
{
    if (is_logging()) {
        // No path means no log file, so the same button that started logging ends it.
        set_log_file(std::nullopt);
    } else {
        platform::qt::FileDialogRequest request;
        request.kind = platform::qt::FileDialogRequest::Kind::Save;
        request.owner = this;
        request.initial_name = "Airbench";
        request.default_extension = "log";
        request.filters = platform::qt::parse_filter_string(kLogFilters);
        // Choosing a file that already exists raises no overwrite question in the dialog.
        request.confirm_overwrite = false;
        request.file_kind = "log";
        if (const std::optional<std::string> path = platform::qt::run_file_dialog(request)) {
            set_log_file(*path);
            // Logged after the file is set, so that the new file can receive this line too.
            log_info("Started log file " + *path);
        }
    }
    // Asks for the state again instead of assuming the action worked, so the button and label stay
    // right after a cancelled dialog or a file that was not opened.
    if (is_logging()) {
        log_button_->setText(QStringLiteral("Stop Logging"));
        log_label_->setText(QStringLiteral("Log file: ") + qs(log_file_path()));
    } else {
        log_button_->setText(QStringLiteral("Log to file..."));
        log_label_->setText(QStringLiteral("Log to file stopped"));
    }
}

// --- Window ---

void CMainDlg::show_about()
{
    platform::qt::AboutDialog about(airbench_about(), this);
    about.exec();
}

void CMainDlg::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *about = menu.addAction(QString::fromLatin1(kAboutMenuText));
    about->setData(IDM_ABOUTBOX);
    // exec returns the chosen action, or null when the menu is dismissed, which does not match.
    if (menu.exec(event->globalPos()) == about)
        show_about();
}

void CMainDlg::on_link_test()
{
    // Made at the first use and then kept, so opening the window again brings back the same test
    // and its results.
    if (!link_test_)
        link_test_ = new CLinkTestDlg(this, [this](uint32_t request, void *record) {
            return post_request(REQUEST_MSG, request, record);
        });
    link_test_->show();
    // Showing a window that is already visible does not bring it to the front, hence the raise and
    // the activation.
    link_test_->raise();
    link_test_->activateWindow();
}

// QDialog turns the window's close button into a call of reject, so closing the window leads to
// the orderly shutdown.
void CMainDlg::reject() { shut_down(); }

void CMainDlg::keyPressEvent(QKeyEvent *event)
{
    // Escape in a field would end the window and the whole session with it;
    // the window closes through Close and the window's close button only.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMainDlg::shut_down()
{
    // Events are served while the runner shuts down, so a second close can arrive in the middle;
    // it returns here.
    if (stopping_ || ended_)
        return;
    stopping_ = true;
    if (link_test_)
        link_test_->end_now("the program is closing");
    // The scheduler thread may raise a box while it ends; serving events
    // lets the user answer it instead of the two threads waiting on each other.
    runner_.shutdown([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    log_box_->follow_model();
    // Set before stopping_ is cleared, so that post_request stays closed throughout.
    ended_ = true;
    stopping_ = false;
    // Calls done directly: reject would come back to this function and return at its first test,
    // leaving the window open. This ends exec in run.
    QDialog::done(QDialog::Rejected);
}

}  // namespace airbench::gui
