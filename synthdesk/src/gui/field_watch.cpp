#include "field_watch.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace synthdesk::gui {

FieldWatch::FieldWatch(QObject *parent, Enter enter) : QObject(parent), enter_(enter) {}

FieldWatch::~FieldWatch()
{
    // Widgets may outlive the watch (its owner is destroyed before its
    // children); they must not call back into a half-destroyed owner.
    for (auto &entry : fields_)
        const_cast<QObject *>(entry.first)->removeEventFilter(this);
}

void FieldWatch::watch(QLineEdit *field, std::function<void()> onCommit,
                       std::function<void()> revert)
{
    fields_[field] = Field{std::move(onCommit), std::move(revert)};
    field->installEventFilter(this);
    connect(field, &QObject::destroyed, this, [this](QObject *gone) { fields_.erase(gone); });
    // Any new text, typed or set, is no longer the refused one.
    connect(field, &QLineEdit::textChanged, this, [this, field] { setRejected(field, false); });
}

void FieldWatch::reject(QLineEdit *field) { setRejected(field, true); }

void FieldWatch::setRejected(const QLineEdit *field, bool rejected)
{
    if (auto it = fields_.find(field); it != fields_.end())
        it->second.rejected = rejected;
}

bool FieldWatch::holdsRejected(const QLineEdit *field) const
{
    const auto it = fields_.find(field);
    return it != fields_.end() && it->second.rejected;
}

bool FieldWatch::commitFocusedField()
{
    if (focused_ == nullptr || fields_.count(focused_.data()) == 0)
        return true;
    return commit(focused_.data());
}

bool FieldWatch::commit(QLineEdit *field)
{
    if (!field->isModified() && !holdsRejected(field))
        return true;
    field->setModified(false);
    setRejected(field, false);
    // A handler may show a box or move the focus; keep a copy in case it
    // also changes what is watched.
    const auto onCommit = fields_.at(field).onCommit;
    onCommit();
    return !holdsRejected(field);
}

void FieldWatch::left(QLineEdit *field)
{
    if (field->isModified()) {
        commit(field);
    } else if (holdsRejected(field)) {
        setRejected(field, false);
        const auto revert = fields_.at(field).revert;
        if (revert)
            revert();
    }
}

bool FieldWatch::eventFilter(QObject *watched, QEvent *event)
{
    auto *field = qobject_cast<QLineEdit *>(watched);
    if (field == nullptr || fields_.count(watched) == 0)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: focused_ = field; break;
    case QEvent::FocusOut: {
        auto *focus = static_cast<QFocusEvent *>(event);
        if (focus->reason() == Qt::PopupFocusReason || focused_ != field)
            break;
        focused_ = nullptr;
        // The field handles its own focus loss first (an edit drops its
        // selection there), so that a handler that sends the focus back and
        // selects the text is not undone by it.
        field->event(event);
        left(field);
        return true;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (enter_ == Enter::Commits &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            commit(field);
            return true;
        }
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace synthdesk::gui
