#include <boardsim/trx5590_firmware.h>

#include <trxcapture/capture.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>

namespace boardsim {

using namespace firmware;

namespace {

// Bounds-checked big-endian reads over one request's arguments.
class Args {
public:
    explicit Args(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool has(std::size_t n) const { return bytes_.size() - pos_ >= n; }
    uint8_t u8() { return bytes_[pos_++]; }
    uint16_t u16()
    {
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32()
    {
        const uint32_t hi = u16();
        return hi << 16 | u16();
    }
    std::span<const uint8_t> block(std::size_t n)
    {
        const auto b = bytes_.subspan(pos_, n);
        pos_ += n;
        return b;
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

std::vector<uint8_t> be16(uint16_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::vector<uint8_t> be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::string hex(uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

std::string hex_bytes(std::span<const uint8_t> bytes, std::size_t limit)
{
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", bytes[i]);
        s += buf;
    }
    if (bytes.size() > limit)
        s += " ...";
    return s;
}

const char *opcode_name(uint8_t op)
{
    switch (op) {
    case kOpGetSwVersion: return "mac_get_sw_version";
    case kOpTxPacket: return "mac_tx_packet";
    case kOpPollDl: return "mac_poll_dl";
    case kOpMacInitialise: return "mac_initialise";
    case kOpMacClose: return "mac_close";
    case kOpPurgePacket: return "mac_purge_packet";
    case kOpReadChipReg: return "dd_read_5590_reg";
    case kOpWriteChipReg: return "dd_write_5590_reg";
    case kOpChipSelect: return "dd_trx5590_chip_sel";
    case kOpReadEeByte: return "dd_read_ee_byte";
    case kOpWriteEeByte: return "dd_write_ee_byte";
    case kOpReadEeWord: return "dd_read_ee_word";
    case kOpWriteEeWord: return "dd_write_ee_word";
    case kOpEraseEePage: return "dd_erase_ee_page";
    case kOpEraseEeAll: return "dd_erase_ee_all";
    case kOpConfigReadFromEe: return "config_read_from_ee";
    case kOpConfigUseDefaults: return "config_use_defaults";
    case kOpConfigSet: return "config_set";
    case kOpReadDutyCycle: return "phy_read_duty_cycle";
    default: return nullptr;
    }
}

// The arguments of a well-formed request, or nullopt when it is cut short.
std::optional<std::string> describe_args(uint8_t op, Args a)
{
    switch (op) {
    case kOpTxPacket: {
        if (!a.has(3))
            return std::nullopt;
        const uint8_t dest = a.u8(), ack = a.u8(), len = a.u8();
        if (!a.has(len))
            return std::nullopt;
        std::string s = hex(dest, 2) + ", " + hex(ack, 2) + ", " + hex(len, 2);
        if (len)
            s += ", " + hex_bytes(a.block(len), 32);
        return s;
    }
    case kOpPollDl: {
        if (!a.has(2))
            return std::nullopt;
        const uint8_t first = a.u8();
        return hex(first, 2) + ", " + hex(a.u8(), 2);
    }
    case kOpPurgePacket:
    case kOpReadChipReg:
    case kOpChipSelect:
        if (!a.has(1))
            return std::nullopt;
        return hex(a.u8(), 2);
    case kOpWriteChipReg:
        if (!a.has(4))
            return std::nullopt;
        return hex(a.u32(), 8);
    case kOpReadEeByte:
    case kOpReadEeWord:
    case kOpEraseEePage:
        if (!a.has(2))
            return std::nullopt;
        return hex(a.u16(), 4);
    case kOpWriteEeByte: {
        if (!a.has(3))
            return std::nullopt;
        const uint16_t addr = a.u16();
        return hex(addr, 4) + ", " + hex(a.u8(), 2);
    }
    case kOpWriteEeWord: {
        if (!a.has(6))
            return std::nullopt;
        const uint16_t addr = a.u16();
        return hex(addr, 4) + ", " + hex(a.u32(), 8);
    }
    case kOpConfigSet: {
        if (!a.has(2))
            return std::nullopt;
        const uint16_t n = a.u16();
        if (!a.has(n))
            return std::nullopt;
        std::string s = hex(n, 4);
        if (n)
            s += ", " + hex_bytes(a.block(n), 16);
        return s;
    }
    default: return std::string();
    }
}

std::optional<long> parse_number(const std::string &text, int base, long lo, long hi)
{
    if (text.empty())
        return std::nullopt;
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used, base);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (used != text.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Hex bytes given as separate tokens ("41 42") or run together ("4142").
std::optional<std::vector<uint8_t>> parse_hex_bytes(std::istream &in)
{
    std::vector<uint8_t> bytes;
    std::string token;
    while (in >> token) {
        if (token.starts_with("0x") || token.starts_with("0X"))
            token.erase(0, 2);
        if (token.empty() || token.size() % 2)
            return std::nullopt;
        for (std::size_t i = 0; i < token.size(); i += 2) {
            const auto b = parse_number(token.substr(i, 2), 16, 0, 255);
            if (!b)
                return std::nullopt;
            bytes.push_back(static_cast<uint8_t>(*b));
        }
    }
    return bytes;
}

const char *mode_name(PeerMode m)
{
    switch (m) {
    case PeerMode::Absent: return "absent";
    case PeerMode::Present: return "present";
    case PeerMode::Echo: return "echo";
    }
    return "?";
}

std::optional<PeerMode> parse_mode(const std::string &word)
{
    if (word == "present")
        return PeerMode::Present;
    if (word == "absent")
        return PeerMode::Absent;
    if (word == "echo")
        return PeerMode::Echo;
    return std::nullopt;
}

std::optional<double> parse_real(const std::string &text, double lo, double hi)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<double> parse_probability(const std::string &text)
{
    return parse_real(text, 0.0, 1.0);
}

std::optional<double> parse_rssi(const std::string &text) { return parse_real(text, -128, 127); }
std::optional<double> parse_spread(const std::string &text) { return parse_real(text, 0, 100); }

std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string describe_channel(const Peer &p)
{
    return "peer " + hex(p.address, 2) + " " + mode_name(p.mode) + ": rssi " + number(p.rssi_dbm) +
           " dBm spread " + number(p.rssi_spread_db) + ", loss " + number(p.loss) +
           ", return-loss " + number(p.return_loss);
}

const char *kPeerUsage =
    "usage: peer ADDR [present|absent|echo] [loss P] [return-loss P] [rssi MEAN [SPREAD]] (ADDR "
    "in hex, P 0..1, MEAN -128..127 dBm, SPREAD 0..100 dB)\n";

// An event message holds kind, peer, rssi and length behind its two leading
// bytes, all inside a one-byte length.
constexpr std::size_t kMaxEventPayload = 250;

constexpr std::size_t kMaxReplayFile = std::size_t{256} << 20;

}  // namespace

struct Trx5590Firmware::Core {
    explicit Core(Trx5590Options o)
        : options(std::move(o)), eeprom(options.eeprom_file), chip(options.seed),
          phy(options.clock), mac(phy, options.peers, options.seed * 2654435761u + 1)
    {
        apply(settings_from_image(image_from_eeprom(eeprom)));
    }

    void apply(const ProtocolSettings &s)
    {
        settings = s;
        mac.configure(s);
        phy.configure(s.baud_rate, s.preamble_length);
        for (uint32_t word : s.rx_regs)
            chip.load_word(word);
    }

    void i2c_error()
    {
        if (host)
            host->send_i2c_error(Eeprom::kI2cAddressNack);
    }

    std::vector<uint8_t> handle(std::span<const uint8_t> request);

    // The received packets of a capture, played back as if heard.
    struct Replay {
        struct Packet {
            std::chrono::microseconds offset;  // from the start of the replay
            uint8_t source;
            int8_t rssi_dbm;
            std::vector<uint8_t> payload;
        };
        std::string file;
        std::vector<Packet> packets;
        std::size_t next = 0;
        std::size_t dropped = 0;  // came while the MAC was closed
        bool stopped = false;
        std::chrono::steady_clock::time_point start;
        uint64_t generation = 0;  // a newer replay or a stop ends the older one's timers
    };

    std::chrono::steady_clock::time_point now() const
    {
        return options.clock ? options.clock() : std::chrono::steady_clock::now();
    }
    void replay_step(uint64_t generation);

    mutable std::recursive_mutex mutex;
    Trx5590Options options;  // guarded by mutex, like everything below
    Eeprom eeprom;
    Chip chip;
    Phy phy;
    Mac mac;
    ProtocolSettings settings;
    HostPort *host = nullptr;
    Mac::Schedule schedule;  // the board's timers, run under mutex; empty until attached
    Replay replay;
};

void Trx5590Firmware::Core::replay_step(uint64_t generation)
{
    using namespace std::chrono;
    if (generation != replay.generation)
        return;
    const auto elapsed = duration_cast<microseconds>(now() - replay.start);
    for (; replay.next < replay.packets.size() && replay.packets[replay.next].offset <= elapsed;
         ++replay.next) {
        const Replay::Packet &p = replay.packets[replay.next];
        if (mac.is_open())
            mac.receive(p.source, p.rssi_dbm, p.payload);
        else
            ++replay.dropped;
    }
    if (replay.next == replay.packets.size() || !schedule)
        return;
    // Packets closer than the timers' millisecond go out together.
    const auto wait = ceil<milliseconds>(replay.packets[replay.next].offset - elapsed);
    schedule(std::max(wait, milliseconds(1)), [this, generation] { replay_step(generation); });
}

std::vector<uint8_t> Trx5590Firmware::Core::handle(std::span<const uint8_t> request)
{
    if (request.empty())
        return {};
    Args a(request.subspan(1));
    switch (request[0]) {
    case kOpGetSwVersion: return {options.rpc_version, options.mac_version};
    case kOpTxPacket: {
        if (!a.has(3))
            return {kTxError};
        const uint8_t dest = a.u8(), ack = a.u8(), len = a.u8();
        if (!a.has(len))
            return {kTxError};
        return {mac.transmit(dest, ack != 0, a.block(len))};
    }
    case kOpPollDl: {
        if (!a.has(2))
            return {kTxError};
        const uint8_t bs = a.u8();
        return {mac.poll_downlink(bs, a.u8() != 0)};
    }
    case kOpMacInitialise: return {static_cast<uint8_t>(mac.initialise() ? 0 : 1)};
    case kOpMacClose: mac.close(); return {};
    case kOpPurgePacket:
        if (!a.has(1))
            return {1};
        return {static_cast<uint8_t>(mac.purge(a.u8()) ? 0 : 1)};
    case kOpReadChipReg:
        if (!a.has(1))
            return be32(0);
        return be32(chip.readback(a.u8()));
    case kOpWriteChipReg:
        if (a.has(4))
            chip.write_word(a.u32());
        return {};
    case kOpChipSelect:
        if (a.has(1))
            chip.select(a.u8() != 0);
        return {};
    case kOpReadEeByte: {
        if (!a.has(2))
            return {0xFF};
        const auto v = eeprom.read_byte(a.u16());
        if (!v)
            i2c_error();
        return {v.value_or(0xFF)};
    }
    case kOpWriteEeByte: {
        if (!a.has(3))
            return {};
        const uint16_t addr = a.u16();
        if (!eeprom.write_byte(addr, a.u8()))
            i2c_error();
        return {};
    }
    case kOpReadEeWord: {
        if (!a.has(2))
            return be32(0xFFFFFFFF);
        const auto v = eeprom.read_word(a.u16());
        if (!v)
            i2c_error();
        return be32(v.value_or(0xFFFFFFFF));
    }
    case kOpWriteEeWord: {
        if (!a.has(6))
            return {};
        const uint16_t addr = a.u16();
        if (!eeprom.write_word(addr, a.u32()))
            i2c_error();
        return {};
    }
    case kOpEraseEePage:
        if (a.has(2) && !eeprom.erase_page(a.u16()))
            i2c_error();
        return {};
    case kOpEraseEeAll: eeprom.erase_all(); return {};
    case kOpConfigReadFromEe: apply(settings_from_image(image_from_eeprom(eeprom))); return {};
    case kOpConfigUseDefaults: apply(default_settings()); return {};
    case kOpConfigSet: {
        if (!a.has(2))
            return {1};
        const uint16_t n = a.u16();
        if (!a.has(n))
            return {1};
        const auto words = image_from_block(a.block(n));
        if (!words)
            return {1};
        apply(settings_from_image(*words));
        return {0};
    }
    case kOpReadDutyCycle: return be16(phy.duty_cycle());
    default: return {};
    }
}

Trx5590Firmware::Trx5590Firmware(Trx5590Options options)
    : core_(std::make_shared<Core>(std::move(options)))
{
}

Trx5590Firmware::~Trx5590Firmware() = default;

void Trx5590Firmware::attach(HostPort *host, Timers *timers)
{
    auto guard = lock();
    core_->host = host;
    if (!timers) {
        core_->mac.attach(host, {});
        return;
    }
    // Timer callbacks may outlive the firmware; they do nothing once it is
    // gone.
    std::weak_ptr<Core> weak = core_;
    core_->schedule = [weak, timers](std::chrono::milliseconds delay, std::function<void()> fn) {
        timers->after(delay, [weak, fn = std::move(fn)] {
            if (const auto core = weak.lock()) {
                std::lock_guard g(core->mutex);
                fn();
            }
        });
    };
    core_->mac.attach(host, core_->schedule);
}

std::vector<uint8_t> Trx5590Firmware::handle_request(std::span<const uint8_t> request)
{
    auto guard = lock();
    return core_->handle(request);
}

std::string Trx5590Firmware::describe_request(std::span<const uint8_t> request) const
{
    if (request.empty())
        return "empty request";
    const uint8_t op = request[0];
    const char *name = opcode_name(op);
    if (!name)
        return "unknown opcode " + hex(op, 2) +
               (request.size() > 1 ? " (" + hex_bytes(request.subspan(1), 32) + ")" : "");
    const auto args = describe_args(op, Args(request.subspan(1)));
    if (!args)
        return std::string(name) + " (malformed: " + hex_bytes(request, 32) + ")";
    return std::string(name) + "(" + *args + ")";
}

std::string Trx5590Firmware::help() const
{
    return "rx ADDR RSSI BYTES           inject a packet from ADDR (hex) heard at RSSI dBm, "
           "payload in hex\n"
           "peer ADDR [present|absent|echo] [loss P] [return-loss P] [rssi MEAN [SPREAD]]\n"
           "                             set how the simulated peer at ADDR (hex) answers and\n"
           "                             its channel: loss of packets to it and of what comes\n"
           "                             back (0..1), RSSI mean and spread in dBm\n"
           "peers                        list the simulated peers, their channels and counts\n"
           "ee ADDR [COUNT]              dump COUNT (default 8) EEPROM words from byte address "
           "ADDR (hex)\n"
           "regs                         show the chip's registers and its chip select\n"
           "replay FILE [fast]           play the received packets of a capture (pcapng of\n"
           "                             trxcapture) back as if heard, with their recorded\n"
           "                             gaps, or fast: one after the other as the air allows\n"
           "replay [stop]                how far the replay is, or stop it\n";
}

bool Trx5590Firmware::command(const std::string &line, std::ostream &out)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word))
        return false;
    if (word == "rx") {
        std::string addr_text, rssi_text;
        in >> addr_text >> rssi_text;
        const auto addr = parse_number(addr_text, 16, 0, 255);
        const auto rssi = parse_number(rssi_text, 10, -128, 127);
        const auto payload = parse_hex_bytes(in);
        if (!addr || !rssi || !payload || payload->size() > kMaxEventPayload) {
            out << "usage: rx ADDR RSSI BYTES (ADDR and BYTES in hex, RSSI in dBm -128..127, at "
                   "most "
                << kMaxEventPayload << " bytes)\n";
            return true;
        }
        auto guard = lock();
        if (!core_->mac.is_open()) {
            out << "MAC closed: packet dropped\n";
            return true;
        }
        inject_rx(static_cast<uint8_t>(*addr), static_cast<int8_t>(*rssi), *payload);
        out << "received " << payload->size() << " bytes from "
            << hex(static_cast<uint32_t>(*addr), 2) << "\n";
        return true;
    }
    if (word == "peer") {
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        const auto addr = words.empty() ? std::nullopt : parse_number(words[0], 16, 0, 255);
        PeerUpdate update;
        bool good = addr && words.size() > 1;
        for (std::size_t i = 1; good && i < words.size(); ++i) {
            const std::string &w = words[i];
            const std::string next = i + 1 < words.size() ? words[i + 1] : std::string();
            if (const auto mode = parse_mode(w); mode && !update.mode) {
                update.mode = mode;
            } else if (w == "loss" && !update.loss && (update.loss = parse_probability(next))) {
                ++i;
            } else if (w == "return-loss" && !update.return_loss &&
                       (update.return_loss = parse_probability(next))) {
                ++i;
            } else if (w == "rssi" && !update.rssi_dbm && (update.rssi_dbm = parse_rssi(next))) {
                ++i;
                if (i + 1 < words.size() && (update.rssi_spread_db = parse_spread(words[i + 1])))
                    ++i;
            } else {
                good = false;
            }
        }
        if (!good) {
            out << kPeerUsage;
            return true;
        }
        update.address = static_cast<uint8_t>(*addr);
        auto guard = lock();
        core_->mac.update_peer(update);
        out << describe_channel(core_->mac.peers().at(update.address)) << "\n";
        return true;
    }
    if (word == "peers") {
        auto guard = lock();
        out << "unit address " << hex(core_->mac.address(), 2)
            << (core_->mac.is_open() ? "" : ", MAC closed") << "\n";
        for (const auto &[addr, peer] : core_->mac.peers()) {
            const PeerCounts c = core_->mac.peer_counts(addr);
            out << describe_channel(peer) << "; sent " << c.sent << ", dropped " << c.dropped
                << " to it and " << c.dropped_back << " back, echoed " << c.echoed << "\n";
        }
        out << "every other address absent\n";
        return true;
    }
    if (word == "ee") {
        std::string addr_text, count_text;
        in >> addr_text;
        const bool has_count = static_cast<bool>(in >> count_text);
        const auto addr = parse_number(addr_text, 16, 0, 0xFFFF);
        const auto count = has_count ? parse_number(count_text, 10, 1, Eeprom::kCapacity / 4)
                                     : std::optional<long>(8);
        if (!addr || !count) {
            out << "usage: ee ADDR [COUNT] (ADDR in hex, COUNT words, default 8)\n";
            return true;
        }
        auto guard = lock();
        long a = *addr;
        for (long i = 0; i < *count; ++i, a += 4) {
            const auto w =
                a <= 0xFFFF ? core_->eeprom.read_word(static_cast<uint16_t>(a)) : std::nullopt;
            if (!w) {
                out << (i % 4 ? "\n" : "") << hex(static_cast<uint32_t>(a), 4) << ": beyond the "
                    << Eeprom::kCapacity << "-byte EEPROM\n";
                return true;
            }
            if (i % 4 == 0)
                out << (i ? "\n" : "") << hex(static_cast<uint32_t>(a), 4) << ":";
            out << " " << hex(*w, 8);
        }
        out << "\n";
        if (!core_->eeprom.save_error().empty())
            out << "warning: " << core_->eeprom.save_error() << "\n";
        return true;
    }
    if (word == "replay")
        return replay_command(in, out), true;
    if (word == "regs") {
        auto guard = lock();
        out << "chip " << (core_->chip.selected() ? "selected" : "not selected") << "\n";
        for (int n = 0; n < Chip::kRegisterCount; ++n)
            out << "R" << n << (n < 10 ? " " : "") << " = " << hex(core_->chip.reg(n), 8) << "\n";
        return true;
    }
    return false;
}

void Trx5590Firmware::replay_command(std::istream &in, std::ostream &out)
{
    using namespace std::chrono;
    // The file name is the rest of the line, blanks included, but for a last
    // word "fast".
    std::string file;
    std::getline(in >> std::ws, file);
    while (!file.empty() && std::isspace(static_cast<unsigned char>(file.back())))
        file.pop_back();
    bool fast = false;
    if (const std::size_t blank = file.find_last_of(" \t");
        blank != std::string::npos && file.substr(blank + 1) == "fast") {
        fast = true;
        file.erase(file.find_last_not_of(" \t", blank) + 1);
    }
    if (file.empty() || (!fast && file == "stop")) {
        auto guard = lock();
        Core::Replay &r = core_->replay;
        const bool running = r.next < r.packets.size() && !r.stopped;
        const bool stop = !file.empty();
        if (r.file.empty() || (stop && !running)) {
            out << "no replay running\n";
            return;
        }
        out << (stop ? "stopped replay of " : "replay of ") << r.file << ": " << r.next << " of "
            << r.packets.size() << " packets played";
        if (r.dropped)
            out << ", " << r.dropped << " of them dropped (MAC closed)";
        out << (running || stop ? "" : r.stopped ? ", stopped" : ", done") << "\n";
        if (stop) {
            ++r.generation;
            r.stopped = true;
        }
        return;
    }
    // Read without the lock, so that the board's thread goes on meanwhile.
    std::ifstream f(file, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (f) {
        // A capture far beyond any session's: a wrong file chosen by mistake
        // must not exhaust memory.
        f.seekg(0, std::ios::end);
        const auto size = f.tellg();
        if (size > std::streamoff(kMaxReplayFile)) {
            out << "replay: " << file << " is larger than " << (kMaxReplayFile >> 20) << " MiB\n";
            return;
        }
        f.seekg(0);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (!f && !f.eof()) {
        out << "replay: cannot read " << file << ": " << std::strerror(errno) << "\n";
        return;
    }
    std::string error;
    const auto capture = trxcapture::read_pcapng(bytes, &error);
    if (!capture) {
        out << "replay: " << file << ": " << error << "\n";
        return;
    }
    auto guard = lock();  // the PHY's air time, and the replay itself
    if (!core_->schedule) {
        out << "replay: the board is not running\n";
        return;
    }
    Core::Replay &r = core_->replay;
    Core::Replay next;
    next.file = file;
    microseconds air{0};
    uint64_t first_ns = 0;
    for (const trxcapture::Event &e : capture->events) {
        if (e.kind != trxcapture::kReceived || e.payload.size() > kMaxEventPayload)
            continue;
        if (next.packets.empty())
            first_ns = e.time_ns;
        // Without fast the recorded times; a packet stamped before the first
        // (another writer's file out of order) goes at once.
        microseconds offset = air;
        if (!fast)
            offset = e.time_ns > first_ns
                         ? duration_cast<microseconds>(nanoseconds(e.time_ns - first_ns))
                         : microseconds(0);
        next.packets.push_back({offset, e.peer, e.rssi_dbm, e.payload});
        air += core_->phy.frame_air_time(e.payload.size());
    }
    if (next.packets.empty()) {
        out << "replay: " << file << " holds no received packets\n";
        return;
    }
    next.generation = r.generation + 1;
    next.start = core_->now();
    r = std::move(next);
    const double span = duration<double>(r.packets.back().offset).count();
    char line[64];
    std::snprintf(line, sizeof line, " over %.3f s", span);
    out << "replaying " << r.packets.size() << " received packets of " << file << line
        << (fast ? " (fast)" : "") << "\n";
    core_->replay_step(r.generation);
}

std::unique_lock<std::recursive_mutex> Trx5590Firmware::lock() const
{
    return std::unique_lock(core_->mutex);
}

Eeprom &Trx5590Firmware::eeprom() { return core_->eeprom; }
Chip &Trx5590Firmware::chip() { return core_->chip; }
Mac &Trx5590Firmware::mac() { return core_->mac; }
Phy &Trx5590Firmware::phy() { return core_->phy; }
const ProtocolSettings &Trx5590Firmware::settings() const { return core_->settings; }

uint32_t Trx5590Firmware::ee_word(uint16_t address) const
{
    auto guard = lock();
    return core_->eeprom.read_word(address).value_or(0xFFFFFFFF);
}

uint32_t Trx5590Firmware::chip_register(int n) const
{
    auto guard = lock();
    return core_->chip.reg(n);
}

bool Trx5590Firmware::chip_selected() const
{
    auto guard = lock();
    return core_->chip.selected();
}

void Trx5590Firmware::set_peer(uint8_t address, PeerMode mode)
{
    auto guard = lock();
    core_->mac.set_peer(address, mode);
}

void Trx5590Firmware::update_peer(const PeerUpdate &update)
{
    auto guard = lock();
    core_->mac.update_peer(update);
}

PeerCounts Trx5590Firmware::peer_counts(uint8_t address) const
{
    auto guard = lock();
    return core_->mac.peer_counts(address);
}

void Trx5590Firmware::inject_rx(uint8_t source, int8_t rssi_dbm, std::span<const uint8_t> payload)
{
    auto guard = lock();
    core_->mac.receive(source, rssi_dbm, payload);
}

std::unique_ptr<Trx5590Firmware> make_trx5590_firmware(Trx5590Options options)
{
    return std::make_unique<Trx5590Firmware>(std::move(options));
}

std::optional<PeerUpdate> parse_peer_option(const std::string &text, std::string *error)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(text.substr(from, colon - from));
    parts.push_back(text.substr(from));
    auto fail = [&](const std::string &why) -> std::optional<PeerUpdate> {
        *error = why;
        return std::nullopt;
    };
    const auto addr = parse_number(parts[0], 16, 0, 255);
    if (!addr)
        return fail("the peer's address is a hex number up to ff, not '" + parts[0] + "'");
    PeerUpdate update;
    update.address = static_cast<uint8_t>(*addr);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        const std::size_t eq = part.find('=');
        const std::string key = part.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        if (eq == std::string::npos) {
            if (!(update.mode = parse_mode(part)))
                return fail("'" + part + "' is not present, absent or echo");
        } else if (key == "loss" || key == "return-loss") {
            const auto p = parse_probability(value);
            if (!p)
                return fail(key + " takes a probability from 0 to 1, not '" + value + "'");
            (key == "loss" ? update.loss : update.return_loss) = p;
        } else if (key == "rssi") {
            const std::size_t comma = value.find(',');
            update.rssi_dbm = parse_rssi(value.substr(0, comma));
            if (comma != std::string::npos)
                update.rssi_spread_db = parse_spread(value.substr(comma + 1));
            if (!update.rssi_dbm || (comma != std::string::npos && !update.rssi_spread_db))
                return fail("rssi takes MEAN[,SPREAD] in dBm (-128..127, spread 0..100), not '" +
                            value + "'");
        } else {
            return fail("unknown peer setting '" + key + "'");
        }
    }
    return update;
}

}  // namespace boardsim
