// replay: a capture's received packets played back through the MAC, on
// the board's timers.

#include "trx5590_core.h"

#include <trxcapture/capture.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

namespace boardsim {

using namespace firmware;

namespace {

constexpr std::size_t kMaxReplayFile = std::size_t{256} << 20;

}  // namespace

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
        if (e.kind != trxcapture::kReceived || e.payload.size() > PL_WIRE_EVENT_MAX_PAYLOAD)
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

}  // namespace boardsim
