// The request log's line for each request: the operation's name and its
// arguments in hex.

#include "trx5590_core.h"

#include <optional>

namespace boardsim {

using trx5590::Args;
using trx5590::hex;
using trx5590::hex_bytes;

namespace {

// Returns null for an opcode without a name, and the caller then prints its number.
const char *opcode_name(uint8_t op)
{
    switch (op) {
    case PL_WIRE_OP_MAC_GET_SW_VERSION: return "mac_get_sw_version";
    case PL_WIRE_OP_MAC_TX_PACKET: return "mac_tx_packet";
    case PL_WIRE_OP_MAC_POLL_DL: return "mac_poll_dl";
    case PL_WIRE_OP_MAC_INITIALISE: return "mac_initialise";
    case PL_WIRE_OP_MAC_CLOSE: return "mac_close";
    case PL_WIRE_OP_MAC_PURGE_PACKET: return "mac_purge_packet";
    case PL_WIRE_OP_DD_READ_5590_REG: return "dd_read_5590_reg";
    case PL_WIRE_OP_DD_WRITE_5590_REG: return "dd_write_5590_reg";
    case PL_WIRE_OP_DD_TRX5590_CHIP_SEL: return "dd_trx5590_chip_sel";
    case PL_WIRE_OP_DD_READ_EE_BYTE: return "dd_read_ee_byte";
    case PL_WIRE_OP_DD_WRITE_EE_BYTE: return "dd_write_ee_byte";
    case PL_WIRE_OP_DD_READ_EE_WORD: return "dd_read_ee_word";
    case PL_WIRE_OP_DD_WRITE_EE_WORD: return "dd_write_ee_word";
    case PL_WIRE_OP_DD_ERASE_EE_PAGE: return "dd_erase_ee_page";
    case PL_WIRE_OP_DD_ERASE_EE_ALL: return "dd_erase_ee_all";
    case PL_WIRE_OP_CONFIG_READ_FROM_EE: return "config_read_from_ee";
    case PL_WIRE_OP_CONFIG_USE_DEFAULTS: return "config_use_defaults";
    case PL_WIRE_OP_CONFIG_SET: return "config_set";
    case PL_WIRE_OP_PHY_READ_DUTY_CYCLE: return "phy_read_duty_cycle";
    default: return nullptr;
    }
}

// The arguments of a well-formed request, or nullopt when it is cut short.
std::optional<std::string> describe_args(uint8_t op, Args a)
{
    // The reads consume the arguments in order, so each case that reads checks the length first.
    // The reader is taken by value, which leaves the caller's own untouched.
    switch (op) {
    case PL_WIRE_OP_MAC_TX_PACKET: {
        if (!a.has(3))
            return std::nullopt;
        // Initialisers in one declaration run from left to right, so the three bytes are read in
        // the order they have in the request.
        const uint8_t dest = a.u8(), ack = a.u8(), len = a.u8();
        // The length byte comes from the request itself, so the payload needs a check of its own:
        // a length of 5 with four bytes left is malformed.
        if (!a.has(len))
            return std::nullopt;
        std::string s = hex(dest, 2) + ", " + hex(ack, 2) + ", " + hex(len, 2);
        // An empty payload adds nothing, not even the comma.
        if (len)
            s += ", " + hex_bytes(a.block(len), 32);
        return s;
    }
    case PL_WIRE_OP_MAC_POLL_DL: {
        if (!a.has(2))
            return std::nullopt;
        // Read in a statement of its own because the operands of + may be evaluated in either
        // order, which could swap the two bytes.
        const uint8_t first = a.u8();
        return hex(first, 2) + ", " + hex(a.u8(), 2);
    }
    case PL_WIRE_OP_MAC_PURGE_PACKET:
    case PL_WIRE_OP_DD_READ_5590_REG:
    case PL_WIRE_OP_DD_TRX5590_CHIP_SEL:
        if (!a.has(1))
            return std::nullopt;
        return hex(a.u8(), 2);
    case PL_WIRE_OP_DD_WRITE_5590_REG:
        if (!a.has(4))
            return std::nullopt;
        return hex(a.u32(), 8);
    case PL_WIRE_OP_DD_READ_EE_BYTE:
    case PL_WIRE_OP_DD_READ_EE_WORD:
    case PL_WIRE_OP_DD_ERASE_EE_PAGE:
        if (!a.has(2))
            return std::nullopt;
        return hex(a.u16(), 4);
    case PL_WIRE_OP_DD_WRITE_EE_BYTE: {
        if (!a.has(3))
            return std::nullopt;
        // The address is taken first for the same reason as in the poll case: two reads in one
        // expression have no fixed order.
        const uint16_t addr = a.u16();
        return hex(addr, 4) + ", " + hex(a.u8(), 2);
    }
    case PL_WIRE_OP_DD_WRITE_EE_WORD: {
        // Two bytes of address and four of data.
        if (!a.has(6))
            return std::nullopt;
        const uint16_t addr = a.u16();
        return hex(addr, 4) + ", " + hex(a.u32(), 8);
    }
    case PL_WIRE_OP_CONFIG_SET: {
        if (!a.has(2))
            return std::nullopt;
        const uint16_t n = a.u16();
        // The count is 16 bits wide here, and the block it announces must be there in full before
        // it is read.
        if (!a.has(n))
            return std::nullopt;
        std::string s = hex(n, 4);
        if (n)
            s += ", " + hex_bytes(a.block(n), 16);
        return s;
    }
    // Operations without arguments end up here. The empty string is a valid result and prints as
    // "name()", whereas nullopt would mark the request as malformed.
    default: return std::string();
    }
}

}  // namespace

// The result takes one of three forms: name and arguments, name and raw bytes when the arguments
// are cut short, or the opcode's number when it has no name.
std::string Trx5590Firmware::describe_request(std::span<const uint8_t> request) const
{
    if (request.empty())
        return "empty request";
    const uint8_t op = request[0];
    const char *name = opcode_name(op);
    if (!name)
        return "unknown opcode " + hex(op, 2) +
               (request.size() > 1 ? " (" + hex_bytes(request.subspan(1), 32) + ")" : "");
    // The arguments start after the opcode byte; subspan(1) is valid because the empty request has
    // already returned.
    const auto args = describe_args(op, Args(request.subspan(1)));
    // The dump holds the whole request, opcode included, unlike the one for an unknown opcode,
    // which has already printed that byte.
    if (!args)
        return std::string(name) + " (malformed: " + hex_bytes(request, 32) + ")";
    return std::string(name) + "(" + *args + ")";
}

}  // namespace boardsim
