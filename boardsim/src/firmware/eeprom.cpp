/*
 * Holds the EEPROM contents in memory and, when given a file name, mirrors them to disk. The
 * constructor loads the file, reads are served from memory, and each successful change rewrites
 * the whole file through changed(). A failed save does not fail the write that caused it: memory
 * keeps the new value and the reason is left in save_error_.
 */
#include <boardsim/firmware/eeprom.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace boardsim::firmware {

namespace {

// The sum is taken in size_t, so an address near 0xFFFF cannot wrap round and appear to fit.
bool fits(uint16_t address, std::size_t length)
{
    return std::size_t{address} + length <= Eeprom::kCapacity;
}

// Reads errno, so it must run before another call can change it.
std::string errno_text(const std::string &what, const std::filesystem::path &path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

Eeprom::Eeprom(std::filesystem::path backing_file) : file_(std::move(backing_file))
{
    // Erased cells read as FF. This is also the content when no file is named or none exists yet;
    // the first change then creates it.
    data_.fill(0xFF);
    if (file_.empty())
        return;
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec))
        return;
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read EEPROM file " + file_.string());
    in.read(reinterpret_cast<char *>(data_.data()), static_cast<std::streamsize>(data_.size()));
    const bool full = in.gcount() == static_cast<std::streamsize>(data_.size());
    // Reading exactly the capacity does not reach the end of the file, so one more look is needed
    // to catch a longer one.
    const bool at_end = full && in.peek() == std::ifstream::traits_type::eof();
    if (!full || !at_end) {
        throw std::runtime_error("EEPROM file " + file_.string() + " does not hold exactly " +
                                 std::to_string(kCapacity) + " bytes");
    }
}

std::optional<uint8_t> Eeprom::read_byte(uint16_t address) const
{
    if (!fits(address, 1))
        return std::nullopt;
    return data_[address];
}

bool Eeprom::write_byte(uint16_t address, uint8_t value)
{
    if (!fits(address, 1))
        return false;
    data_[address] = value;
    changed();
    return true;
}

std::optional<uint32_t> Eeprom::read_word(uint16_t address) const
{
    // All four bytes must fit, so a word starting in the last three bytes is refused. Words need
    // no alignment.
    if (!fits(address, 4))
        return std::nullopt;
    return uint32_t{data_[address]} << 24 | uint32_t{data_[address + 1u]} << 16 |
           uint32_t{data_[address + 2u]} << 8 | uint32_t{data_[address + 3u]};
}

bool Eeprom::write_word(uint16_t address, uint32_t value)
{
    if (!fits(address, 4))
        return false;
    // High byte first, matching read_word(): 0x12D391 is stored as 00 12 D3 91.
    for (unsigned i = 0; i < 4; ++i)
        data_[address + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    changed();
    return true;
}

bool Eeprom::erase_page(uint16_t address)
{
    if (!fits(address, 1))
        return false;
    // Rounds down to the page start, so any address inside a page erases all of it.
    const std::size_t start = address - address % kPageSize;
    std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(start), kPageSize, uint8_t{0xFF});
    changed();
    return true;
}

void Eeprom::erase_all()
{
    data_.fill(0xFF);
    changed();
}

// Whole image to a temporary file beside the target, then rename, so a crash
// mid-write never leaves a torn EEPROM behind.
void Eeprom::changed()
{
    if (file_.empty())
        return;
    // The temporary file has to share the target's directory, because rename() cannot move a file
    // across file systems.
    const std::filesystem::path dir = file_.has_parent_path() ? file_.parent_path() : ".";
    std::string tmpl = (dir / (file_.filename().string() + ".XXXXXX")).string();
    // mkstemp() writes the chosen name into tmpl, which the rename and the clean-up below rely on.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        save_error_ = errno_text("cannot create a temporary file for", file_);
        return;
    }
    std::size_t done = 0;
    while (done < data_.size()) {
        // write() may take only part of the data, so the loop resumes at done.
        const ssize_t n = ::write(fd, data_.data() + done, data_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    const bool written = done == data_.size() && ::fsync(fd) == 0;
    // close() may overwrite errno, which the message still needs.
    const int saved_errno = errno;
    ::close(fd);
    if (!written) {
        errno = saved_errno;
        save_error_ = errno_text("cannot write", file_);
        ::unlink(tmpl.c_str());
        return;
    }
    if (::rename(tmpl.c_str(), file_.c_str()) != 0) {
        save_error_ = errno_text("cannot replace", file_);
        ::unlink(tmpl.c_str());
        return;
    }
    // A later success clears an earlier failure, so the text describes the latest save.
    save_error_.clear();
}

}  // namespace boardsim::firmware
