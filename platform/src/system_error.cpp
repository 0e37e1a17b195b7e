#include <platform/system_error.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// strerror_r comes in two shapes depending on the feature macros; both are
// thread-safe, unlike strerror.
[[maybe_unused]] const char *pick(int result, const char *buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char *pick(const char *result, const char *) { return result; }

}  // namespace

std::string system_error_text(int code)
{
    char buffer[256] = {};
    const char *text = pick(::strerror_r(code, buffer, sizeof buffer), buffer);
    if (!text || !*text)
        return "Unknown error " + std::to_string(code);
    return text;
}

int last_system_error() { return errno; }

}  // namespace platform
