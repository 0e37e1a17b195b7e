#include "trx5590_core.h"

#include <optional>

namespace boardsim {

using trx5590::Args;
using trx5590::hex;
using trx5590::hex_bytes;

namespace {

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

}  // namespace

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

}  // namespace boardsim
