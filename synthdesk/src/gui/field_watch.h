#pragma once

// Focus-loss notification for the window's edit fields.
//
// A field counts as left only when it really had the focus: when a handler
// sends the focus back to a rejected field while Qt is moving it elsewhere,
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
class QWidget;

namespace synthdesk::gui {

class FieldWatch : public QObject {
    Q_OBJECT
public:
    explicit FieldWatch(QObject *parent = nullptr);
    ~FieldWatch() override;

    // Calls onLeft each time field loses the focus it had. The watch stops
    // when the field or this object goes away.
    void watch(QWidget *field, std::function<void()> onLeft);

    // When a watched field has the focus, moves it to target, so that the
    // field is left (and its handler runs) as a mouse click on target would
    // do. For the default button pressed with Enter while typing in a field.
    void leaveFocusedField(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::map<QObject *, std::function<void()>> handlers_;
    QPointer<QWidget> focused_;
};

}  // namespace synthdesk::gui
