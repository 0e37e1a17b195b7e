// The TRX5590 firmware's console commands and the --peer option's text.

#include "trx5590_core.h"

#include "console_numbers.h"

#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>

namespace boardsim {

using namespace firmware;
using trx5590::hex;

namespace {

const char *mode_name(PeerMode m)
{
    switch (m) {
    case PeerMode::Absent: return "absent";
    case PeerMode::Present: return "present";
    case PeerMode::Echo: return "echo";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Takes the same words that mode_name prints. For others it returns nullopt, which lets the peer
// command go on to try the word as a setting.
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

std::optional<double> parse_probability(const std::string &text)
{
    // Empty text is refused too, so a "loss" with nothing after it is an error and not a
    // probability of 0.
    return console::parse_real(text, 0.0, 1.0);
}

std::optional<double> parse_rssi(const std::string &text)
{
    // The limits are those of int8_t, the type in which Mac reports an RSSI.
    return console::parse_real(text, -128, 127);
}
std::optional<double> parse_spread(const std::string &text)
{
    return console::parse_real(text, 0, 100);
}

std::string number(double v)
{
    char buf[32];
    // %g drops trailing zeros, so 1.0 prints as "1" and 0.25 as "0.25".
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

}  // namespace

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

// Returns true once the first word is one of the commands here, even if the rest is wrong and only
// a usage text comes out. False means a blank line or a word that is not handled here.
bool Trx5590Firmware::command(const std::string &line, std::ostream &out)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word))
        return false;
    if (word == "rx") {
        std::string addr_text, rssi_text;
        in >> addr_text >> rssi_text;
        // Missing words leave their strings empty, and the parsers refuse those, so one test below
        // covers absent and malformed arguments alike. Missing payload bytes are allowed and give
        // an empty packet.
        const auto addr = console::parse_hex(addr_text, 0xFF);
        const auto rssi = console::parse_dec(rssi_text, -128, 127);
        const auto payload = console::parse_hex_bytes(in);
        if (!addr || !rssi || !payload || payload->size() > PL_WIRE_EVENT_MAX_PAYLOAD) {
            out << "usage: rx ADDR RSSI BYTES (ADDR and BYTES in hex, RSSI in dBm -128..127, at "
                   "most "
                << PL_WIRE_EVENT_MAX_PAYLOAD << " bytes)\n";
            return true;
        }
        // Taken only after the arguments have passed, and held until the return, so the MAC check
        // and the injection run under one hold of the lock.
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
        // words[0] exists only if something followed "peer".
        const auto addr = words.empty() ? std::nullopt : console::parse_hex(words[0], 0xFF);
        PeerUpdate update;
        // An address alone changes nothing and is answered with the usage text.
        bool good = addr && words.size() > 1;
        for (std::size_t i = 1; good && i < words.size(); ++i) {
            const std::string &w = words[i];
            // Empty when w is the last word, which the value parsers then refuse.
            const std::string next = i + 1 < words.size() ? words[i + 1] : std::string();
            // Settings come in any order but once each: a repeat fails its own test and falls
            // through to the error branch. In "peer 05 echo loss 0.2 rssi -70 3" the mode takes
            // one word, the loss two and the RSSI three.
            if (const auto mode = parse_mode(w); mode && !update.mode) {
                // The assignments in the conditions below store the value and test whether there
                // is one, not whether it is zero, so "loss 0" is accepted.
                update.mode = mode;
            } else if (w == "loss" && !update.loss && (update.loss = parse_probability(next))) {
                ++i;
            } else if (w == "return-loss" && !update.return_loss &&
                       (update.return_loss = parse_probability(next))) {
                ++i;
            } else if (w == "rssi" && !update.rssi_dbm && (update.rssi_dbm = parse_rssi(next))) {
                ++i;
                // The spread is optional. In "rssi -70 loss 0.1" the word "loss" does not parse as
                // a spread, so the field stays empty and the loop reads the word as the next
                // setting.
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
        // addr holds a value here, since good could not be true without it.
        update.address = static_cast<uint8_t>(*addr);
        auto guard = lock();
        core_->mac.update_peer(update);
        // at() finds the entry because update_peer has just created or changed it under the same
        // lock. The printed values are the stored ones, after clamping.
        out << describe_channel(core_->mac.peers().at(update.address)) << "\n";
        return true;
    }
    if (word == "peers") {
        auto guard = lock();
        out << "unit address " << hex(core_->mac.address(), 2)
            << (core_->mac.is_open() ? "" : ", MAC closed") << "\n";
        for (const auto &[addr, peer] : core_->mac.peers()) {
            // A peer with no finished packets since its last update has no stored counts and shows
            // zeros.
            const PeerCounts c = core_->mac.peer_counts(addr);
            out << describe_channel(peer) << "; sent " << c.sent << ", dropped " << c.dropped
                << " to it and " << c.dropped_back << " back, echoed " << c.echoed << "\n";
        }
        // Mac treats an address without an entry as absent, so the list need not name them.
        out << "every other address absent\n";
        return true;
    }
    if (word == "ee") {
        std::string addr_text, count_text;
        in >> addr_text;
        // Remembers whether a count was given at all: a missing one means 8, while a malformed one
        // must lead to the usage text.
        const bool has_count = static_cast<bool>(in >> count_text);
        const auto addr = console::parse_hex(addr_text, 0xFFFF);
        // Capacity is in bytes and a word takes four.
        const auto count = has_count ? console::parse_dec(count_text, 1, Eeprom::kCapacity / 4)
                                     : std::optional<long>(8);
        if (!addr || !count) {
            out << "usage: ee ADDR [COUNT] (ADDR in hex, COUNT words, default 8)\n";
            return true;
        }
        auto guard = lock();
        // Wider than the 16-bit address, so that stepping on from 0xFFFC gives 0x10000 and is
        // caught below; a uint16_t would wrap to 0 and dump the start again.
        long a = *addr;
        for (long i = 0; i < *count; ++i, a += 4) {
            const auto w =
                a <= 0xFFFF ? core_->eeprom.read_word(static_cast<uint16_t>(a)) : std::nullopt;
            if (!w) {
                out << (i % 4 ? "\n" : "") << hex(static_cast<uint32_t>(a), 4) << ": beyond the "
                    << Eeprom::kCapacity << "-byte EEPROM\n";
                return true;
            }
            // Four words to a row: the address is printed at words 0, 4, 8 and so on, with a line
            // break before it except at the first.
            if (i % 4 == 0)
                out << (i ? "\n" : "") << hex(static_cast<uint32_t>(a), 4) << ":";
            out << " " << hex(*w, 8);
        }
        out << "\n";
        if (!core_->eeprom.save_error().empty())
            out << "warning: " << core_->eeprom.save_error() << "\n";
        return true;
    }
    // Runs without the lock held here. The comma makes the line count as handled, whatever the
    // replay command had to say about its arguments.
    if (word == "replay")
        return replay_command(in, out), true;
    if (word == "regs") {
        auto guard = lock();
        out << "chip " << (core_->chip.selected() ? "selected" : "not selected") << "\n";
        // The extra blank after one-digit numbers keeps the columns in line with R10 and up.
        for (int n = 0; n < Chip::kRegisterCount; ++n)
            out << "R" << n << (n < 10 ? " " : "") << " = " << hex(core_->chip.reg(n), 8) << "\n";
        return true;
    }
    return false;
}

// Reads an address and its settings, separated by colons. "06:echo:loss=0.1:rssi=-70,3" gives
// address 6, mode echo, loss 0.1, mean -70 and spread 3. error is written only on failure and must
// not be null.
std::optional<PeerUpdate> parse_peer_option(const std::string &text, std::string *error)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(text.substr(from, colon - from));
    // The piece after the last colon, or the whole text if there is none, so parts[0] always
    // exists. A trailing colon yields an empty piece, which is then refused as a mode.
    parts.push_back(text.substr(from));
    auto fail = [&](const std::string &why) -> std::optional<PeerUpdate> {
        *error = why;
        return std::nullopt;
    };
    const auto addr = console::parse_hex(parts[0], 0xFF);
    if (!addr)
        return fail("the peer's address is a hex number up to ff, not '" + parts[0] + "'");
    PeerUpdate update;
    update.address = static_cast<uint8_t>(*addr);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        const std::size_t eq = part.find('=');
        // Without an equals sign eq is npos and key is the whole part.
        const std::string key = part.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        if (eq == std::string::npos) {
            // A mode given twice is no error here, unlike in the peer command: the later one
            // replaces the earlier.
            if (!(update.mode = parse_mode(part)))
                return fail("'" + part + "' is not present, absent or echo");
        } else if (key == "loss" || key == "return-loss") {
            const auto p = parse_probability(value);
            if (!p)
                return fail(key + " takes a probability from 0 to 1, not '" + value + "'");
            (key == "loss" ? update.loss : update.return_loss) = p;
        } else if (key == "rssi") {
            const std::size_t comma = value.find(',');
            // Without a comma substr takes the whole value as the mean.
            update.rssi_dbm = parse_rssi(value.substr(0, comma));
            if (comma != std::string::npos)
                update.rssi_spread_db = parse_spread(value.substr(comma + 1));
            // A comma promises a spread, so "rssi=-70," is refused.
            if (!update.rssi_dbm || (comma != std::string::npos && !update.rssi_spread_db))
                return fail("rssi takes MEAN[,SPREAD] in dBm (-128..127, spread 0..100), not '" +
                            value + "'");
        } else {
            return fail("unknown peer setting '" + key + "'");
        }
    }
    // Settings not named stay empty, and Mac::update_peer leaves those as they are. For an address
    // that has no peer yet, a text without a mode therefore leaves it absent.
    return update;
}

}  // namespace boardsim
