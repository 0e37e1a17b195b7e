#include <platform/profile.h>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

bool quoted(std::string_view s)
{
    return s.size() >= 2 && is_quote(s.front()) && s.back() == s.front();
}

std::string_view unquote(std::string_view s) { return quoted(s) ? s.substr(1, s.size() - 2) : s; }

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
std::optional<std::string_view> section_name(std::string_view raw)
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
std::optional<KeyLine> key_line(std::string_view raw)
{
    const std::string_view t = trim(raw);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return std::nullopt;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

bool has_line_break(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// errno for a path that exists but is not a regular file.
int not_regular_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENODEV; }

// The text to write for value: one with its own matching quotes goes inside
// one more pair, since reading takes a pair off.
std::string quote_for_write(std::string_view value)
{
    std::string out;
    if (quoted(value)) {
        out.reserve(value.size() + 2);
        out.append("\"").append(value).append("\"");
    } else {
        out.assign(value);
    }
    return out;
}

}  // namespace

bool ProfileFile::load(const std::string &path)
{
    lines_.clear();
    bom_ = false;
    try {
        // Checked before opening: opening a FIFO blocks, opening a device may
        // act on it.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISREG(st.st_mode)) {
            errno = not_regular_error(st.st_mode);
            return false;
        }
        if (static_cast<uintmax_t>(st.st_size) > kMaxProfileSize) {
            errno = EFBIG;
            return false;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT;
        // The path may have been replaced since the check.
        int err = 0;
        if (::fstat(fd, &st) != 0)
            err = errno;
        else if (!S_ISREG(st.st_mode))
            err = not_regular_error(st.st_mode);
        else if (static_cast<uintmax_t>(st.st_size) > kMaxProfileSize)
            err = EFBIG;
        if (err != 0) {
            ::close(fd);
            errno = err;
            return false;
        }
        std::string data;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                ::close(fd);
                errno = err;
                return false;
            }
            if (n == 0)
                break;
            if (data.size() + static_cast<size_t>(n) > kMaxProfileSize) {
                ::close(fd);
                errno = EFBIG;
                return false;
            }
            data.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);

        std::string_view rest(data);
        if (rest.substr(0, kBom.size()) == kBom) {
            bom_ = true;
            rest.remove_prefix(kBom.size());
        }
        while (!rest.empty()) {
            const size_t brk = rest.find_first_of("\r\n");
            Line line;
            line.raw.assign(rest.substr(0, brk));
            if (brk == std::string_view::npos) {
                line.end = lines_.empty() ? LineEnd::Lf : lines_.front().end;
                rest = {};
            } else if (rest[brk] == '\r' && brk + 1 < rest.size() && rest[brk + 1] == '\n') {
                line.end = LineEnd::CrLf;
                rest.remove_prefix(brk + 2);
            } else {
                line.end = rest[brk] == '\r' ? LineEnd::Cr : LineEnd::Lf;
                rest.remove_prefix(brk + 1);
            }
            lines_.push_back(std::move(line));
        }
        return true;
    } catch (const std::bad_alloc &) {
        lines_.clear();
        bom_ = false;
        errno = ENOMEM;
        return false;
    }
}

ProfileFile::LineEnd ProfileFile::new_line_end() const
{
    return lines_.empty() ? LineEnd::Lf : lines_.front().end;
}

bool ProfileFile::locate_section(std::string_view section, size_t *header, size_t *end) const
{
    section = trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = section_name(lines_[i].raw);
        if (!name || !iequals(*name, section))
            continue;
        size_t j = i + 1;
        while (j < lines_.size() && !section_name(lines_[j].raw))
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
    if (!locate_section(section, &header, &end))
        return std::nullopt;
    const std::string_view wanted = trim(key);
    for (size_t i = header + 1; i < end; ++i) {
        const auto kl = key_line(lines_[i].raw);
        if (kl && iequals(kl->key, wanted))
            return std::string(unquote(kl->value));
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
    if (section.empty() || section.find(']') != std::string_view::npos || has_line_break(section) ||
        key.empty() || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';' || has_line_break(key) || has_line_break(value)) {
        errno = EINVAL;
        return false;
    }
    const LineEnd line_end = new_line_end();
    const std::string written = quote_for_write(value);

    std::string text;
    text.reserve(key.size() + written.size() + 1);
    text.append(key).append("=").append(written);

    size_t header, end;
    if (!locate_section(section, &header, &end)) {
        // Appended piecewise: GCC 12 at -O3 reports a false -Wrestrict for
        // "[" + std::string(...).
        std::string heading;
        heading.reserve(section.size() + 2);
        heading.append("[").append(section).append("]");
        lines_.push_back(Line{std::move(heading), line_end});
        lines_.push_back(Line{std::move(text), line_end});
        return true;
    }
    size_t insert_at = header + 1;
    for (size_t i = header + 1; i < end; ++i) {
        const auto kl = key_line(lines_[i].raw);
        if (!kl)
            continue;
        if (iequals(kl->key, key)) {
            lines_[i].raw = std::move(text);
            return true;
        }
        insert_at = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at),
                  Line{std::move(text), line_end});
    return true;
}

std::string ProfileFile::text() const
{
    std::string out;
    if (bom_)
        out += kBom;
    for (const Line &l : lines_) {
        out += l.raw;
        switch (l.end) {
        case LineEnd::Lf: out += '\n'; break;
        case LineEnd::CrLf: out += "\r\n"; break;
        case LineEnd::Cr: out += '\r'; break;
        }
    }
    return out;
}

bool ProfileFile::save(const std::string &path) const
{
    try {
        const std::string data = text();
        if (data.size() > kMaxProfileSize) {
            errno = EFBIG;
            return false;
        }
        return replace_file(path, data);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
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
    if (!file.load(path))
        return false;
    return file.set(section, key, value) && file.save(path);
}

}  // namespace platform
