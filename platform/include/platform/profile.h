#pragma once

// INI profile files: the private-profile access the programs were written
// against (read a key of a section with a default, write a key in place).
//
// File form: "[Section]" lines open sections; "key=value" lines set keys of
// the section above them; every other line (comments, blanks, lines without
// '=') is carried along untouched. Files come from and go to tools of the
// platform the formats were made on, and are edited by hand, so they are read
// as that platform's profile functions read them:
// - section and key names match without regard to (ASCII) case, the same way
//   for every operation; names and values are read with surrounding blanks
//   (spaces, tabs) removed;
// - a value in matching double or single quotes is read without them;
// - lines may end in LF, CR-LF or a lone CR; each line keeps its end when the
//   file is rewritten, and added lines take the end of the file's first line;
// - a UTF-8 byte-order mark at the start is skipped, and kept on rewriting;
// - when a section or key occurs twice, the first one counts.
// Only regular files of at most kMaxProfileSize bytes are read.
//
// Every write replaces the whole file atomically, as replace_file
// (<platform/file_replacement.h>) does. The value conversions of the file
// formats are in <platform/value_text.h>.
//
// All functions block on file I/O only and may be called from any thread; two
// threads or processes writing the same file at once each write a complete
// file, and the last rename wins.

#include <platform/export.h>
#include <platform/file_replacement.h>
#include <platform/value_text.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The largest file a load reads: far above any real profile, low enough that
// a device or a wrong file chosen by mistake cannot exhaust memory.
inline constexpr size_t kMaxProfileSize = size_t{1} << 20;

// An INI file held in memory, for reading and changing many keys with one
// load and one atomic save. Not synchronised: one thread at a time.
class PLATFORM_API ProfileFile {
public:
    ProfileFile() = default;

    // Reads the file at path. A file that does not exist gives an empty
    // profile and true; false (errno set, the profile empty) when it exists
    // but cannot be read: EISDIR for a directory, ENODEV for anything else
    // that is not a regular file (never opened, so a FIFO cannot block), EFBIG
    // above kMaxProfileSize, ENOMEM when memory runs out. Never throws.
    bool load(const std::string &path);

    // The value of key in section, trimmed and without matching outer quotes;
    // nullopt when either is missing.
    std::optional<std::string> find(std::string_view section, std::string_view key) const;

    // Like GetPrivateProfileString: the value, or def when the key is missing.
    std::string get(std::string_view section, std::string_view key, std::string_view def) const;

    // Sets key in section to value, as a "key=value" line with no blanks (a
    // value that itself starts and ends with the same quote is written inside
    // one more pair of double quotes, so that it reads back whole): an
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
    // Besides the system's errors: EISDIR or ENODEV when path is not a
    // regular file, EPERM when the owner or group cannot be kept (a user other
    // than root saving a file that is not fully theirs), EFBIG when the text
    // is above kMaxProfileSize.
    bool save(const std::string &path) const;

private:
    enum class LineEnd : unsigned char { Lf, CrLf, Cr };
    struct Line {
        std::string raw;  // without the line end
        LineEnd end = LineEnd::Lf;
    };
    std::vector<Line> lines_;
    bool bom_ = false;  // the file started with a UTF-8 byte-order mark

    LineEnd new_line_end() const;

    // Index range of a section's body; false when the section is missing.
    bool locate_section(std::string_view section, size_t *header, size_t *end) const;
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

}  // namespace platform
