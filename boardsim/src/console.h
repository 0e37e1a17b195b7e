#pragma once

// The commands the boardsim program reads on standard input: the board's own
// faults first, then whatever the firmware's command() takes.

#include <boardsim/board.h>

#include <ostream>
#include <string>

namespace boardsim {

enum class CommandResult { kDone, kQuit, kUnknown, kBadArguments };

// Runs one command line against the board; replies and errors go to out.
// Any thread (the board's own members are thread-safe).
CommandResult run_command(Board &board, const std::string &line, std::ostream &out);

// The command list, one per line, the firmware's included.
std::string command_help(Board &board);

}  // namespace boardsim
