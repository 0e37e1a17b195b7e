#pragma once

// The programs' texts, UTF-8 in std::string and std::string_view, as Qt
// strings. Any thread.

#include <QString>

#include <string_view>

namespace platform::qt {

inline QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace platform::qt
