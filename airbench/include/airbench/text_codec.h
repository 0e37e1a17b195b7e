#pragma once

// Number fields, transmit payload text and the byte renderer shared by the
// transmit panel and the packet dump. Pure functions: no locks, no state,
// callable from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airbench {

inline constexpr int DATA_MODE_HEX = 0;
inline constexpr int DATA_MODE_ASCII = 1;

// Every field is read as at most this many characters (bytes of UTF-8).
inline constexpr size_t kFieldTextMax = 1023;

// Payloads longer than this are cut to it.
inline constexpr int kMaxTxPayload = 250;

// What a non-printable byte renders as in text mode without escapes: U+2022.
inline constexpr std::string_view kBullet = "\xE2\x80\xA2";

// C integer literals with automatic base (0x/0X hexadecimal, leading 0 octal,
// else decimal), optional leading blanks and sign, reading up to the first
// character that does not fit; text without a number reads as 0.
// parse_u8_text: the value when it lies in 0..255, else -1.
int16_t parse_u8_text(std::string_view text);
// parse_u16_text: the value when it lies in 0..65535, else -1.
int32_t parse_u16_text(std::string_view text);
// The data-word field: magnitudes beyond 32 bits read as 0xFFFFFFFF; a minus
// sign negates modulo 2^32.
uint32_t parse_u32_word(std::string_view text);

// True when the text, blanks around it aside, is wholly one such literal: an
// optional sign, then "0x" or "0X" and at least one hexadecimal digit, or a
// leading 0 and octal digits, or decimal digits. The number fields refuse any
// other text rather than read its start (or nothing) as a number.
bool is_integer_text(std::string_view text);
// The data word's magnitude fits 32 bits (the word is then parse_u32_word).
bool fits_u32_word(std::string_view text);

// The configuration dialog's number fields, which are decimal only: a
// decimal integer with optional blanks (spaces, tabs) around it and an
// optional sign, and nothing else (no base prefix: "010" is ten). Otherwise
// nullopt, also for a magnitude far beyond any field's 32 bits (past about
// 10^13), so that no text can overflow the result.
std::optional<int64_t> parse_decimal_field(std::string_view text);

// Payload parsers. out may be null to count only; at most max bytes are read.
// Both return the number of bytes.
int parse_hex_text(std::string_view text, uint8_t *out, int max);
int parse_c_text(std::string_view text, uint8_t *out, int max);
// text starts at a backslash. Returns the characters consumed (backslash
// included); a result of 1 means no byte (a backslash at the end).
int parse_escape(std::string_view text, uint8_t *out);
// Mode DATA_MODE_HEX or DATA_MODE_ASCII; -1 for any other mode. The text is
// the data field's whole text: unlike the number fields it is not cut to
// kFieldTextMax, since 250 bytes in hex take 1250 characters.
int parse_tx_data(int mode, uint8_t *out, int max, std::string_view text);
// Every byte the text holds, without a limit; -1 for an unknown mode.
int count_tx_data(int mode, std::string_view text);
// The byte counter: "(%d bytes)" with the count that will be sent (at most
// kMaxTxPayload), or "(%d of %d bytes)" when the text holds more than that.
std::string tx_byte_count_text(int mode, std::string_view text);
// A mode switch: every byte of the text in mode from, rendered in mode to
// with escapes, a backslash byte as "\\" so that switching back gives the
// same bytes. Stops before a byte whose rendering would pass max_chars (the
// field's room), so no byte is ever half shown; a field of a few thousand
// characters holds far more bytes than are ever sent. Nothing for an unknown
// mode.
std::optional<std::string> convert_tx_data(int from, int to, std::string_view text,
                                           size_t max_chars);

// Renders bytes: mode 0 "0x%02x " per byte; mode 1 printable bytes as they
// are and others as "\x%02x" (escape set) or the bullet (escape clear); other
// modes give "". The result is cut to fit dest with its terminator, never in
// the middle of a bullet. Returns the length written (without terminator).
size_t format_bytes(int mode, char *dest, size_t dest_size, const uint8_t *bytes, size_t count,
                    bool escape);
// The same into a string cut to max_chars bytes.
std::string format_bytes(int mode, const uint8_t *bytes, size_t count, bool escape,
                         size_t max_chars = kFieldTextMax);

// The text broken at blanks into lines of at most width bytes; a word longer
// than that stands on a line of its own, whole. Runs of blanks between words
// become one at a break. Empty text gives no line.
std::vector<std::string> wrap_words(std::string_view text, size_t width);

// The same, but breaking between clauses ("; ", the semicolon kept at the
// end of its line) where a clause fits a line, so that a figure stays beside
// its unit; a clause longer than a line is broken at blanks.
std::vector<std::string> wrap_clauses(std::string_view text, size_t width);

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cut_utf8(std::string &text, size_t max);

}  // namespace airbench
