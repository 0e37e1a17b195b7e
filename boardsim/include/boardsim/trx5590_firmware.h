#pragma once

// The firmware of the simulated TRX5590 board: the request dispatcher over
// one model per firmware module (MAC, PHY, EEPROM, chip, configuration).
//
// Every opcode of the board's remote-call table is handled. A request shorter
// than its arguments, or whose length fields claim more bytes than it holds,
// is never read past its end: it answers with a reply of the usual size
// carrying the failure value (status 1, MAC_TX_ERROR, 0xFF bytes for an
// EEPROM read, 0 for a readback) and changes nothing. An unknown opcode
// answers an empty return value. An EEPROM access past the 32 KiB capacity
// sends an I2C error report (code 0x02) before its return value.
//
// Per operation, where the call leaves a choice:
//   mac_poll_dl       arguments: the base station's address, then the
//                     acknowledgement flag (see firmware::Mac);
//   mac_initialise    always answers 0; mac_close answers nothing;
//   dd_trx5590_chip_sel  any nonzero byte selects, 0 releases;
//   dd_read_5590_reg  the readback word of firmware::Chip (0 while the chip
//                     is not selected);
//   dd_erase_ee_page  takes a byte address and erases the 64-byte page that
//                     holds it, as a paged EEPROM does: a demo program that
//                     passes one word's address clears that word's 16-word
//                     page;
//   config_set        the block is the 42 image words in address order, each
//                     big-endian (168 bytes); answers 0 when applied, 1 for a
//                     block of another length; the EEPROM is not touched;
//   phy_read_duty_cycle  the PHY's counter (one-hour window, 648 = 1 %).
//
// At power-up (construction) the firmware loads its configuration from the
// EEPROM image, as config_read_from_ee does; with an erased EEPROM that means
// the built-in defaults. Loading a configuration (read from EEPROM, defaults
// or config_set) also loads its receive register words into the chip.
//
// Threads: handle_request() and the timer callbacks run on the board's
// thread; command() and the accessors may be called from any thread. All of
// them take one lock. The models returned by eeprom(), chip()... are not
// locked by themselves: outside the board's thread, hold lock() while using
// them, or use the locked helpers below.

#include <boardsim/firmware.h>
#include <boardsim/firmware/chip.h>
#include <boardsim/firmware/config.h>
#include <boardsim/firmware/eeprom.h>
#include <boardsim/firmware/mac.h>
#include <boardsim/firmware/phy.h>

#include <pipelane/wire.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

struct Trx5590Options {
    uint8_t rpc_version = kDefaultRpcVersion;
    uint8_t mac_version = kDefaultMacVersion;
    // Empty: the EEPROM lives in memory only. Otherwise loaded at start and
    // written through on every change (see firmware::Eeprom).
    std::filesystem::path eeprom_file;
    std::vector<firmware::Peer> peers = firmware::default_peers();
    // Seed of the varying values (readback jitter, backoff, peer RSSI).
    uint32_t seed = 1;
    // Time as the timers see it; empty means the steady clock. A test with
    // hand-advanced timers gives the matching clock here.
    firmware::Clock clock;
};

class Trx5590Firmware final : public Firmware {
public:
    // Throws std::runtime_error when the EEPROM file cannot be used.
    explicit Trx5590Firmware(Trx5590Options options = {});
    ~Trx5590Firmware() override;

    void attach(HostPort *host, Timers *timers) override;
    std::vector<uint8_t> handle_request(std::span<const uint8_t> request) override;

    // rx ADDR RSSI BYTES | peer ADDR [present|absent|echo] [loss P]
    // [return-loss P] [rssi MEAN [SPREAD]] | peers | ee ADDR [COUNT] | regs |
    // replay FILE [fast] | replay [stop].
    // Addresses and bytes in hex, RSSI in dBm, probabilities 0..1.
    // replay reads a pcapng capture (trxcapture's) and plays its received
    // packets back through the MAC as if heard, on the board's timers: with
    // the gaps recorded between them, or fast, each after the air time of the
    // one before. A new replay ends the one running.
    bool command(const std::string &line, std::ostream &out) override;
    std::string help() const override;
    // "name(arguments in hex)", for instance "dd_write_ee_word(0x0020, 0x00000102)".
    std::string describe_request(std::span<const uint8_t> request) const override;

    std::unique_lock<std::recursive_mutex> lock() const;
    firmware::Eeprom &eeprom();
    firmware::Chip &chip();
    firmware::Mac &mac();
    firmware::Phy &phy();
    const firmware::ProtocolSettings &settings() const;

    // Locked helpers for other threads.
    uint32_t ee_word(uint16_t address) const;  // 0xFFFFFFFF past the capacity
    uint32_t chip_register(int n) const;       // n 0..13
    bool chip_selected() const;
    void set_peer(uint8_t address, firmware::PeerMode mode);
    void update_peer(const firmware::PeerUpdate &update);
    firmware::PeerCounts peer_counts(uint8_t address) const;
    void inject_rx(uint8_t source, int8_t rssi_dbm, std::span<const uint8_t> payload);

private:
    void replay_command(std::istream &in, std::ostream &out);

    struct Core;
    std::shared_ptr<Core> core_;
};

std::unique_ptr<Trx5590Firmware> make_trx5590_firmware(Trx5590Options options = {});

// A peer as the boardsim program's --peer option gives it:
// ADDR[:MODE][:loss=P][:return-loss=P][:rssi=MEAN[,SPREAD]], the address in
// hex, MODE present, absent or echo, probabilities 0..1, RSSI in dBm, for
// instance "06:echo:loss=0.1:rssi=-72,4". Nullopt (and *error says why) when
// the text is not one.
std::optional<firmware::PeerUpdate> parse_peer_option(const std::string &text, std::string *error);

}  // namespace boardsim
