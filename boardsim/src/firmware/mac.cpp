#include <boardsim/firmware/mac.h>

#include <algorithm>

namespace boardsim::firmware {

using namespace std::chrono;

namespace {

// An acknowledgement is a frame without payload.
constexpr std::size_t kAckPayload = 0;
constexpr microseconds kAckGrace{2000};

milliseconds round_up(microseconds us) { return std::max(milliseconds(1), ceil<milliseconds>(us)); }

}  // namespace

std::vector<Peer> default_peers()
{
    return {
        {0x05, PeerMode::Present, -58},
        {0x06, PeerMode::Echo, -64},
        {0x07, PeerMode::Present, -77},
    };
}

Mac::Mac(Phy &phy, std::vector<Peer> peers, uint32_t seed)
    : phy_(phy), settings_(default_settings()), rng_(seed ? seed : 1)
{
    for (const Peer &p : peers)
        peers_[p.address] = p;
}

void Mac::attach(HostPort *host, Schedule schedule)
{
    host_ = host;
    schedule_ = std::move(schedule);
    start_next();
}

void Mac::configure(const ProtocolSettings &settings) { settings_ = settings; }

TxResult Mac::transmit(uint8_t destination, bool acknowledged, std::span<const uint8_t> payload)
{
    return enqueue(destination, acknowledged, payload);
}

TxResult Mac::poll_downlink(uint8_t base_station, bool acknowledged)
{
    return enqueue(base_station, acknowledged, {});
}

TxResult Mac::enqueue(uint8_t destination, bool acknowledged, std::span<const uint8_t> payload)
{
    if (!open_ || destination == settings_.unit_short_address)
        return kTxError;
    if (destination == kBroadcast ? acknowledged : destination > settings_.max_address_value)
        return kTxError;
    if (payload.size() > settings_.max_payload)
        return kTxPayloadTooBig;
    if (queued(destination) || queue_.size() >= settings_.num_bs_tx_buffers)
        return kTxBusy;
    queue_.push_back({next_id_++, destination, acknowledged, {payload.begin(), payload.end()}});
    start_next();
    return kTxAccepted;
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
    start_next();
    return true;
}

bool Mac::initialise()
{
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
    if (open_ && host_)
        host_->send_event(kEventReceived, source, rssi_dbm, payload);
}

void Mac::set_peer(uint8_t address, PeerMode mode)
{
    auto it = peers_.find(address);
    if (it == peers_.end())
        peers_[address] = {address, mode, static_cast<int8_t>(-60 - address % 30)};
    else
        it->second.mode = mode;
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
    const Packet &p = queue_.front();
    const microseconds air = phy_.frame_air_time(p.payload.size());
    microseconds total = csma_delay() + air;
    if (p.acknowledged) {
        const bool answered = peer_mode(p.destination) != PeerMode::Absent;
        total += ack_wait() + (answered ? microseconds(0) : kAckGrace);
    }
    radio_busy_ = true;
    const uint64_t id = p.id;
    schedule_(round_up(total), [this, id, air] { attempt_done(id, air); });
}

void Mac::attempt_done(uint64_t id, microseconds air_time)
{
    radio_busy_ = false;
    phy_.record_transmit(air_time);
    if (queue_.empty() || queue_.front().id != id) {
        start_next();
        return;
    }
    Packet &p = queue_.front();
    ++p.attempts;
    const auto peer = peers_.find(p.destination);
    const bool reachable = peer != peers_.end() && peer->second.mode != PeerMode::Absent;
    if (!p.acknowledged || reachable) {
        const int8_t rssi = p.acknowledged ? peer->second.rssi_dbm : int8_t{0};
        finish(true, rssi);
    } else if (p.attempts > settings_.max_retries) {
        finish(false, 0);
    }
    start_next();
}

void Mac::finish(bool succeeded, int8_t rssi_dbm)
{
    Packet p = std::move(queue_.front());
    queue_.pop_front();
    if (host_)
        host_->send_event(succeeded ? kEventTxSucceeded : kEventTxFailed, p.destination, rssi_dbm,
                          {});
    if (!succeeded || p.payload.empty() || peer_mode(p.destination) != PeerMode::Echo)
        return;
    const Peer &echo = peers_.at(p.destination);
    const int8_t rssi = static_cast<int8_t>(std::clamp(echo.rssi_dbm + jitter(2), -128, 127));
    const microseconds delay = microseconds(int64_t{settings_.trx_turnaround} * 10) +
                               phy_.frame_air_time(p.payload.size());
    schedule_(round_up(delay), [this, from = p.destination, rssi, data = std::move(p.payload)] {
        receive(from, rssi, data);
    });
}

}  // namespace boardsim::firmware
