#pragma once

// The per-user directory that holds the single-user lock and the sockets of
// boardsim processes.

#include <platform/export.h>

#include <string>

namespace platform {

// "$XDG_RUNTIME_DIR/trx5590" when XDG_RUNTIME_DIR is set and not empty, else
// "/tmp/trx5590-<uid>". Created with mode 0700 when missing; an existing one
// of ours with wider permissions is narrowed to 0700. Refused (empty result,
// *error set) when the path is a symlink (ELOOP), not a directory (ENOTDIR)
// or owned by another user (EPERM), or on any system failure (its errno).
// Never follows a link at the last component. Does not block; any thread.
PLATFORM_API std::string runtime_dir(int *error);

// The same checks for any directory: true when path is a real directory (not
// a symlink) owned by this user, after narrowing its mode to 0700. Does not
// create it. *error as above.
PLATFORM_API bool check_private_dir(const std::string &path, int *error);

}  // namespace platform
