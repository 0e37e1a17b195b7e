// boardsim: serves one simulated board to the device layer of other
// processes over a Unix-domain socket in the per-user runtime directory.

#include <boardsim/basic_firmware.h>
#include <boardsim/board.h>
#include <boardsim/trx5590_firmware.h>

#include <platform/device.h>
#include <platform/usb_driver_interface.h>

#include "console.h"
#include "socket_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_out_lock;  // one writer at a time on stdout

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
    std::optional<uint32_t> seed;
    std::vector<boardsim::firmware::PeerUpdate> peers;
};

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
    "  --count-boards   print how many boards (real or simulated) are present\n"
    "                   now, and exit; scripts use it to see whether a board\n"
    "                   is there already\n"
    "  --help           this text\n"
    "\n"
    "commands on standard input (without stdin it serves until SIGTERM):\n";

// Empty when the options are good, else what is wrong with them.
std::string parse_options(int argc, char **argv, Options *o, bool *help)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            *help = true;
        } else if (a == "--release") {
            if (!value(&v))
                return "--release needs a word";
            char *end = nullptr;
            const unsigned long word = std::strtoul(v.c_str(), &end, 16);
            if (v.empty() || *end != '\0' || word > 0xFFFF)
                return "--release takes a hex word up to FFFF, not '" + v + "'";
            o->release = uint16_t(word);
        } else if (a == "--serial") {
            if (!value(&o->serial) || o->serial.empty())
                return "--serial needs a text";
        } else if (a == "--eeprom") {
            if (!value(&o->eeprom_file) || o->eeprom_file.empty())
                return "--eeprom needs a file name";
        } else if (a == "--seed") {
            if (!value(&v))
                return "--seed needs a number";
            char *end = nullptr;
            errno = 0;
            const unsigned long long seed = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end != '\0' || errno || seed > 0xFFFFFFFFull)
                return "--seed takes a decimal number up to 4294967295, not '" + v + "'";
            o->seed = uint32_t(seed);
        } else if (a == "--peer") {
            if (!value(&v))
                return "--peer needs a peer, for instance 06:echo:loss=0.1";
            std::string why;
            const auto update = boardsim::parse_peer_option(v, &why);
            if (!update)
                return "--peer " + v + ": " + why;
            o->peers.push_back(*update);
        } else if (a == "--basic") {
            o->basic = true;
        } else if (a == "--quiet") {
            o->quiet = true;
        } else if (a == "--count-boards") {
            o->count_boards = true;
        } else {
            return "unknown option '" + a + "'";
        }
    }
    if (o->basic && (o->seed || !o->peers.empty()))
        return "--seed and --peer belong to the TRX5590 firmware, not --basic";
    return {};
}

// Throws when the EEPROM file cannot be used.
std::unique_ptr<boardsim::Firmware> make_firmware(const Options &o)
{
    if (o.basic)
        return std::make_unique<boardsim::BasicFirmware>();
    boardsim::Trx5590Options fw;
    fw.eeprom_file = o.eeprom_file;
    fw.seed = o.seed.value_or(fw.seed);
    auto firmware = boardsim::make_trx5590_firmware(std::move(fw));
    for (const auto &update : o.peers)
        firmware->update_peer(update);
    return firmware;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    options.serial = "SIM" + std::to_string(::getpid());
    bool help = false;
    if (const std::string bad = parse_options(argc, argv, &options, &help); !bad.empty()) {
        std::fprintf(stderr, "boardsim: %s (try --help)\n", bad.c_str());
        return 2;
    }

    if (options.count_boards) {
        std::printf("%zu\n",
                    platform::enumerate_device_interfaces(platform::usbdrv::board_interface_class())
                        .size());
        return 0;
    }

    // Signals are taken through a descriptor, so they must be blocked before
    // any thread starts; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::fprintf(stderr, "boardsim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    if (help) {
        // The command list includes the firmware's; its EEPROM file is not
        // needed for that.
        Options plain = options;
        plain.eeprom_file.clear();
        boardsim::Board board(make_firmware(plain));
        std::cout << kUsage << boardsim::command_help(board);
        return 0;
    }

    std::unique_ptr<boardsim::Firmware> firmware;
    try {
        firmware = make_firmware(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return 1;
    }

    boardsim::BoardIdentity identity;
    identity.release = options.release;
    identity.serial = options.serial;
    boardsim::Board board(std::move(firmware), identity);
    board.set_log([](const std::string &line) { print_line("boardsim: " + line); });

    if (!options.quiet) {
        boardsim::Firmware *fw = &board.firmware();
        board.set_request_observer([fw](std::span<const uint8_t> request) {
            char op[8];
            std::snprintf(op, sizeof op, "0x%02x", request.empty() ? 0 : request[0]);
            print_line(std::string("request ") + op + ": " + fw->describe_request(request));
        });
    }

    int err = 0;
    const std::string path = boardsim::SocketServer::default_path(&err);
    if (path.empty()) {
        std::fprintf(stderr, "boardsim: no usable runtime directory: %s\n", std::strerror(err));
        return 1;
    }
    boardsim::SocketServer server(board);
    server.set_log([](const std::string &line) { print_line("boardsim: " + line); });
    err = server.start(path);
    if (err != 0) {
        std::fprintf(stderr, "boardsim: cannot serve on %s: %s\n", path.c_str(),
                     std::strerror(err));
        return 1;
    }
    print_line("boardsim: serving board " + options.serial + " on " + path);

    bool watch_stdin = true;
    std::string pending;
    for (bool running = true; running;) {
        struct pollfd fds[2] = {{signal_fd, POLLIN, 0}, {watch_stdin ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            struct signalfd_siginfo info;
            [[maybe_unused]] ssize_t n = ::read(signal_fd, &info, sizeof info);
            break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buf[1024];
            const ssize_t n = (fds[1].revents & POLLNVAL) ? 0 : ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                watch_stdin = false;  // serve on until a signal
                continue;
            }
            pending.append(buf, size_t(n));
            size_t nl;
            while (running && (nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                std::ostringstream out;
                if (boardsim::run_command(board, line, out) == boardsim::CommandResult::kQuit)
                    running = false;
                if (!out.str().empty())
                    print_line(out.str());
            }
            if (pending.size() > 4096)
                pending.clear();  // no command is that long
        }
    }
    server.stop();
    print_line("boardsim: stopped");
    return 0;
}
