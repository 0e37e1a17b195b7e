#pragma once

// The application object and command line of the Qt programs. Each program
// keeps its own options in one parser; these helpers give every program the
// same identity, --help, --version and exit codes.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace platform::qt {

// Who a program is: its name (application name, --version), its desktop
// entry's name without ".desktop", and the description --help starts with.
struct ProgramIdentity {
    const char *name;
    const char *desktop_id;
    const char *description;
};

// Exit codes shared by the programs: the command line was wrong (2), or the
// program could not start (1).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStartFailed = 1;

// The application object, with name, organisation, version and desktop file
// name set. When the command
// line asks only for text (--help, --help-all, --version) it is a plain
// QCoreApplication, so that the text is printed without a display; otherwise
// a QApplication. Call once, first thing in main().
std::unique_ptr<QCoreApplication> create_application(int &argc, char **argv,
                                                     const ProgramIdentity &program);

// Adds --help and --version to a parser holding the program's own options and
// parses the application's arguments. Prints help or version and exits with 0
// when asked to; prints what is wrong to stderr and exits with kExitUsage on a
// bad command line. Returns only when the program is to go on.
void parse_command_line(QCommandLineParser &parser, const ProgramIdentity &program);

// parse_command_line for a program whose one option of its own is
// --fast-link, which the Qt programs share. True when it was given: the
// program then sets the link's fast cadence itself.
bool parse_fast_link_command_line(const ProgramIdentity &program);

// The link options the Qt programs share: --fast-link and --board NAME.
struct LinkOptions {
    bool fast_link = false;
    std::optional<std::string> board;  // --board's name, when given
};
// parse_command_line for a program whose own options are the link options;
// the program then applies them itself (the cadence, PlUsbSelectBoard).
LinkOptions parse_link_command_line(const ProgramIdentity &program);

// Ends a program that cannot start: "<command>: <why>" on stderr, exit
// kExitStartFailed.
[[noreturn]] void exit_start_failed(const std::string &why);

// An icon drawn from an SVG file (a resource path such as ":/icons/x.svg") at
// the sizes window managers and About boxes ask for. Null when the file cannot
// be read as SVG. GUI thread.
QIcon icon_from_svg(const QString &path);

}  // namespace platform::qt
