#pragma once

// The console of the boardsim program: the commands it reads on standard
// input (the board's own faults first, then whatever the firmware's
// command() takes) and the loop that reads them.

#include <boardsim/board.h>

#include <functional>
#include <ostream>
#include <string>

namespace boardsim {

enum class CommandResult { kDone, kQuit, kUnknown, kBadArguments };

// Runs one command line against the board; replies and errors go to out.
// Any thread (the board's own members are thread-safe).
CommandResult run_command(Board &board, const std::string &line, std::ostream &out);

// Runs the commands read on standard input until quit or a signal on
// signal_fd (a signalfd); when the input ends, it waits for the signal.
// Replies and notes go to print, one piece at a time.
void run_console(Board &board, int signal_fd,
                 const std::function<void(const std::string &)> &print);

// The command list, one per line, the firmware's included.
std::string command_help(Board &board);

}  // namespace boardsim
