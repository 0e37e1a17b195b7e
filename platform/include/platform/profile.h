#pragma once

// INI profile files: the private-profile access the programs were written
// against (read a key of a section with a default, write a key in place),
// plus the scanf/printf value conversions their file formats are defined by.
//
// File form: "[Section]" lines open sections; "key=value" lines set keys of
// the section above them; every other line (comments, blanks, lines without
// '=') is carried along untouched. Section and key names match without regard
// to (ASCII) case; names and values are read with surrounding blanks (spaces,
// tabs) removed. When a section or key occurs twice, the first one counts.
// CR-LF files are read like LF files and keep their line ends when rewritten.
//
// Every write replaces the whole file atomically: the new content goes to a
// temporary file in the same directory, is flushed to disk and renamed over
// the old one, so a crash or a full disk leaves either the old file or the new
// one, never a torn one. A symbolic link is written through to its target.
//
// All functions block on file I/O only and may be called from any thread; two
// threads or processes writing the same file at once each write a complete
// file, and the last rename wins.

#include <platform/export.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An INI file held in memory, for reading and changing many keys with one
// load and one atomic save. Not synchronised: one thread at a time.
class PLATFORM_API ProfileFile {
public:
    ProfileFile() = default;

    // Reads the file at path. A file that does not exist gives an empty
    // profile and true; false (errno set) when it exists but cannot be read.
    bool load(const std::string &path);

    // The value of key in section, trimmed; nullopt when either is missing.
    std::optional<std::string> find(std::string_view section, std::string_view key) const;

    // Like GetPrivateProfileString: the value, or def when the key is missing.
    std::string get(std::string_view section, std::string_view key, std::string_view def) const;

    // Sets key in section to value, as a "key=value" line with no blanks: an
    // existing key's line is replaced in place, a missing key is added after
    // the last key of its section (right after the header when it has none),
    // a missing section is added at the end. Every other line is kept.
    // Refuses (false, nothing changed) a section name that is empty or holds
    // ']', a key that is empty, holds '=' or starts with '[' or ';', and any
    // name or value holding a line break, since each would make the file read
    // back differently from what was written.
    bool set(std::string_view section, std::string_view key, std::string_view value);

    // The whole file text as it would be saved.
    std::string text() const;

    // Replaces the file at path atomically with text(). False with errno set
    // when the file could not be written; the old file is then unchanged.
    bool save(const std::string &path) const;

private:
    struct Line {
        std::string raw;  // without the line end
        bool crlf = false;
    };
    std::vector<Line> lines_;

    // Index range of a section's body; false when the section is missing.
    bool locateSection(std::string_view section, size_t *header, size_t *end) const;
};

// GetPrivateProfileString: the trimmed value of key in section of the file at
// path, or def when the file, the section or the key is missing (or the file
// cannot be read).
PLATFORM_API std::string profile_read_string(const std::string &path, std::string_view section,
                                             std::string_view key, std::string_view def);

// GetPrivateProfileInt: the value's leading decimal number as "%d" reads it,
// def when the key is missing, 0 when the value does not start with a number.
PLATFORM_API int profile_read_int(const std::string &path, std::string_view section,
                                  std::string_view key, int def);

// WritePrivateProfileString: loads the file (creating it when missing), sets
// the key as ProfileFile::set does and saves atomically. True on success;
// false with errno set otherwise, leaving the file as it was.
PLATFORM_API bool profile_write_string(const std::string &path, std::string_view section,
                                       std::string_view key, std::string_view value);

// Value conversions with exactly the semantics of C's sscanf for the format
// named (glibc's, for values out of range: the number as strtol/strtoul reads
// it, cut to the destination's width). Each returns true when the conversion
// assigned a value, i.e. when sscanf would return 1; text after the number is
// ignored; *out is untouched on false.
PLATFORM_API bool scan_hex_prefixed(std::string_view text, uint32_t *out);    // "0x%x"
PLATFORM_API bool scan_hex_prefixed_6(std::string_view text, uint32_t *out);  // "0x%06x"
PLATFORM_API bool scan_hex_prefixed_2(std::string_view text, uint32_t *out);  // "0x%02x"
PLATFORM_API bool scan_unsigned(std::string_view text, uint32_t *out);        // "%u"
PLATFORM_API bool scan_int(std::string_view text, int32_t *out);              // "%d"
PLATFORM_API bool scan_double(std::string_view text, double *out);            // "%lf"
PLATFORM_API bool scan_float(std::string_view text, float *out);              // "%f"

// snprintf into a std::string, for the writing side of the same formats
// ("0x%08x", "%u", "%d", "%f", "R%02x"...). The format is checked by the
// compiler; never pass outside text as the format.
PLATFORM_API std::string format_value(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

}  // namespace platform
