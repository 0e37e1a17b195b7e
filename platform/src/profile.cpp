#include <platform/profile.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view raw)
{
    const std::string_view t = trim(raw);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const size_t close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(t.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// The key and value of a "key=value" line; nullopt for comments and lines
// without '='.
std::optional<KeyLine> keyLine(std::string_view raw)
{
    const std::string_view t = trim(raw);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return std::nullopt;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool writeAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file a write to path must replace: the target of a symbolic link.
std::string resolveTarget(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(path.c_str(), nullptr)) {
            std::string out(real);
            std::free(real);
            return out;
        }
    }
    return path;
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

bool ProfileFile::load(const std::string &path)
{
    lines_.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);

    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = data.size();
        Line line;
        line.raw = data.substr(start, end - start);
        if (!line.raw.empty() && line.raw.back() == '\r') {
            line.raw.pop_back();
            line.crlf = true;
        }
        lines_.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool ProfileFile::locateSection(std::string_view section, size_t *header, size_t *end) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = sectionName(lines_[i].raw);
        if (!name || !iequals(*name, section))
            continue;
        size_t j = i + 1;
        while (j < lines_.size() && !sectionName(lines_[j].raw))
            ++j;
        *header = i;
        *end = j;
        return true;
    }
    return false;
}

std::optional<std::string> ProfileFile::find(std::string_view section, std::string_view key) const
{
    size_t header, end;
    if (!locateSection(section, &header, &end))
        return std::nullopt;
    const std::string_view wanted = trim(key);
    for (size_t i = header + 1; i < end; ++i) {
        const auto kl = keyLine(lines_[i].raw);
        if (kl && iequals(kl->key, wanted))
            return std::string(kl->value);
    }
    return std::nullopt;
}

std::string ProfileFile::get(std::string_view section, std::string_view key,
                             std::string_view def) const
{
    auto v = find(section, key);
    return v ? *v : std::string(def);
}

bool ProfileFile::set(std::string_view section, std::string_view key, std::string_view value)
{
    section = trim(section);
    key = trim(key);
    if (section.empty() || section.find(']') != std::string_view::npos || hasLineBreak(section) ||
        key.empty() || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';' || hasLineBreak(key) || hasLineBreak(value)) {
        errno = EINVAL;
        return false;
    }
    bool crlf = false;
    for (const Line &l : lines_)
        crlf = crlf || l.crlf;

    std::string text;
    text.reserve(key.size() + value.size() + 1);
    text.append(key).append("=").append(value);

    size_t header, end;
    if (!locateSection(section, &header, &end)) {
        // Appended piecewise: GCC 12 at -O3 reports a false -Wrestrict for
        // "[" + std::string(...).
        std::string heading;
        heading.reserve(section.size() + 2);
        heading.append("[").append(section).append("]");
        lines_.push_back(Line{std::move(heading), crlf});
        lines_.push_back(Line{std::move(text), crlf});
        return true;
    }
    size_t insertAt = header + 1;
    for (size_t i = header + 1; i < end; ++i) {
        const auto kl = keyLine(lines_[i].raw);
        if (!kl)
            continue;
        if (iequals(kl->key, key)) {
            lines_[i].raw = std::move(text);
            return true;
        }
        insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  Line{std::move(text), crlf});
    return true;
}

std::string ProfileFile::text() const
{
    std::string out;
    for (const Line &l : lines_) {
        out += l.raw;
        out += l.crlf ? "\r\n" : "\n";
    }
    return out;
}

bool ProfileFile::save(const std::string &path) const
{
    const std::string target = resolveTarget(path);
    const std::string dir = directoryOf(target);
    const std::string base =
        target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);

    struct stat old;
    const bool existed = ::stat(target.c_str(), &old) == 0;

    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The name is cut so that a long file name cannot exceed the limit.
        tmp = dir + "/." + base.substr(0, 100) + "." + std::to_string(::getpid()) + "." +
              std::to_string(tempCounter.fetch_add(1)) + ".tmp";
        // 0666 lets the umask decide, as for any newly created file.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = true;
    if (existed)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, text()) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    // The rename itself must reach the disk for the new file to survive a
    // crash; failing to sync the directory does not undo the write.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::string profile_read_string(const std::string &path, std::string_view section,
                                std::string_view key, std::string_view def)
{
    ProfileFile file;
    if (!file.load(path))
        return std::string(def);
    return file.get(section, key, def);
}

int profile_read_int(const std::string &path, std::string_view section, std::string_view key,
                     int def)
{
    ProfileFile file;
    if (!file.load(path))
        return def;
    const auto v = file.find(section, key);
    if (!v)
        return def;
    int32_t n = 0;
    return scan_int(*v, &n) ? n : 0;
}

bool profile_write_string(const std::string &path, std::string_view section, std::string_view key,
                          std::string_view value)
{
    ProfileFile file;
    if (!file.load(resolveTarget(path)))
        return false;
    return file.set(section, key, value) && file.save(path);
}

// sscanf itself gives the exact C semantics (whitespace, signs, prefixes,
// widths, overflow); the formats are literals so that the compiler checks
// them against the destination types.
bool scan_hex_prefixed(std::string_view text, uint32_t *out)
{
    const std::string s(text);
    unsigned v;
    if (std::sscanf(s.c_str(), "0x%x", &v) != 1)
        return false;
    *out = v;
    return true;
}

bool scan_hex_prefixed_6(std::string_view text, uint32_t *out)
{
    const std::string s(text);
    unsigned v;
    if (std::sscanf(s.c_str(), "0x%06x", &v) != 1)
        return false;
    *out = v;
    return true;
}

bool scan_hex_prefixed_2(std::string_view text, uint32_t *out)
{
    const std::string s(text);
    unsigned v;
    if (std::sscanf(s.c_str(), "0x%02x", &v) != 1)
        return false;
    *out = v;
    return true;
}

bool scan_unsigned(std::string_view text, uint32_t *out)
{
    const std::string s(text);
    unsigned v;
    if (std::sscanf(s.c_str(), "%u", &v) != 1)
        return false;
    *out = v;
    return true;
}

bool scan_int(std::string_view text, int32_t *out)
{
    const std::string s(text);
    int v;
    if (std::sscanf(s.c_str(), "%d", &v) != 1)
        return false;
    *out = v;
    return true;
}

bool scan_double(std::string_view text, double *out)
{
    const std::string s(text);
    double v;
    if (std::sscanf(s.c_str(), "%lf", &v) != 1)
        return false;
    *out = v;
    return true;
}

bool scan_float(std::string_view text, float *out)
{
    const std::string s(text);
    float v;
    if (std::sscanf(s.c_str(), "%f", &v) != 1)
        return false;
    *out = v;
    return true;
}

std::string format_value(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

}  // namespace platform
