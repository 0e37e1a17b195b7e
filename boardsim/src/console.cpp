/*
 * Turns text lines into calls on a Board and reads those lines from standard input. run_console()
 * polls a signal descriptor and standard input, cuts the input at newlines and passes each line to
 * run_command(), which tries the board's own commands first and offers the rest to the firmware.
 * Replies are collected per line and printed as one piece. From the input side only a quit result
 * ends the loop; usage errors and unknown commands just produce text.
 */
#include "console.h"

#include "console_numbers.h"

#include <cerrno>
#include <poll.h>
#include <sstream>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace boardsim {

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
        const auto data = console::parse_byte_words(words, 1);
        if (!data)
            return bad("int [BYTES]");
        board.send_user_interrupt(*data);
        return CommandResult::kDone;
    }
    if (cmd == "event") {
        // Checked first because words[1] to words[3] are read below. The payload starts at index
        // 4, so event 1 2 -60 has exactly the four words needed and names no bytes.
        if (words.size() < 4)
            return bad("event KIND PEER RSSI [BYTES]");
        const auto kind = console::parse_hex(words[1], 0xFF);
        const auto peer = console::parse_hex(words[2], 0xFF);
        const auto rssi = console::parse_dec(words[3], -128, 127);
        const auto payload = console::parse_byte_words(words, 4);
        if (!kind || !peer || !rssi || !payload)
            return bad("event KIND PEER RSSI [BYTES]");
        board.send_event(uint8_t(*kind), uint8_t(*peer), int8_t(*rssi), *payload);
        return CommandResult::kDone;
    }
    if (cmd == "i2c") {
        // The word count is tested before words[1] is touched; a missing or surplus argument ends
        // in the same usage message as a bad number.
        const auto code = words.size() == 2 ? console::parse_hex(words[1], 0xFF) : std::nullopt;
        if (!code)
            return bad("i2c CODE");
        board.send_i2c_error(uint8_t(*code));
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
        const auto type = words.size() == 2 ? console::parse_hex(words[1], 0xFF) : std::nullopt;
        if (!type)
            return bad("notice TYPE");
        board.send_notice(uint8_t(*type));
        return CommandResult::kDone;
    }
    if (cmd == "fail") {
        const auto ep = words.size() == 2 ? console::parse_hex(words[1], 0xFF) : std::nullopt;
        // Only the board's three endpoints: a fault armed on any other would
        // wait silently for a transfer that never comes.
        if (!ep || (*ep != PL_WIRE_EP_NOTICE_ADDRESS && *ep != PL_WIRE_EP_REQUEST_ADDRESS &&
                    *ep != PL_WIRE_EP_DATA_ADDRESS))
            return bad("fail ENDPOINT (81, 04 or 88)");
        board.fail_next_transfer(uint8_t(*ep));
        return CommandResult::kDone;
    }
    if (cmd == "release") {
        const auto word = words.size() == 2 ? console::parse_hex(words[1], 0xFFFF) : std::nullopt;
        if (!word)
            return bad("release WORD");
        board.set_release(uint16_t(*word));
        return CommandResult::kDone;
    }
    // Reached only by names not handled above, so a firmware command cannot replace a built-in
    // one. The firmware gets the whole line, not the split words.
    if (board.firmware().command(line, out))
        return CommandResult::kDone;
    out << "unknown command: " << cmd << " (try help)\n";
    return CommandResult::kUnknown;
}

void run_console(Board &board, int signal_fd, const std::function<void(const std::string &)> &print)
{
    bool watch_stdin = true;
    std::string pending;
    for (bool running = true; running;) {
        // poll() skips an entry whose descriptor is -1, which is how standard input is left out
        // once it has ended.
        struct pollfd fds[2] = {{signal_fd, POLLIN, 0}, {watch_stdin ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at before the input, so a signal wins over commands that arrived with it. The
        // read takes the signal off the descriptor; its content does not matter.
        if (fds[0].revents & POLLIN) {
            struct signalfd_siginfo info;
            [[maybe_unused]] ssize_t n = ::read(signal_fd, &info, sizeof info);
            break;
        }
        // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and is handled
        // as the end. With POLLNVAL, descriptor 0 is not open, so the end is assumed without a
        // read.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buf[1024];
            const ssize_t n = (fds[1].revents & POLLNVAL) ? 0 : ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Were it still watched, poll() would report the ended input at once each time and
                // the loop would spin.
                watch_stdin = false;  // serve on until a signal
                print("boardsim: console closed; serving until stopped");
                continue;
            }
            pending.append(buf, size_t(n));
            size_t nl;
            // A read may hold several lines or part of one: given int 01, a newline and sil, the
            // first is run and sil stays in pending for the next read. Testing running as well
            // keeps lines after a quit from being run.
            while (running && (nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                std::ostringstream out;
                if (run_command(board, line, out) == CommandResult::kQuit)
                    running = false;
                if (!out.str().empty())
                    print(out.str());
            }
            if (pending.size() > 4096)
                pending.clear();  // no command is that long
        }
    }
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
    // The firmware's list may lack a final newline; one is added then, so the text ends with a
    // full line. An empty list adds nothing.
    const std::string firmware = board.firmware().help();
    if (!firmware.empty()) {
        text += firmware;
        if (text.back() != '\n')
            text += '\n';
    }
    return text;
}

}  // namespace boardsim
