#include <platform/hex_digit.h>
#include <platform/profile.h>

#include <platform/system_error.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

bool quoted(std::string_view s)
{
    return s.size() >= 2 && isQuote(s.front()) && s.back() == s.front();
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

bool writeAll(int fd, std::string_view data)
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

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write to path must replace: the end of a chain of symbolic
// links, followed by hand because realpath fails on a dangling one, and a
// write through a dangling link creates its target.
bool resolveTarget(const std::string &path, std::string *out)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = std::move(p);
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
        if (n < 0)
            return false;
        if (n == 0 || static_cast<size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(n));
        p = link.front() == '/' ? link : directoryOf(p) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// errno for a path that exists but is not a regular file.
int notRegularError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENODEV; }

// The one temporary name of a file's saves: "." + the file's name + ".tmp",
// the name cut so that a long one cannot exceed the limit.
std::string tempName(const std::string &dir, const std::string &base)
{
    return dir + "/." + base.substr(0, 200) + ".tmp";
}

enum class Claim { Free, Busy, Failed };

// The temporary name is taken: by a writer that holds a lock on it (busy),
// or by one that died (no lock): that one is removed. Free means the name may
// be taken again now.
Claim clearStaleTemp(const std::string &name)
{
    int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Claim::Free;
        // Not ours to lock (a link or other file put there, one we may not
        // open): nothing of value, and it blocks every save.
        return ::unlink(name.c_str()) == 0 || errno == ENOENT ? Claim::Free : Claim::Failed;
    }
    Claim claim = Claim::Busy;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file at that name: a writer renames it away while it
        // holds the lock.
        struct stat held, named;
        claim = Claim::Free;
        if (::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
            ::unlink(name.c_str()) != 0 && errno != ENOENT)
            claim = Claim::Failed;
    } else if (errno != EWOULDBLOCK) {
        claim = Claim::Failed;
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return claim;
}

// Tries place until the temporary name is ours; waits out a writer that holds
// it, for a while. place returns 0, or an errno (EEXIST: the name is taken).
template <typename Place>
bool claimTempName(const std::string &name, Place place)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const int err = place();
        if (err == 0)
            return true;
        if (err != EEXIST) {
            errno = err;
            return false;
        }
        switch (clearStaleTemp(name)) {
        case Claim::Free: break;
        case Claim::Busy: ::usleep(1000); break;
        case Claim::Failed: return false;
        }
    }
    errno = EBUSY;
    return false;
}

// The file a save writes before it replaces the old one. Unnamed (O_TMPFILE)
// where the file system has them, so that a writer killed while writing or
// flushing leaves nothing behind; it gets the temporary name only for the
// moment between its link and the rename. Elsewhere the temporary name from
// the start. A writer holds a lock on its file from before it has the name,
// so a name without a lock is a dead writer's, and the next save removes it.
class Replacement {
public:
    ~Replacement()
    {
        if (named_)
            ::unlink(name_.c_str());
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool open(const std::string &dir, const std::string &base)
    {
        name_ = tempName(dir, base);
        // 0666 lets the umask decide, as for any newly created file.
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return ::flock(fd_, LOCK_EX) == 0;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        named_ = claimTempName(name_, [this] {
            fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ < 0)
                return errno;
            if (::flock(fd_, LOCK_EX) != 0) {
                const int err = errno;
                ::unlink(name_.c_str());
                ::close(fd_);
                fd_ = -1;
                return err;
            }
            return 0;
        });
        return named_;
    }

    int fd() const { return fd_; }

    // Renames the file over target, then lets it go.
    bool commit(const std::string &target)
    {
        if (!named_) {
            const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
            named_ = claimTempName(name_, [&] {
                if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name_.c_str(), AT_SYMLINK_FOLLOW) ==
                    0)
                    return 0;
                // Without /proc, the descriptor itself (needs a capability).
                if (errno == ENOENT &&
                    ::linkat(fd_, "", AT_FDCWD, name_.c_str(), AT_EMPTY_PATH) == 0)
                    return 0;
                return errno;
            });
            if (!named_)
                return false;
        }
        if (::rename(name_.c_str(), target.c_str()) != 0)
            return false;
        named_ = false;
        const int fd = fd_;
        fd_ = -1;
        // The content is already on disk: a failing close cannot undo the
        // rename, so it is not reported.
        ::close(fd);
        return true;
    }

private:
    int fd_ = -1;
    std::string name_;
    bool named_ = false;  // name_ is ours and must go if the save fails
};

// The text to write for value: one with its own matching quotes goes inside
// one more pair, since reading takes a pair off.
std::string quoteForWrite(std::string_view value)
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
            errno = notRegularError(st.st_mode);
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
            err = notRegularError(st.st_mode);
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

ProfileFile::LineEnd ProfileFile::newLineEnd() const
{
    return lines_.empty() ? LineEnd::Lf : lines_.front().end;
}

