#pragma once

// Atomic replacement of a file, for every file the programs save (profiles,
// register settings, exports, captures), which must never be left torn or
// half-written.
//
// The new content goes to a temporary file in the same directory (unnamed
// while it is written, where the file system allows, so a writer killed on
// the way leaves nothing), is flushed to disk and renamed over the old one,
// so a crash or a full disk leaves either the old file or the new one, never
// a torn one. The replacement keeps the old file's mode, owner and group, and
// is refused where a write in place would be (a write-protected file) or
// where the owner or group cannot be kept. A symbolic link, dangling or not,
// is written through to its target.
//
// All functions block on file I/O only and may be called from any thread; two
// threads or processes replacing the same file at once each write a complete
// file, and the last rename wins.

#include <platform/export.h>

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at path atomically with data. False with errno set when
// the file could not be written; the old file is then unchanged. Besides the
// system's errors: EISDIR or ENODEV when path is not a regular file, EPERM
// when the owner or group cannot be kept (a user other than root saving a
// file that is not fully theirs). ProfileFile::save is this with a size limit.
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

// The sentence to show for an errno value that a replacement or a profile
// function left: system_error_text, except for ENODEV, which these functions
// use only for a path that is not a regular file.
PLATFORM_API std::string profile_error_text(int error);

}  // namespace platform
