/*
 * Answers the host's requests: the first byte picks an operation on the simulated EEPROM, chip,
 * MAC or PHY, and the returned bytes are the reply. All of that state sits in one shared Core
 * behind one recursive mutex, which handle_request, the peer calls and the timer callbacks take
 * before they touch it. The dispatcher itself takes no lock and relies on its caller. The
 * accessors that return references do not lock either, so their user holds lock() for as long as
 * the reference is in use.
 */
#include "trx5590_core.h"

#include <cstdio>

namespace boardsim {

using namespace firmware;
using trx5590::Args;

namespace {

// High byte first, the order in which Args reads: 0x1234 becomes 12 34.
std::vector<uint8_t> be16(uint16_t v)
{
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::vector<uint8_t> be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

namespace trx5590 {

std::string hex(uint32_t v, int digits)
{
    char buf[16];
    // digits is a minimum width: 0x32 with 4 digits gives "0x0032", while a longer value is
    // printed whole.
    std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
    return buf;
}

std::string hex_bytes(std::span<const uint8_t> bytes, std::size_t limit)
{
    std::string s;
    // Room for a blank, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", bytes[i]);
        s += buf;
    }
    if (bytes.size() > limit)
        s += " ...";
    return s;
}

}  // namespace trx5590

// Args does not check its reads, so each case asks has() before it takes bytes. A request that is
// too short gets the operation's error value or an empty answer and changes nothing.
std::vector<uint8_t> Trx5590Firmware::Core::handle(std::span<const uint8_t> request)
{
    if (request.empty())
        return {};
    Args a(request.subspan(1));
    switch (request[0]) {
    case PL_WIRE_OP_MAC_GET_SW_VERSION: return {options.rpc_version, options.mac_version};
    case PL_WIRE_OP_MAC_TX_PACKET: {
        if (!a.has(3))
            return {PL_WIRE_TX_ERROR};
        // Declarators are evaluated from left to right, so this reads the bytes in wire order.
        // With arguments 06 01 02 AA BB, dest is 6, an acknowledgement is wanted, and the block is
        // AA BB.
        const uint8_t dest = a.u8(), ack = a.u8(), len = a.u8();
        if (!a.has(len))
            return {PL_WIRE_TX_ERROR};
        return {mac.transmit(dest, ack != 0, a.block(len))};
    }
    case PL_WIRE_OP_MAC_POLL_DL: {
        if (!a.has(2))
            return {PL_WIRE_TX_ERROR};
        // Read in a statement of its own, because C++ leaves the evaluation order of call
        // arguments open. The EEPROM writes below take their address first for the same reason.
        const uint8_t bs = a.u8();
        return {mac.poll_downlink(bs, a.u8() != 0)};
    }
    case PL_WIRE_OP_MAC_INITIALISE: return {static_cast<uint8_t>(mac.initialise() ? 0 : 1)};
    case PL_WIRE_OP_MAC_CLOSE: mac.close(); return {};
    case PL_WIRE_OP_MAC_PURGE_PACKET:
        if (!a.has(1))
            return {1};
        return {static_cast<uint8_t>(mac.purge(a.u8()) ? 0 : 1)};
    case PL_WIRE_OP_DD_READ_5590_REG:
        if (!a.has(1))
            return be32(0);
        return be32(chip.readback(a.u8()));
    case PL_WIRE_OP_DD_WRITE_5590_REG:
        if (a.has(4))
            chip.write_word(a.u32());
        return {};
    case PL_WIRE_OP_DD_TRX5590_CHIP_SEL:
        if (a.has(1))
            chip.select(a.u8() != 0);
        return {};
    case PL_WIRE_OP_DD_READ_EE_BYTE: {
        if (!a.has(2))
            return {0xFF};
        const auto v = eeprom.read_byte(a.u16());
        // The reply cannot tell a failed read from a stored 0xFF; the I2C error sent to the host
        // does.
        if (!v)
            i2c_error();
        return {v.value_or(0xFF)};
    }
    case PL_WIRE_OP_DD_WRITE_EE_BYTE: {
        if (!a.has(3))
            return {};
        const uint16_t addr = a.u16();
        if (!eeprom.write_byte(addr, a.u8()))
            i2c_error();
        return {};
    }
    case PL_WIRE_OP_DD_READ_EE_WORD: {
        if (!a.has(2))
            return be32(0xFFFFFFFF);
        const auto v = eeprom.read_word(a.u16());
        if (!v)
            i2c_error();
        return be32(v.value_or(0xFFFFFFFF));
    }
    case PL_WIRE_OP_DD_WRITE_EE_WORD: {
        if (!a.has(6))
            return {};
        const uint16_t addr = a.u16();
        if (!eeprom.write_word(addr, a.u32()))
            i2c_error();
        return {};
    }
    case PL_WIRE_OP_DD_ERASE_EE_PAGE:
        if (a.has(2) && !eeprom.erase_page(a.u16()))
            i2c_error();
        return {};
    case PL_WIRE_OP_DD_ERASE_EE_ALL: eeprom.erase_all(); return {};
    case PL_WIRE_OP_CONFIG_READ_FROM_EE:
        // EEPROM writes and erases leave the running settings alone; this operation makes them
        // take effect.
        apply(settings_from_image(image_from_eeprom(eeprom)));
        return {};
    case PL_WIRE_OP_CONFIG_USE_DEFAULTS: apply(default_settings()); return {};
    case PL_WIRE_OP_CONFIG_SET: {
        if (!a.has(2))
            return {1};
        const uint16_t n = a.u16();
        if (!a.has(n))
            return {1};
        // A block that does not convert is refused before apply(), so the old settings stay in
        // force. A good one changes the running settings but not the EEPROM.
        const auto words = image_from_block(a.block(n));
        if (!words)
            return {1};
        apply(settings_from_image(*words));
        return {0};
    }
    case PL_WIRE_OP_PHY_READ_DUTY_CYCLE: return be16(phy.duty_cycle());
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
    // The schedule keeps the plain timers pointer, so the Timers object must outlive its use here.
    core_->schedule = [weak, timers](std::chrono::milliseconds delay, std::function<void()> fn) {
        timers->after(delay, [weak, fn = std::move(fn)] {
            if (const auto core = weak.lock()) {
                // The callback runs under the mutex with the Core held alive, so it may use a
                // plain Core pointer, as replay_step does. The guard goes before core does, so the
                // mutex is released before the Core can be destroyed.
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

std::unique_lock<std::recursive_mutex> Trx5590Firmware::lock() const
{
    // Being recursive, the mutex lets a thread that holds this lock still call the methods that
    // lock for themselves.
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
    // A failed read gives 0xFFFFFFFF as the opcode does, but sends the host no I2C error.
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

}  // namespace boardsim
