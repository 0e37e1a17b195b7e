/*
 * Stacks two arrow buttons and turns each click into a signed step; no value is kept, so requests
 * continue at the end of a range.
 */
#include "up_down.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace synthdesk::gui {

UpDown::UpDown(QWidget *parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    up_->setObjectName(QStringLiteral("up"));
    down_->setObjectName(QStringLiteral("down"));
    for (QToolButton *b : {up_, down_}) {
        // Holding a button repeats clicked, one step each time.
        b->setAutoRepeat(true);
        b->setFixedSize(20, 13);
        // Clicking leaves the focus in the field being edited.
        b->setFocusPolicy(Qt::NoFocus);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { emit stepRequested(1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit stepRequested(-1); });
}

}  // namespace synthdesk::gui
