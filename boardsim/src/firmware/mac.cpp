/*
 * Simulates the board's transmit queue and the radio channel to its peers. The packet at the head
 * of the queue gets one attempt at a time: a timer covers its time on air, and the callback then
 * either finishes the packet and tells the host, or leaves it at the head for a retry. A busy flag
 * keeps attempts from overlapping, and packet ids let a callback notice that its packet has gone
 * meanwhile. No attempt starts before a schedule is attached.
 */
#include <boardsim/firmware/mac.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace boardsim::firmware {

using namespace std::chrono;

namespace {

// An acknowledgement is a frame without payload.
constexpr std::size_t kAckPayload = 0;
constexpr microseconds kAckGrace{2000};

// Rounds up so that a timer does not fire early, and never to zero: 2300 us becomes 3 ms.
milliseconds round_up(microseconds us) { return std::max(milliseconds(1), ceil<milliseconds>(us)); }

}  // namespace

std::vector<Peer> default_peers()
{
    return {
        {0x05, PeerMode::Present, -58, 1.0},
        {0x06, PeerMode::Echo, -64, 1.0},
        {0x07, PeerMode::Present, -77, 1.0},
    };
}

double default_rssi(uint8_t address) { return -60 - address % 30; }

// The xorshift state must not be zero, or it would stay zero for good, so seed 0 becomes 1. When
// peers repeats an address, the later entry wins.
Mac::Mac(Phy &phy, std::vector<Peer> peers, uint32_t seed)
    : phy_(phy), settings_(default_settings()), rng_(seed ? seed : 1), channel_rng_(seed)
{
    for (const Peer &p : peers)
        peers_[p.address] = p;
}

void Mac::attach(HostPort *host, Schedule schedule)
{
    host_ = host;
    schedule_ = std::move(schedule);
    // Packets may have been queued before there was a schedule; this sets them going.
    start_next();
}

void Mac::configure(const ProtocolSettings &settings) { settings_ = settings; }

uint8_t Mac::transmit(uint8_t destination, bool acknowledged, std::span<const uint8_t> payload)
{
    return enqueue(destination, acknowledged, payload);
}

uint8_t Mac::poll_downlink(uint8_t base_station, bool acknowledged)
{
    return enqueue(base_station, acknowledged, {});
}

uint8_t Mac::enqueue(uint8_t destination, bool acknowledged, std::span<const uint8_t> payload)
{
    if (!open_ || destination == settings_.unit_short_address)
        return PL_WIRE_TX_ERROR;
    // A broadcast cannot ask for an acknowledgement and is exempt from the address limit that
    // holds for other destinations.
    if (destination == kBroadcast ? acknowledged : destination > settings_.max_address_value)
        return PL_WIRE_TX_ERROR;
    if (payload.size() > settings_.max_payload)
        return PL_WIRE_TX_PAYLOAD_TOO_BIG;
    // One packet per destination may wait, which is why purge can find its packet by destination
    // alone.
    if (queued(destination) || queue_.size() >= settings_.num_bs_tx_buffers)
        return PL_WIRE_TX_BUSY;
    queue_.push_back({next_id_++, destination, acknowledged, {payload.begin(), payload.end()}});
    start_next();
    return PL_WIRE_TX_ACCEPTED;
}

bool Mac::queued(uint8_t destination) const
{
    return std::any_of(queue_.begin(), queue_.end(),
                       [destination](const Packet &p) { return p.destination == destination; });
}

bool Mac::purge(uint8_t destination)
{
    const auto it = std::find_if(queue_.begin(), queue_.end(), [destination](const Packet &p) {
        return p.destination == destination;
    });
    if (it == queue_.end())
        return false;
    queue_.erase(it);
    // If the purged packet was on air this does nothing, since the radio is still busy;
    // attempt_done moves the queue on.
    start_next();
    return true;
}

bool Mac::initialise()
{
    // Dropped packets get no event. A timer still running finds its id gone and leaves any newer
    // packet alone.
    queue_.clear();
    open_ = true;
    return true;
}

