#pragma once

// The core's texts (UTF-8) as Qt strings, and lists filled from the core's
// text tables. Interface thread only.

#include <QComboBox>
#include <QString>

#include <span>
#include <string>
#include <string_view>

namespace synthdesk::gui {

inline QString qs(const std::string &text) { return QString::fromStdString(text); }

inline QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Appends the texts to the list in order, so that item i is code i.
inline void addTexts(QComboBox *list, std::span<const std::string_view> texts)
{
    for (std::string_view text : texts)
        list->addItem(qs(text));
}

}  // namespace synthdesk::gui
