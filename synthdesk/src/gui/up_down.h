#pragma once

// A stand-alone up-down control: two arrow buttons that ask for a step of
// +1 or -1. Whoever owns the value decides whether the step is allowed.
// Interface thread only.

#include <QWidget>

class QToolButton;

namespace synthdesk::gui {

class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget *parent = nullptr);

signals:
    void stepRequested(int delta);

private:
    QToolButton *up_;
    QToolButton *down_;
};

}  // namespace synthdesk::gui
