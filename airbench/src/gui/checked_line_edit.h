#pragma once

// A single-line field that checks its text when it loses the focus: a check
// that fails takes the focus back and selects the whole text, so the user
// cannot leave the field until it holds an accepted value; a check that
// passes may rewrite the text in its canonical form.

#include <QLineEdit>

#include <functional>

namespace airbench::gui {

class CheckedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    // Returns false to refuse the text. May call setText(). GUI thread.
    using Check = std::function<bool(CheckedLineEdit &)>;

    explicit CheckedLineEdit(const QString &text, QWidget *parent = nullptr);
    void set_check(Check check) { check_ = std::move(check); }

    // Runs the check as a focus loss would; true when the text was accepted.
    bool check_now();
    // For a button about to act on the value: check_now, and when the text is
    // refused the field takes the focus back with its text selected.
    bool check_for_action();

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    void take_focus_back();

    Check check_;
};

}  // namespace airbench::gui