bool ProfileFile::locateSection(std::string_view section, size_t *header, size_t *end) const
{
    section = trim(section);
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
    if (section.empty() || section.find(']') != std::string_view::npos || hasLineBreak(section) ||
        key.empty() || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';' || hasLineBreak(key) || hasLineBreak(value)) {
        errno = EINVAL;
        return false;
    }
    const LineEnd lineEnd = newLineEnd();
    const std::string written = quoteForWrite(value);

    std::string text;
    text.reserve(key.size() + written.size() + 1);
    text.append(key).append("=").append(written);

    size_t header, end;
    if (!locateSection(section, &header, &end)) {
        // Appended piecewise: GCC 12 at -O3 reports a false -Wrestrict for
        // "[" + std::string(...).
        std::string heading;
        heading.reserve(section.size() + 2);
        heading.append("[").append(section).append("]");
        lines_.push_back(Line{std::move(heading), lineEnd});
        lines_.push_back(Line{std::move(text), lineEnd});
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
                  Line{std::move(text), lineEnd});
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

struct FileReplacement::State {
    std::string target, dir;
    Replacement repl;
};

FileReplacement::FileReplacement() = default;
FileReplacement::~FileReplacement() = default;

bool FileReplacement::open(const std::string &path)
{
    try {
        auto state = std::make_unique<State>();
        if (!resolveTarget(path, &state->target))
            return false;
        const std::string &target = state->target;
        state->dir = directoryOf(target);

        struct stat old;
        bool existed = false;
        if (::lstat(target.c_str(), &old) == 0) {
            if (!S_ISREG(old.st_mode)) {
                errno = notRegularError(old.st_mode);
                return false;
            }
            // Refused where a write in place would be: a write-protected file
            // is kept on purpose, though the directory would allow replacing.
            const int probe =
                ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (probe < 0)
                return false;
            const bool same = ::fstat(probe, &old) == 0 && S_ISREG(old.st_mode);
            ::close(probe);
            if (!same) {
                errno = ENODEV;
                return false;
            }
            existed = true;
        } else if (errno != ENOENT) {
            return false;
        }

        Replacement &repl = state->repl;
        if (!repl.open(state->dir, baseOf(target)))
            return false;
        if (existed) {
            struct stat mine;
            if (::fstat(repl.fd(), &mine) != 0)
                return false;
            // The owner and group go first: changing them clears the set-id
            // bits that the mode then restores.
            if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
                ::fchown(repl.fd(), old.st_uid, old.st_gid) != 0) {
                errno = EPERM;
                return false;
            }
            if (::fchmod(repl.fd(), old.st_mode & 07777) != 0)
                return false;
        }
        state_ = std::move(state);
        return true;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

bool FileReplacement::write(std::string_view data)
{
    if (!state_) {
        errno = EBADF;
        return false;
    }
    return writeAll(state_->repl.fd(), data);
}

bool FileReplacement::commit()
{
    if (!state_) {
        errno = EBADF;
        return false;
    }
    const auto state = std::move(state_);
    try {
        if (::fsync(state->repl.fd()) != 0 || !state->repl.commit(state->target))
            return false;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
    // The rename itself must reach the disk for the new file to survive a
    // crash; failing to sync the directory does not undo the write.
    const int dfd = ::open(state->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool replace_file(const std::string &path, std::string_view data)
{
    FileReplacement file;
    return file.open(path) && file.write(data) && file.commit();
}

std::string profile_error_text(int error)
{
    if (error == ENODEV)
        return "Not a regular file";
    return system_error_text(error);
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

namespace {

// "0x" and at least one digit right after it; maxDigits 0 takes every digit
// and refuses a value above 32 bits.
bool scanHex(std::string_view text, size_t maxDigits, uint32_t *out, size_t *end)
{
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x')
        return false;
    uint64_t value = 0;
    size_t i = 2;
    for (; i < text.size() && (maxDigits == 0 || i - 2 < maxDigits); ++i) {
        const int d = hex_digit_value(text[i]);
        if (d < 0)
            break;
        value = value * 16 + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFu)
            return false;
    }
    if (i == 2)
        return false;
    *out = static_cast<uint32_t>(value);
    if (end)
        *end = i;
    return true;
}

// Where a C99 hexadecimal float would start: blanks as scanf skips them, a
// sign, then "0x" or "0X".
bool hexFloatAhead(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    return i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
}

void setEnd(size_t *end, int consumed)
{
    if (end)
        *end = static_cast<size_t>(consumed);
}

}  // namespace

bool scan_hex_prefixed(std::string_view text, uint32_t *out, size_t *end)
{
    return scanHex(text, 0, out, end);
}

bool scan_hex_prefixed_6(std::string_view text, uint32_t *out, size_t *end)
{
    return scanHex(text, 6, out, end);
}

bool scan_hex_prefixed_2(std::string_view text, uint32_t *out, size_t *end)
{
    return scanHex(text, 2, out, end);
}

// sscanf itself gives the exact C semantics of the decimal forms
// (whitespace, signs, overflow); the formats are literals so that the
// compiler checks them against the destination types.
bool scan_unsigned(std::string_view text, uint32_t *out, size_t *end)
{
    const std::string s(text);
    unsigned v;
    int consumed = 0;
    if (std::sscanf(s.c_str(), "%u%n", &v, &consumed) != 1)
        return false;
    *out = v;
    setEnd(end, consumed);
    return true;
}

bool scan_int(std::string_view text, int32_t *out, size_t *end)
{
    const std::string s(text);
    int v;
    int consumed = 0;
    if (std::sscanf(s.c_str(), "%d%n", &v, &consumed) != 1)
        return false;
    *out = v;
    setEnd(end, consumed);
    return true;
}

bool scan_double(std::string_view text, double *out, size_t *end)
{
    const std::string s(text);
    double v;
    int consumed = 0;
    if (hexFloatAhead(s) || std::sscanf(s.c_str(), "%lf%n", &v, &consumed) != 1)
        return false;
    *out = v;
    setEnd(end, consumed);
    return true;
}

bool scan_float(std::string_view text, float *out, size_t *end)
{
    const std::string s(text);
    float v;
    int consumed = 0;
    if (hexFloatAhead(s) || std::sscanf(s.c_str(), "%f%n", &v, &consumed) != 1)
        return false;
    *out = v;
    setEnd(end, consumed);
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