void Mac::close()
{
    queue_.clear();
    open_ = false;
}

void Mac::receive(uint8_t source, int8_t rssi_dbm, std::span<const uint8_t> payload)
{
    // An echo that falls due after close() ends here without an event.
    if (open_ && host_)
        host_->send_event(PL_WIRE_EVENT_RECEIVED, source, rssi_dbm, payload);
}

void Mac::set_peer(uint8_t address, PeerMode mode)
{
    PeerUpdate update;
    update.address = address;
    update.mode = mode;
    update_peer(update);
}

// Fields left empty in the update keep their value, and an address not seen before starts absent
// with the default RSSI. The peer's counts start again from zero. A packet already drawn keeps its
// loss result, but the peer's mode is looked up anew at the next attempt.
void Mac::update_peer(const PeerUpdate &u)
{
    auto it =
        peers_.try_emplace(u.address, Peer{u.address, PeerMode::Absent, default_rssi(u.address)})
            .first;
    Peer &p = it->second;
    if (u.mode)
        p.mode = *u.mode;
    if (u.loss)
        p.loss = std::clamp(*u.loss, 0.0, 1.0);
    if (u.return_loss)
        p.return_loss = std::clamp(*u.return_loss, 0.0, 1.0);
    if (u.rssi_dbm)
        p.rssi_dbm = std::clamp(*u.rssi_dbm, -128.0, 127.0);
    if (u.rssi_spread_db)
        p.rssi_spread_db = std::max(*u.rssi_spread_db, 0.0);
    counts_.erase(u.address);
}

PeerCounts Mac::peer_counts(uint8_t address) const
{
    const auto it = counts_.find(address);
    return it == counts_.end() ? PeerCounts{} : it->second;
}

bool Mac::chance(double probability)
{
    // The certain cases return without using up a random number.
    if (probability <= 0.0)
        return false;
    if (probability >= 1.0)
        return true;
    return channel_rng_() * 0x1p-32 < probability;
}

// Box-Muller from the seeded generator: std::normal_distribution's values
// differ between standard libraries, and a seed must give the same run.
int8_t Mac::heard_rssi(const Peer &peer)
{
    double rssi = peer.rssi_dbm;
    if (peer.rssi_spread_db > 0.0) {
        // Adding 1 keeps u1 above zero, where the logarithm would be infinite.
        const double u1 = (channel_rng_() + 1.0) * 0x1p-32;  // (0, 1]
        const double u2 = channel_rng_() * 0x1p-32;
        rssi += peer.rssi_spread_db * std::sqrt(-2.0 * std::log(u1)) *
                std::cos(2.0 * std::numbers::pi * u2);
    }
    return static_cast<int8_t>(std::clamp(std::lround(rssi), -128L, 127L));
}

// Drawn once per packet, not per attempt, so a lost packet stays lost through its retries. The
// return path is drawn only for an acknowledged packet that got through.
void Mac::draw_channel(Packet &p)
{
    p.drawn = true;
    const auto peer = peers_.find(p.destination);
    if (peer == peers_.end() || peer->second.mode == PeerMode::Absent)
        return;
    p.lost = chance(peer->second.loss);
    p.ack_lost = p.acknowledged && !p.lost && chance(peer->second.return_loss);
}

PeerMode Mac::peer_mode(uint8_t address) const
{
    const auto it = peers_.find(address);
    return it == peers_.end() ? PeerMode::Absent : it->second.mode;
}

int Mac::jitter(int spread)
{
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return static_cast<int>(rng_ % static_cast<uint32_t>(2 * spread + 1)) - spread;
}

microseconds Mac::csma_delay()
{
    if (!settings_.use_csma)
        return microseconds(0);
    const int64_t cca = int64_t{settings_.cca_num_meas} * settings_.cca_meas_spacing * 100;
    const int64_t range = settings_.backoff_period_range;
    // jitter gives -range to range, so the sum halves to 0 to range. With a minimum of 5, a range
    // of 10 and a jitter of -3 the backoff is 5 + 7 / 2 = 8 units, or 800 us.
    const int64_t backoff =
        int64_t{settings_.backoff_period_min} + (jitter(static_cast<int>(range)) + range) / 2;
    return microseconds(cca + std::max<int64_t>(backoff, 0) * 100);
}

