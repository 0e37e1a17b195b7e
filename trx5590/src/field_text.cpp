/*
 * Turns typed field text into finite numbers; scanFiniteNumber reports unreadable or non-finite
 * text as nothing, where readFieldNumber gives 0.
 */
#include <trx5590/field_text.h>

#include <platform/value_text.h>

#include <cmath>

namespace trx5590 {

std::optional<double> scanFiniteNumber(std::string_view text, size_t *end)
{
    double v = 0.0;
    if (!platform::scan_double(text, &v, end) || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double readFieldNumber(std::string_view text) { return scanFiniteNumber(text).value_or(0.0); }

}  // namespace trx5590
