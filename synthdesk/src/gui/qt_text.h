#pragma once

// The core's texts (UTF-8) as Qt strings, and lists filled from the core's
// text tables and showing a field's code. Interface thread only.

#include <platform/qt/text.h>

#include <QComboBox>
#include <QSignalBlocker>

#include <span>
#include <string_view>

namespace synthdesk::gui {

using platform::qt::qs;

// Appends the texts to the list in order, so that item i is code i.
inline void addTexts(QComboBox *list, std::span<const std::string_view> texts)
{
    for (std::string_view text : texts)
        list->addItem(qs(text));
}

// Selects item code without reporting it as the user's choice; a code the
// list does not offer (IF bandwidth 3, LNA bias 3) shows no selection.
inline void showCode(QComboBox *list, int code)
{
    const QSignalBlocker quiet(list);
    list->setCurrentIndex(code < list->count() ? code : -1);
}

}  // namespace synthdesk::gui