microseconds Mac::ack_wait() const
{
    return microseconds(int64_t{settings_.trx_turnaround} * 10) + phy_.frame_air_time(kAckPayload);
}

// One attempt of the head packet. A packet purged while on air leaves the
// radio busy until its attempt ends.
void Mac::start_next()
{
    if (radio_busy_ || queue_.empty() || !schedule_)
        return;
    Packet &p = queue_.front();
    if (!p.drawn)
        draw_channel(p);
    const microseconds air = phy_.frame_air_time(p.payload.size());
    microseconds total = csma_delay() + air;
    if (p.acknowledged) {
        // Without an answer the sender waits out the grace time as well before it gives up on the
        // attempt.
        const bool answered =
            peer_mode(p.destination) != PeerMode::Absent && !p.lost && !p.ack_lost;
        total += ack_wait() + (answered ? microseconds(0) : kAckGrace);
    }
    radio_busy_ = true;
    const uint64_t id = p.id;
    // The callback carries the id, not a reference, because the packet may be purged before the
    // timer fires.
    schedule_(round_up(total), [this, id, air] { attempt_done(id, air); });
}

void Mac::attempt_done(uint64_t id, microseconds air_time)
{
    radio_busy_ = false;
    // The time on air counts even if the packet was purged during the attempt.
    phy_.record_transmit(air_time);
    if (queue_.empty() || queue_.front().id != id) {
        start_next();
        return;
    }
    Packet &p = queue_.front();
    ++p.attempts;
    const auto peer = peers_.find(p.destination);
    const bool reachable = peer != peers_.end() && peer->second.mode != PeerMode::Absent;
    // An unacknowledged packet succeeds after one attempt even when lost or sent to an absent
    // peer, as the sender has no way to know.
    if (!p.acknowledged || (reachable && !p.lost && !p.ack_lost)) {
        const int8_t rssi = p.acknowledged ? heard_rssi(peer->second) : int8_t{0};
        // With max_retries at 3, the fourth failed attempt is the last.
        finish(true, rssi);
    } else if (p.attempts > settings_.max_retries) {
        finish(false, 0);
    }
    start_next();
}

void Mac::finish(bool succeeded, int8_t rssi_dbm)
{
    Packet p = std::move(queue_.front());
    // The packet leaves the queue before the event goes out, so its destination is no longer busy
    // when the host hears of it.
    queue_.pop_front();
    const auto peer = peers_.find(p.destination);
    PeerCounts *counts = nullptr;
    if (peer != peers_.end()) {
        counts = &counts_[p.destination];
        ++counts->sent;
        counts->dropped += p.lost;
        counts->dropped_back += p.ack_lost;
    }
    if (host_)
        host_->send_event(succeeded ? PL_WIRE_EVENT_TX_SUCCEEDED : PL_WIRE_EVENT_TX_FAILED,
                          p.destination, rssi_dbm, {});
    // The peer echoes what it heard, whether or not its acknowledgements
    // made it back.
    if (!counts || p.lost || p.payload.empty() || peer->second.mode != PeerMode::Echo)
        return;
    ++counts->echoed;
    // A lost acknowledgement and a lost echo are separate drops, so one packet can add two to
    // dropped_back.
    if (chance(peer->second.return_loss)) {
        ++counts->dropped_back;
        return;
    }
    const int8_t rssi = heard_rssi(peer->second);
    // Worked out before the payload is moved into the callback, which leaves p.payload without its
    // bytes.
    const microseconds delay = microseconds(int64_t{settings_.trx_turnaround} * 10) +
                               phy_.frame_air_time(p.payload.size());
    schedule_(round_up(delay), [this, from = p.destination, rssi, data = std::move(p.payload)] {
        receive(from, rssi, data);
    });
}

}  // namespace boardsim::firmware
