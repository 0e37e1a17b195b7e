#include "progress_view.h"

#include <airbench/config_image.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace airbench::gui {

ProgramProgressRelay &ProgramProgressRelay::instance()
{
    // Never destroyed: the scheduler thread may report while the process
    // exits, and the notifier holds this object.
    static ProgramProgressRelay *relay = new ProgramProgressRelay;
    return *relay;
}

ProgramProgressRelay::ProgramProgressRelay()
{
    set_program_progress_notifier([this] { emit changed(); });
}

ProgramProgressView::ProgramProgressView(QWidget *parent) : QWidget(parent)
{
    label_ = new QLabel;
    bar_ = new QProgressBar;
    bar_->setTextVisible(false);
    bar_->setMaximumWidth(200);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_);
    row->addWidget(bar_);
    // Queued, so that the scheduler thread never waits for this one.
    connect(&ProgramProgressRelay::instance(), &ProgramProgressRelay::changed, this,
            &ProgramProgressView::refresh, Qt::QueuedConnection);
    refresh();
}

QString ProgramProgressView::text() const { return label_->text(); }

void ProgramProgressView::refresh()
{
    const ProgramProgress p = program_progress();
    label_->setText(QString::fromStdString(program_progress_text(p)));
    bar_->setRange(0, int(p.total));
    bar_->setValue(int(p.word));
    bar_->setVisible(p.state == ProgramProgress::State::Writing);
    setVisible(p.state != ProgramProgress::State::Idle);
}

}  // namespace airbench::gui
