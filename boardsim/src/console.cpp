#include "console.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace boardsim {

namespace {

// A hex number with or without "0x", no larger than max.
bool parse_hex(const std::string &text, unsigned long max, unsigned long *out)
{
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8)
        return false;
    char *end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
    if (*end != '\0' || v > max)
        return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    *out = v;
    return true;
}

bool parse_dec(const std::string &text, long min, long max, long *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parse_bytes(const std::vector<std::string> &words, size_t from, std::vector<uint8_t> *out)
{
    for (size_t i = from; i < words.size(); ++i) {
        unsigned long b = 0;
        if (!parse_hex(words[i], 0xFF, &b))
            return false;
        out->push_back(uint8_t(b));
    }
    return true;
}

}  // namespace

CommandResult run_command(Board &board, const std::string &line, std::ostream &out)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return CommandResult::kDone;
    const std::string &cmd = words[0];
    auto bad = [&](const char *usage) {
        out << "usage: " << usage << "\n";
        return CommandResult::kBadArguments;
    };

    if (cmd == "quit" || cmd == "exit")
        return CommandResult::kQuit;
    if (cmd == "help") {
        out << command_help(board);
        return CommandResult::kDone;
    }
    if (cmd == "int") {
        std::vector<uint8_t> data;
        if (!parse_bytes(words, 1, &data))
            return bad("int [BYTES]");
        board.send_user_interrupt(data);
        return CommandResult::kDone;
    }
    if (cmd == "event") {
        unsigned long kind = 0, peer = 0;
        long rssi = 0;
        std::vector<uint8_t> payload;
        if (words.size() < 4 || !parse_hex(words[1], 0xFF, &kind) ||
            !parse_hex(words[2], 0xFF, &peer) || !parse_dec(words[3], -128, 127, &rssi) ||
            !parse_bytes(words, 4, &payload))
            return bad("event KIND PEER RSSI [BYTES]");
        board.send_event(uint8_t(kind), uint8_t(peer), int8_t(rssi), payload);
        return CommandResult::kDone;
    }
    if (cmd == "i2c") {
        unsigned long code = 0;
        if (words.size() != 2 || !parse_hex(words[1], 0xFF, &code))
            return bad("i2c CODE");
        board.send_i2c_error(uint8_t(code));
        return CommandResult::kDone;
    }
    if (cmd == "silent") {
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off"))
            return bad("silent on|off");
        board.set_silent(words[1] == "on");
        out << "silent " << words[1] << "\n";
        return CommandResult::kDone;
    }
    if (cmd == "notice") {
        unsigned long type = 0;
        if (words.size() != 2 || !parse_hex(words[1], 0xFF, &type))
            return bad("notice TYPE");
        board.send_notice(uint8_t(type));
        return CommandResult::kDone;
    }
    if (cmd == "fail") {
        unsigned long ep = 0;
        // Only the board's three endpoints: a fault armed on any other would
        // wait silently for a transfer that never comes.
        if (words.size() != 2 || !parse_hex(words[1], 0xFF, &ep) ||
            (ep != kNoticeEndpoint && ep != kRequestEndpoint && ep != kDataEndpoint))
            return bad("fail ENDPOINT (81, 04 or 88)");
        board.fail_next_transfer(uint8_t(ep));
        return CommandResult::kDone;
    }
    if (cmd == "release") {
        unsigned long word = 0;
        if (words.size() != 2 || !parse_hex(words[1], 0xFFFF, &word))
            return bad("release WORD");
        board.set_release(uint16_t(word));
        return CommandResult::kDone;
    }
    if (board.firmware().command(line, out))
        return CommandResult::kDone;
    out << "unknown command: " << cmd << " (try help)\n";
    return CommandResult::kUnknown;
}

std::string command_help(Board &board)
{
    std::string text =
        "int [BYTES]                  user interrupt (notice 3) with optional data bytes\n"
        "event KIND PEER RSSI [BYTES] MAC event (notice 2); RSSI in dBm, the rest in hex\n"
        "i2c CODE                     I2C error report (notice 16) with the code\n"
        "silent on|off                stop or resume answering requests\n"
        "notice TYPE                  a bare notice of any type, TYPE in hex (10 is 16)\n"
        "fail ENDPOINT                fail the next transfer on the endpoint (81, 04, 88)\n"
        "release WORD                 device release word seen at the next open\n"
        "help                         this list\n"
        "quit                         stop serving and exit\n";
    const std::string firmware = board.firmware().help();
    if (!firmware.empty()) {
        text += firmware;
        if (text.back() != '\n')
            text += '\n';
    }
    return text;
}

}  // namespace boardsim
