#pragma once

// When the window's edit fields commit what was typed.
//
// A field commits when it is left (focus moves elsewhere) with its text
// changed by the user since the program last set it; a field merely visited
// changes nothing. A handler that refuses the text calls reject(): the field
// then holds a refused text until its text changes. Leaving such a field
// without changing it puts the model's value back (the revert callback), so
// the focus can always move on and every field shows the model again; Enter,
// or a dialog's OK, runs the handler once more instead.
//
// A field counts as left only when it really had the focus: when a handler
// sends the focus back to a refused field while Qt is moving it elsewhere,
// the widget that was about to receive it gets a focus-out without ever
// having had the focus, and that one must not run its own handler.
// Focus moves caused by a pop-up (a list opening, a context menu) are not a
// focus loss either: the field keeps the keyboard.
//
// Interface thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

class QEvent;
class QLineEdit;

namespace synthdesk::gui {

class FieldWatch : public QObject {
    Q_OBJECT
public:
    // Commits: Enter in a watched field commits it and goes no further (the
    // main window, where no key may write to the chip behind the user's
    // back). PassOn: Enter goes on to the dialog, whose OK commits first.
    enum class Enter { PassOn, Commits };

    explicit FieldWatch(QObject *parent = nullptr, Enter enter = Enter::PassOn);
    ~FieldWatch() override;

    // onCommit runs when the field commits its text; revert, if given, shows
    // the model's value in the field again. The watch stops when the field
    // or this object goes away.
    void watch(QLineEdit *field, std::function<void()> onCommit, std::function<void()> revert = {});

    // For a handler that refused the field's text (after giving the field
    // the focus back with its text selected).
    void reject(QLineEdit *field);
    bool holdsRejected(const QLineEdit *field) const;

    // For a dialog's OK: commits the focused watched field, if any, as
    // leaving it would, and also when it holds a refused text. False when
    // the field refused its text.
    bool commitFocusedField();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Field {
        std::function<void()> onCommit;
        std::function<void()> revert;
        bool rejected = false;  // holds a text its handler refused
    };
    void left(QLineEdit *field);
    void setRejected(const QLineEdit *field, bool rejected);
    bool commit(QLineEdit *field);

    Enter enter_;
    std::map<const QObject *, Field> fields_;
    QPointer<QLineEdit> focused_;
};

}  // namespace synthdesk::gui
