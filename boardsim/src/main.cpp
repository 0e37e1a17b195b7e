// boardsim: serves one simulated board to the device layer of other
// processes over a Unix-domain socket in the per-user runtime directory.

#include <boardsim/basic_firmware.h>
#include <boardsim/board.h>
#include <boardsim/trx5590_firmware.h>

#include <trxcapture/capture.h>

#include <platform/device.h>
#include <platform/getopt_error.h>
#include <platform/termination_signals.h>
#include <platform/usb_driver_interface.h>

#include "console.h"
#include "socket_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Differs from EXIT_FAILURE, which main returns when the options were good but something could not
// be set up.
constexpr int kExitUsage = 2;  // the command line was wrong

std::mutex g_out_lock;  // one writer at a time on stdout

// Adds a newline only where the text lacks one, so console output that already ends in one gets no
// blank line. The flush makes each line appear at once even when stdout is a pipe or a file.
void print_line(const std::string &line)
{
    std::lock_guard<std::mutex> hold(g_out_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (line.empty() || line.back() != '\n')
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Options {
    uint16_t release = boardsim::kDefaultRelease;
    std::string serial;
    std::string eeprom_file;
    bool basic = false;
    bool quiet = false;
    bool count_boards = false;
    // Optional, so that parse_options can tell a given --seed from none when it checks --basic,
    // and make_firmware can keep the firmware's own default.
    std::optional<uint32_t> seed;
    std::vector<boardsim::firmware::PeerUpdate> peers;
    std::string replay_file;
};

// Ends with the heading of the command list; main appends the commands of the chosen firmware.
const char *kUsage =
    "usage: boardsim [options]\n"
    "Serves one simulated TRX5590 target board on a socket in the runtime\n"
    "directory; programs of this user find it as a present board.\n"
    "\n"
    "options:\n"
    "  --release WORD   device release word (firmware version), hex; default 0x0032\n"
    "  --serial TEXT    serial number string; default SIM<pid>\n"
    "  --eeprom FILE    keep the EEPROM in FILE, so that it survives a restart\n"
    "  --basic          run the minimal firmware (version and empty answers only)\n"
    "                   instead of the TRX5590 firmware model\n"
    "  --quiet          do not print a line per request\n"
    "  --seed N         seed of the simulated channel, backoff and readback values\n"
    "                   (decimal); the same seed repeats a run; default 1\n"
    "  --peer ADDR[:MODE][:loss=P][:return-loss=P][:rssi=MEAN[,SPREAD]]\n"
    "                   set up the simulated peer at ADDR (hex): MODE present,\n"
    "                   absent or echo; loss of packets to it and of its\n"
    "                   acknowledgements and echoes (0..1); the RSSI it is heard\n"
    "                   at, mean and spread in dBm. Repeatable; for instance\n"
    "                   --peer 06:echo:loss=0.1:rssi=-72,4\n"
    "  --replay FILE    play the received packets of the capture FILE back as if\n"
    "                   heard, with their recorded gaps (the replay command),\n"
    "                   from the first request of the program that opens the board\n"
    "  --count-boards   print how many boards (real or simulated) are present\n"
    "                   now, and exit; scripts use it to see whether a board\n"
    "                   is there already\n"
    "  --help           this text\n"
    "  --version        print the program's version and exit\n"
    "\n"
    "commands on standard input (without stdin it serves until SIGTERM):\n";

// If both --help and --version are given, the last one wins. --count-boards is a flag of its own,
// which main looks at after the version and before the help.
enum class Task { kServe, kHelp, kVersion };

// Empty when the options are good, else what is wrong with them.
std::string parse_options(int argc, char **argv, Options *o, Task *task)
{
    // Starts above every character code, so that no long option collides with 'h' or with the ':'
    // and '?' that getopt_long returns itself.
    enum {
        kRelease = 256,
        kSerial,
        kEeprom,
        kBasic,
        kQuiet,
        kSeed,
        kPeer,
        kReplay,
        kCountBoards,
        kVersion
    };
    static const struct option kOptions[] = {
        {"release", required_argument, nullptr, kRelease},
        {"serial", required_argument, nullptr, kSerial},
        {"eeprom", required_argument, nullptr, kEeprom},
        {"basic", no_argument, nullptr, kBasic},
        {"quiet", no_argument, nullptr, kQuiet},
        {"seed", required_argument, nullptr, kSeed},
        {"peer", required_argument, nullptr, kPeer},
        {"replay", required_argument, nullptr, kReplay},
        {"count-boards", no_argument, nullptr, kCountBoards},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // The leading colon makes getopt_long return ':' for a missing value instead of '?', so the
    // two mistakes get different messages.
    static const char kShortOptions[] = ":h";
    opterr = 0;  // the caller reports what is wrong, once
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        const std::string v = optarg ? optarg : "";
        switch (c) {
        case 'h': *task = Task::kHelp; break;
        case kVersion: *task = Task::kVersion; break;
        case kRelease: {
            char *end = nullptr;
            const unsigned long word = std::strtoul(v.c_str(), &end, 16);
            // strtoul stops at the first character it cannot use, so *end shows whether the whole
            // text was a number. An empty text passes that test and needs its own. "32" and "0x32"
            // both give 0x0032; "10000" is too large.
            if (v.empty() || *end != '\0' || word > 0xFFFF)
                return "--release takes a hex word up to FFFF, not '" + v + "'";
            o->release = uint16_t(word);
            break;
        }
        case kSerial:
            if (v.empty())
                return "--serial needs a text";
            o->serial = v;
            break;
        case kEeprom:
            if (v.empty())
                return "--eeprom needs a file name";
            o->eeprom_file = v;
            break;
        case kSeed: {
            char *end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an old value
            // would look like an error.
            errno = 0;
            const unsigned long long seed = std::strtoull(v.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the value around, so the sign is refused by
            // hand. 4294967295 passes, 4294967296 does not.
            if (v.empty() || v[0] == '-' || *end != '\0' || errno || seed > 0xFFFFFFFFull)
                return "--seed takes a decimal number up to 4294967295, not '" + v + "'";
            o->seed = uint32_t(seed);
            break;
        }
        case kPeer: {
            std::string why;
            const auto update = boardsim::parse_peer_option(v, &why);
            if (!update)
                return "--peer " + v + ": " + why;
            o->peers.push_back(*update);
            break;
        }
        case kReplay:
            if (v.empty())
                return "--replay needs a capture file";
            o->replay_file = v;
            break;
        case kBasic: o->basic = true; break;
        case kQuiet: o->quiet = true; break;
        case kCountBoards: o->count_boards = true; break;
        case ':':  // optopt names the option that lacks its value
            // For a long option optopt holds the number from the table above, so the same
            // constants serve here.
            switch (optopt) {
            case kRelease: return "--release needs a word";
            case kSerial: return "--serial needs a text";
            case kEeprom: return "--eeprom needs a file name";
            case kSeed: return "--seed needs a number";
            case kPeer: return "--peer needs a peer, for instance 06:echo:loss=0.1";
            case kReplay: return "--replay needs a capture file";
            // Each option that takes a value today has its case; this answers for one added
            // without its own message.
            default: return std::string(argv[optind - 1]) + " needs a value";
            }
        default: return platform::getopt_error(argv, optind, optopt, kShortOptions);
        }
    }
    // getopt_long leaves optind at the first argument that is no option; the program takes none.
    if (optind < argc)
        return "unexpected argument '" + std::string(argv[optind]) + "'";
    // Checked after the loop because the options may come in either order.
    if (o->basic && (o->seed || !o->peers.empty()))
        return "--seed and --peer belong to the TRX5590 firmware, not --basic";
    if (o->basic && !o->replay_file.empty())
        return "--replay belongs to the TRX5590 firmware, not --basic";
    return {};
}

// Throws when the EEPROM file cannot be used.
std::unique_ptr<boardsim::Firmware> make_firmware(const Options &o)
{
    // The basic firmware is given none of the other options.
    if (o.basic)
        return std::make_unique<boardsim::BasicFirmware>();
    boardsim::Trx5590Options fw;
    fw.eeprom_file = o.eeprom_file;
    fw.seed = o.seed.value_or(fw.seed);
    auto firmware = boardsim::make_trx5590_firmware(std::move(fw));
    // Applied in command-line order, so where an address is repeated the later update comes on top
    // of the earlier one.
    for (const auto &update : o.peers)
        firmware->update_peer(update);
    return firmware;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    // Set before parsing so that --serial replaces it. The process id keeps simulators that run
    // side by side apart.
    options.serial = "SIM" + std::to_string(::getpid());
    Task task = Task::kServe;
    if (const std::string bad = parse_options(argc, argv, &options, &task); !bad.empty()) {
        std::fprintf(stderr, "boardsim: %s (try --help)\n", bad.c_str());
        return kExitUsage;
    }
    if (task == Task::kVersion) {
        std::printf("boardsim %s\n", TRX_VERSION);
        return EXIT_SUCCESS;
    }

    if (options.count_boards) {
        // No board has been made in this process yet, so the count does not include one of its
        // own.
        std::printf("%zu\n",
                    platform::enumerate_device_interfaces(platform::usbdrv::board_interface_class())
                        .size());
        return EXIT_SUCCESS;
    }

    // Before any thread starts; every thread inherits the mask.
    const int signal_fd = platform::take_termination_signals();
    if (signal_fd < 0) {
        std::fprintf(stderr, "boardsim: signalfd: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
    }

    if (task == Task::kHelp) {
        // The command list includes the firmware's; its EEPROM file is not
        // needed for that.
        Options plain = options;
        plain.eeprom_file.clear();
        // This board only supplies the command list and is never served. --basic still counts
        // here, so the help shows the commands of the firmware that would run.
        boardsim::Board board(make_firmware(plain));
        std::cout << kUsage << boardsim::command_help(board);
        return EXIT_SUCCESS;
    }

    std::unique_ptr<boardsim::Firmware> firmware;
    // An EEPROM file that cannot be used ends the program here with a message, before any socket
    // exists.
    try {
        firmware = make_firmware(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return EXIT_FAILURE;
    }

    if (!options.replay_file.empty()) {
        // Checked now, so that a wrong file is said at once and not when a
        // program first calls.
        std::ifstream f(options.replay_file, std::ios::binary);
        // These bytes serve the check only. The replay command opens the file again by name at the
        // first request, so it must still be there then.
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f),
                                         std::istreambuf_iterator<char>()};
        // The iterators read the stream's buffer directly and leave the state of f alone, so it
        // still tells whether the file could be opened.
        std::string error = f ? "" : std::strerror(errno);
        // The parser's own reason is kept; the fixed text stands in when it gives none.
        if (error.empty() && !trxcapture::read_pcapng(bytes, &error))
            error = error.empty() ? "not a capture" : error;
        if (!error.empty()) {
            std::fprintf(stderr, "boardsim: --replay %s: %s\n", options.replay_file.c_str(),
                         error.c_str());
            return EXIT_FAILURE;
        }
    }

    boardsim::BoardIdentity identity;
    identity.release = options.release;
    identity.serial = options.serial;
    boardsim::Board board(std::move(firmware), identity);
    board.set_log([](const std::string &line) { print_line("boardsim: " + line); });

    // Even with --quiet the observer is needed while a replay waits to be started; with neither a
    // log nor a replay none is set.
    if (!options.quiet || !options.replay_file.empty()) {
        // A plain pointer is enough, because the board owns both the firmware and the observer
        // that uses it.
        boardsim::Firmware *fw = &board.firmware();
        const bool quiet = options.quiet;
        std::string replay = options.replay_file;
        // The lambda is mutable because it clears its own copy of the file name, which makes the
        // replay start once. It waits for a request because the replay command refuses to run
        // before the firmware has been given timers.
        board.set_request_observer([fw, quiet, replay](std::span<const uint8_t> request) mutable {
            if (!replay.empty()) {
                std::ostringstream out;
                // The command takes the rest of its line as the file name, so a name with blanks
                // needs no quoting.
                fw->command("replay " + replay, out);
                // Cleared whatever the command answered, so a replay that fails is reported once
                // and not tried again at each request.
                replay.clear();
                print_line(out.str());
            }
            if (quiet)
                return;
            char op[8];
            // An empty request has no opcode and is shown as 0x00.
            std::snprintf(op, sizeof op, "0x%02x", request.empty() ? 0 : request[0]);
            print_line(std::string("request ") + op + ": " + fw->describe_request(request));
        });
    }

    int err = 0;
    const std::string path = boardsim::SocketServer::default_path(&err);
    if (path.empty()) {
        std::fprintf(stderr, "boardsim: no usable runtime directory: %s\n", std::strerror(err));
        return EXIT_FAILURE;
    }
    // Declared after the board, so on every return from here on the server is destroyed first,
    // while the board it refers to still exists.
    boardsim::SocketServer server(board);
    server.set_log([](const std::string &line) { print_line("boardsim: " + line); });
    err = server.start(path);
    if (err != 0) {
        std::fprintf(stderr, "boardsim: cannot serve on %s: %s\n", path.c_str(),
                     std::strerror(err));
        return EXIT_FAILURE;
    }
    // Printed only once start has succeeded, so whoever waits for this line can connect.
    print_line("boardsim: serving board " + options.serial + " on " + path);

    // The program stays in this call while it serves. The signals taken at the start arrive
    // through signal_fd, not through a handler, so after SIGTERM too the server can be stopped in
    // order below.
    boardsim::run_console(board, signal_fd, print_line);
    server.stop();
    print_line("boardsim: stopped");
    return EXIT_SUCCESS;
}
