#pragma once

// Reading the numbers typed into Synthdesk's fields.

#include <cstddef>
#include <optional>
#include <string_view>

namespace trx5590 {

// The leading decimal number of text as C's "%lf" reads it, when there is one
// and it is finite; nothing otherwise. *end, when given, is set to the
// offset just after the number. Pure; any thread.
std::optional<double> scanFiniteNumber(std::string_view text, size_t *end = nullptr);

// The number a main-window field holds: its leading decimal number as C's
// "%lf" reads it (blanks first, text after the number ignored), or 0 when the
// text does not start with a number. Infinities and NaN also count as 0, so
// no calculation ever sees them from a field. Pure; any thread.
double readFieldNumber(std::string_view text);

}  // namespace trx5590
