#pragma once

// The board's MAC: one transmit queue on one radio, a short address, and a
// table of simulated peers in the air around the board.
//
// Transmit. transmit() answers at once with a PL_WIRE_TX_ result:
//   ERROR            the MAC is closed, or the destination is one it cannot
//                    send to: its own address, an address above the
//                    configured max address other than broadcast (0xFF), or
//                    broadcast with acknowledgement asked for;
//   PAYLOAD_TOO_BIG  the payload is longer than the configured max payload;
//   BUSY             a packet is already queued for that destination, or all
//                    the configured transmit buffers (num_bs_tx_buffers) hold
//                    packets;
//   ACCEPTED         queued.
// Queued packets go on air one at a time in the order accepted. One attempt
// is, with CSMA on, cca_num_meas clear-channel measurements cca_meas_spacing
// apart plus a random backoff (backoff_period_min + up to
// backoff_period_range); then the frame's air time; then, when an
// acknowledgement is asked for, the turnaround and the acknowledgement frame
// (or, when none comes, the same wait plus 2 ms before giving up). The
// outcome is one event: kind 2 when a present or echoing peer acknowledges,
// or as soon as an unacknowledged frame is sent, whoever listens; kind 1
// after 1 + max_retries attempts without acknowledgement. An echoing peer
// that heard the packet sends the payload back once (it drops the repeats of
// a retried packet, as a MAC does): a kind 3 event from its address, a
// turnaround plus its frame's air time after the outcome. Every frame the
// board sends counts towards the PHY's duty cycle.
//
// Channel. Each peer has a channel, drawn from a generator seeded at
// construction so that a run can be repeated: with probability loss a packet
// never reaches the peer (every attempt of it is lost, so an acknowledged one
// ends in kind 1 once the retries run out); with probability return_loss what
// the peer sends back (its acknowledgements of the packet, and separately its
// echo) never reaches the board. The board hears the peer's frames at an RSSI
// drawn from a normal distribution (rssi_dbm, rssi_spread_db), rounded to
// whole dBm; it is the RSSI of the kind 2 event of an acknowledged packet and
// of the echo. The default channel loses nothing.
//
// Poll. poll_downlink() sends an empty frame to the base station with the
// same answers and outcome events as transmit(); the simulated peers hold no
// downlink data, so no packet follows and nothing echoes an empty frame.
//
// Open and close. The MAC runs from power-up. close() stops it: queued
// packets are dropped without an outcome event, received packets are no
// longer reported and every transmit answers PL_WIRE_TX_ERROR. initialise()
// (re)starts it with the current configuration and an empty queue; it always
// succeeds.
//
// Not thread-safe: the firmware serialises every use, timer callbacks
// included.

#include <boardsim/firmware.h>
#include <boardsim/firmware/config.h>
#include <boardsim/firmware/phy.h>

#include <pipelane/wire.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace boardsim::firmware {

enum class PeerMode : uint8_t { Absent, Present, Echo };

struct Peer {
    uint8_t address;
    PeerMode mode;
    double rssi_dbm;              // mean, as heard by the board
    double rssi_spread_db = 0.0;  // standard deviation
    double loss = 0.0;            // 0..1, per packet sent to the peer
    double return_loss = 0.0;     // 0..1, per acknowledgement or echo coming back
};

// What the channel of one peer has carried since the peer was set up.
struct PeerCounts {
    uint64_t sent = 0;          // packets whose attempts ended (purged ones not)
    uint64_t dropped = 0;       // lost on the way to the peer
    uint64_t dropped_back = 0;  // acknowledgements and echoes lost on the way back
    uint64_t echoed = 0;        // echoes the peer sent, lost ones included
};

// A change to a peer; fields left empty keep what the peer has. A new peer
// starts absent, at its default RSSI, on a lossless channel.
struct PeerUpdate {
    uint8_t address = 0;
    std::optional<PeerMode> mode;
    std::optional<double> loss;
    std::optional<double> return_loss;
    std::optional<double> rssi_dbm;
    std::optional<double> rssi_spread_db;
};

// 0x05 and 0x07 present, 0x06 echoing, with a spread of 1 dB; every other
// address absent.
std::vector<Peer> default_peers();

// The RSSI a peer added later starts with.
double default_rssi(uint8_t address);

class Mac {
public:
    static constexpr uint8_t kBroadcast = 0xFF;
    // Runs fn after the delay, on the thread and under the lock of the MAC's
    // other calls.
    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    Mac(Phy &phy, std::vector<Peer> peers, uint32_t seed = 1);

    // Until attached, accepted packets wait in the queue and nothing is
    // reported.
    void attach(HostPort *host, Schedule schedule);
    void configure(const ProtocolSettings &settings);

    uint8_t transmit(uint8_t destination, bool acknowledged, std::span<const uint8_t> payload);
    uint8_t poll_downlink(uint8_t base_station, bool acknowledged);
    // Drops the packet queued for the destination (one on air is abandoned
    // after its attempt, without an event). False when none was queued.
    bool purge(uint8_t destination);
    bool initialise();
    void close();
    bool is_open() const { return open_; }

    // A packet heard from the air: reported as a kind 3 event while open.
    void receive(uint8_t source, int8_t rssi_dbm, std::span<const uint8_t> payload);

    void set_peer(uint8_t address, PeerMode mode);
    // Applies the update; the peer's counts start again from zero when its
    // channel changes.
    void update_peer(const PeerUpdate &update);
    PeerMode peer_mode(uint8_t address) const;
    const std::map<uint8_t, Peer> &peers() const { return peers_; }
    // Zero counts for an address the MAC never sent to.
    PeerCounts peer_counts(uint8_t address) const;

    bool queued(uint8_t destination) const;
    std::size_t queue_length() const { return queue_.size(); }
    uint8_t address() const { return settings_.unit_short_address; }
    uint8_t max_payload() const { return settings_.max_payload; }
    const ProtocolSettings &settings() const { return settings_; }

private:
    struct Packet {
        uint64_t id;
        uint8_t destination;
        bool acknowledged;
        std::vector<uint8_t> payload;
        unsigned attempts = 0;
        bool drawn = false;     // the channel's verdicts below are set
        bool lost = false;      // never reaches the peer
        bool ack_lost = false;  // the peer's acknowledgements never come back
    };

    uint8_t enqueue(uint8_t destination, bool acknowledged, std::span<const uint8_t> payload);
    void start_next();
    void attempt_done(uint64_t id, std::chrono::microseconds air_time);
    void finish(bool succeeded, int8_t rssi_dbm);
    void draw_channel(Packet &p);
    bool chance(double probability);
    int8_t heard_rssi(const Peer &peer);
    std::chrono::microseconds csma_delay();
    std::chrono::microseconds ack_wait() const;
    int jitter(int spread);

    Phy &phy_;
    HostPort *host_ = nullptr;
    Schedule schedule_;
    ProtocolSettings settings_;
    std::map<uint8_t, Peer> peers_;
    std::map<uint8_t, PeerCounts> counts_;
    std::deque<Packet> queue_;
    uint64_t next_id_ = 1;
    bool open_ = true;
    bool radio_busy_ = false;
    uint32_t rng_;
    std::mt19937 channel_rng_;  // apart from rng_, so CSMA settings do not shift the channel
};

}  // namespace boardsim::firmware
