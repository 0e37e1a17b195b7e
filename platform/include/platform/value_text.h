#pragma once

// The scanf/printf value conversions that the programs' file formats (INI
// profiles, register settings) and number fields are defined by. Pure
// functions; any thread.

#include <platform/export.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Each scan returns true when a value was read; *out is untouched on false.
// Text after the number is ignored; when end is given it receives the index
// just past the number, so that a caller can insist on the whole text.
//
// "0x%x", "0x%06x", "0x%02x": the prefix "0x" (lower-case x) and right after
// it hexadecimal digits of either case, at most 6 or 2 of them for the
// narrow forms (further digits are text after the number). Unlike sscanf, no
// blank, sign or second "0x" is taken after the prefix, and a value of the
// unbounded form that does not fit 32 bits is refused rather than cut.
PLATFORM_API bool scan_hex_prefixed(std::string_view text, uint32_t *out, size_t *end = nullptr);
PLATFORM_API bool scan_hex_prefixed_6(std::string_view text, uint32_t *out, size_t *end = nullptr);
PLATFORM_API bool scan_hex_prefixed_2(std::string_view text, uint32_t *out, size_t *end = nullptr);

// "%u" and "%d" exactly as C's sscanf reads them (leading blanks, an optional
// sign, decimal digits; glibc's treatment of values out of range: the number
// as strtoul/strtol reads it, cut to 32 bits).
PLATFORM_API bool scan_unsigned(std::string_view text, uint32_t *out, size_t *end = nullptr);
PLATFORM_API bool scan_int(std::string_view text, int32_t *out, size_t *end = nullptr);

// "%lf" and "%f" restricted to decimal numbers: leading blanks, a sign,
// digits with a point, an exponent, and the words inf and nan as sscanf reads
// them; C99 hexadecimal floats ("0x364", "0x2.8p0") are not a number here.
PLATFORM_API bool scan_double(std::string_view text, double *out, size_t *end = nullptr);
PLATFORM_API bool scan_float(std::string_view text, float *out, size_t *end = nullptr);

// snprintf into a std::string, for the writing side of the same formats
// ("0x%08x", "%u", "%d", "%f", "R%02x"...). The format is checked by the
// compiler; never pass outside text as the format.
PLATFORM_API std::string format_value(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

}  // namespace platform
