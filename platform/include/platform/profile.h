#pragma once

// INI profile files: the private-profile access the programs were written
// against (read a key of a section with a default, write a key in place),
// plus the scanf/printf value conversions their file formats are defined by.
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
// Every write replaces the whole file atomically: the new content goes to a
// temporary file in the same directory (unnamed while it is written, where
// the file system allows, so a writer killed on the way leaves nothing), is
// flushed to disk and renamed over the old one, so a crash or a full disk
// leaves either the old file or the new one, never a torn one. The
// replacement keeps the old file's mode, owner and group, and is refused
// where a write in place would be (a write-protected file) or where the
// owner or group cannot be kept. A symbolic link, dangling or not, is written
// through to its target.
//
// All functions block on file I/O only and may be called from any thread; two
// threads or processes writing the same file at once each write a complete
// file, and the last rename wins.

#include <platform/export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

    LineEnd newLineEnd() const;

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

// Replaces the file at path atomically with data, as ProfileFile::save does
// (same refusals and errno values, without the size limit), for other files
// that must never be left torn or half-written.
PLATFORM_API bool replace_file(const std::string &path, std::string_view data);

// The same replacement written piece by piece, for a file too long to hold in
// memory (a capture that runs for hours): open() makes the checks and refusals
// of replace_file, write() appends, commit() flushes and renames over the old
// file. Until commit() the old file stays as it was, also when the writer is
// destroyed first or the process is killed. Each call blocks on file I/O only
// and returns false with errno set. One thread at a time.
class PLATFORM_API FileReplacement {
public:
    FileReplacement();
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    bool open(const std::string &path);
    bool write(std::string_view data);
    bool commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The sentence to show for an errno value that a profile function left:
// system_error_text, except for ENODEV, which these functions use only for a
// path that is not a regular file.
PLATFORM_API std::string profile_error_text(int error);

// WritePrivateProfileString: loads the file (creating it when missing), sets
// the key as ProfileFile::set does and saves atomically. True on success;
// false with errno set otherwise, leaving the file as it was.
PLATFORM_API bool profile_write_string(const std::string &path, std::string_view section,
                                       std::string_view key, std::string_view value);

// Value conversions for the formats the files are defined by. Each returns
// true when a value was read; *out is untouched on false. Text after the
// number is ignored; when end is given it receives the index just past the
// number, so that a caller can insist on the whole text.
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
