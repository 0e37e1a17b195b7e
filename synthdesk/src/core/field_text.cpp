/*
 * Turns edit-field text into a finite number; unparsable, infinite or NaN input gives 0.0.
 */
#include <synthdesk/field_text.h>

#include <platform/profile.h>

#include <cmath>

namespace synthdesk {

double readFieldNumber(std::string_view text) {
    double v = 0.0;
    if (!platform::scan_double(text, &v) || !std::isfinite(v))
        return 0.0;
    return v;
}

}  // namespace synthdesk
