#pragma once

// Cuts a fuzzer's input into the pieces a target needs. Every read is
// bounded by what is left, so a short input gives short or empty pieces.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    size_t left() const { return size_ - pos_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16()
    {
        const uint16_t lo = byte();
        return uint16_t(lo | (byte() << 8));
    }
    // A piece of the length given by the next byte (at most what is left).
    std::span<const uint8_t> piece()
    {
        const size_t n = std::min<size_t>(byte(), left());
        std::span<const uint8_t> out(data_ + pos_, n);
        pos_ += n;
        return out;
    }
    std::vector<uint8_t> bytes() { return to_vector(piece()); }
    // Text up to the next newline (not included), or the rest.
    std::string line()
    {
        const size_t start = pos_;
        while (pos_ < size_ && data_[pos_] != '\n')
            ++pos_;
        std::string out(reinterpret_cast<const char *>(data_ + start), pos_ - start);
        if (pos_ < size_)
            ++pos_;
        return out;
    }

    static std::vector<uint8_t> to_vector(std::span<const uint8_t> s)
    {
        return {s.begin(), s.end()};
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Stops the fuzzer with a message when a property that must hold does not
// (libFuzzer reports the abort as a crash and keeps the input).
[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what)
{
    if (!ok)
        fail(what);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional, as in libFuzzer: a target that needs set-up once per process.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
