#pragma once

// A line edit that reports each focus loss within its window (not a focus
// change to another window or a popup, such as the message box it may
// raise). Unlike CheckedLineEdit it does not take the focus back itself: the
// configuration dialog decides, field by field, what a refusal does.

#include <QLineEdit>

#include <functional>
#include <utility>

namespace airbench::gui {

class FocusLossEdit : public QLineEdit {
    Q_OBJECT
public:
    // Returns false when the field refused its text. GUI thread.
    using Handler = std::function<bool()>;

    explicit FocusLossEdit(QWidget *parent = nullptr) : QLineEdit(parent) {}
    void set_handler(Handler handler) { handler_ = std::move(handler); }
    // The focus-loss work now, as leaving the field would do it.
    bool run_handler() { return !handler_ || handler_(); }

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    Handler handler_;
};

}  // namespace airbench::gui
