// Every remote operation of the target firmware. Each one follows the same
// shape: opcode and fallback first, nothing sent while the connection is
// closed, arguments packed big-endian behind the opcode, one synchronous
// PlUsbSend, a failure report plus the fallback when the transport fails,
// otherwise the reply decoded from position 0.
//
// A reply whose length is not the operation's result size is not taken: one
// shorter than expected (the board answered, but with fewer bytes) is never
// decoded from bytes the board did not send, and a longer one cannot be this
// call's answer (the transport would cut it to size unseen). Value reads then
// return their fallback, status results read as the board's failure (-1) and
// transmit results as MAC_TX_ERROR, and rpc_last_call_ok() says 0.

#include "marshal.h"
#include "state.h"

#include <pipelane/pipelane.h>
#include <pipelane/wire.h>
#include <remcall/remcall.h>

#include <algorithm>
#include <cstdint>

// The board's result byte is returned as it is.
static_assert(int(MAC_TX_ERROR) == PL_WIRE_TX_ERROR &&
              int(MAC_TX_ACCEPTED) == PL_WIRE_TX_ACCEPTED && int(MAC_TX_BUSY) == PL_WIRE_TX_BUSY &&
              int(MAC_TX_PAYLOAD_TOO_BIG) == PL_WIRE_TX_PAYLOAD_TOO_BIG);

namespace remcall {
namespace {

// The transport refuses requests longer than PL_WIRE_MAX_REQUEST; request
// buffers never grow past it.
// The largest result of any operation.
constexpr uint16_t kMaxResult = 4;

// How the calling thread's last operation ended (rpc_last_call_ok). Every
// operation asks connection_open() first and, when it holds, calls exchange()
// once, so one of the two always records the outcome.
thread_local bool t_last_call_ok = false;

bool connection_open()
{
    const bool open = g_connection_open.load(std::memory_order_acquire);
    if (!open)
        t_last_call_ok = false;
    return open;
}

// Hands a request to the transport. length may exceed what was built into
// the buffer when it is above the transport's limit: the transport refuses it
// by its length before reading a byte. *capacity: the result size (at most
// kMaxResult). True when the exchange succeeded; *capacity then holds the
// size of the reply taken into reply, 0 when its length did not fit. False
// after the report box.
bool exchange(const char *line, const uint8_t *request, int length, uint8_t *reply,
              uint16_t *capacity)
{
    // A length the 16-bit parameter cannot carry must not wrap into a short,
    // valid-looking request.
    const uint16_t sent = length > 0xFFFF ? uint16_t(0xFFFF) : static_cast<uint16_t>(length);
    const uint16_t wanted = std::min(*capacity, kMaxResult);
    // One byte more than the result, so that a longer reply shows.
    uint8_t value[kMaxResult + 1] = {};
    uint16_t got = uint16_t(wanted + 1);
    const PL_USB_ERRCODE code = PlUsbSend(request, sent, value, &got);
    if (code != PL_USB_OK) {
        t_last_call_ok = false;
        show_rpc_failure(line, code);
        return false;
    }
    // A reply that does not fit leaves the result at its fallback.
    t_last_call_ok = got == wanted;
    *capacity = t_last_call_ok ? wanted : 0;
    for (uint16_t i = 0; i < *capacity; ++i)
        reply[i] = value[i];
    return true;
}

// An operation without arguments and without result.
void call_no_result(uint8_t opcode, const char *line)
{
    uint8_t request[1] = {opcode};
    uint16_t capacity = 0;
    if (!connection_open())
        return;
    exchange(line, request, 1, nullptr, &capacity);
}

// A 16-bit big-endian reading without arguments.
uint16_t call_u16(uint8_t opcode, const char *line)
{
    uint8_t request[1] = {opcode};
    uint8_t reply[2] = {};
    uint16_t capacity = sizeof reply;
    uint16_t result = 0xFFFF;
    if (!connection_open())
        return result;
    if (exchange(line, request, 1, reply, &capacity) && capacity >= sizeof reply)
        unpack_u16_be(reply, 0, &result);
    return result;
}

// A status result: 0 success, -1 the board's failure, 1 no exchange.
int decode_status(bool ok, const uint8_t *reply, uint16_t capacity)
{
    int result = 1;
    if (!ok)
        return result;
    if (capacity < 1)
        return -1;
    unpack_status(reply, 0, &result);
    return result;
}

MAC_TX_RETURN_CODE_E decode_tx(bool ok, const uint8_t *reply, uint16_t capacity)
{
    if (!ok)
        return MAC_TX_BUSY;
    if (capacity < 1)
        return MAC_TX_ERROR;
    return static_cast<MAC_TX_RETURN_CODE_E>(reply[0]);
}

}  // namespace
}  // namespace remcall

using namespace remcall;

extern "C" {

REMCALL_API int rpc_last_call_ok(void) { return t_last_call_ok ? 1 : 0; }

REMCALL_API uint16_t mac_get_sw_version(void)
{
    return call_u16(PL_WIRE_OP_MAC_GET_SW_VERSION, "mac_get_sw_version() failed:\n");
}

REMCALL_API MAC_TX_RETURN_CODE_E mac_tx_packet(uint8_t destination, int acknowledged,
                                               uint8_t length, const uint8_t *payload)
{
    uint8_t request[PL_WIRE_MAX_REQUEST] = {PL_WIRE_OP_MAC_TX_PACKET};
    uint8_t reply[1] = {};
    uint16_t capacity = sizeof reply;
    if (!connection_open())
        return MAC_TX_BUSY;
    int position = pack_u8(request, 1, destination);
    position = pack_u8(request, position, static_cast<uint32_t>(acknowledged));
    position = pack_u8(request, position, length);
    const int total = position + length;
    if (total <= PL_WIRE_MAX_REQUEST)
        position = pack_block(request, position, payload, length);
    const bool ok = exchange("mac_tx_packet() failed:\n", request, total, reply, &capacity);
    return decode_tx(ok, reply, capacity);
}

REMCALL_API MAC_TX_RETURN_CODE_E mac_poll_dl(uint8_t first, int second)
{
    uint8_t request[3] = {PL_WIRE_OP_MAC_POLL_DL};
    uint8_t reply[1] = {};
    uint16_t capacity = sizeof reply;
    if (!connection_open())
        return MAC_TX_BUSY;
    int position = pack_u8(request, 1, first);
    position = pack_u8(request, position, static_cast<uint32_t>(second));
    const bool ok = exchange("mac_poll_dl() failed:\n", request, position, reply, &capacity);
    return decode_tx(ok, reply, capacity);
}

REMCALL_API int mac_initialise(void)
{
    uint8_t request[1] = {PL_WIRE_OP_MAC_INITIALISE};
    uint8_t reply[1] = {};
    uint16_t capacity = sizeof reply;
    if (!connection_open())
        return 1;
    const bool ok = exchange("mac_initialise() failed:\n", request, 1, reply, &capacity);
    return decode_status(ok, reply, capacity);
}

REMCALL_API void mac_close(void) { call_no_result(PL_WIRE_OP_MAC_CLOSE, "mac_close() failed:\n"); }

REMCALL_API int mac_purge_packet(uint8_t destination)
{
    uint8_t request[2] = {PL_WIRE_OP_MAC_PURGE_PACKET};
    uint8_t reply[1] = {};
    uint16_t capacity = sizeof reply;
    if (!connection_open())
        return 1;
    const int position = pack_u8(request, 1, destination);
    const bool ok = exchange("mac_purge_packet() failed:\n", request, position, reply, &capacity);
    return decode_status(ok, reply, capacity);
}

REMCALL_API TRX5590_REG_T dd_read_5590_reg(uint8_t readback_control)
{
    uint8_t request[2] = {PL_WIRE_OP_DD_READ_5590_REG};
    uint8_t reply[4] = {};
    uint16_t capacity = sizeof reply;
    TRX5590_REG_T result;
    result.word = readback_control;
    if (!connection_open())
        return result;
    const int position = pack_u8(request, 1, readback_control);
    if (exchange("dd_read_5590_reg() failed:\n", request, position, reply, &capacity) &&
        capacity >= sizeof reply)
        unpack_u32_be(reply, 0, &result.word);
    return result;
}

REMCALL_API void dd_write_5590_reg(const uint8_t *word_bytes)
{
    uint8_t request[5] = {PL_WIRE_OP_DD_WRITE_5590_REG};
    uint16_t capacity = 0;
    if (!connection_open())
        return;
    const int position = pack_block(request, 1, word_bytes, 4);
    exchange("dd_write_5590_reg() failed:\n", request, position, nullptr, &capacity);
}

REMCALL_API void dd_trx5590_chip_sel(int select)
{
    uint8_t request[2] = {PL_WIRE_OP_DD_TRX5590_CHIP_SEL};
    uint16_t capacity = 0;
    if (!connection_open())
        return;
    const int position = pack_u8(request, 1, static_cast<uint32_t>(select));
    exchange("dd_trx5590_chip_sel() failed:\n", request, position, nullptr, &capacity);
}

REMCALL_API uint8_t dd_read_ee_byte(uint16_t address)
{
    uint8_t request[3] = {PL_WIRE_OP_DD_READ_EE_BYTE};
    uint8_t reply[1] = {};
    uint16_t capacity = sizeof reply;
    uint8_t result = static_cast<uint8_t>(address & 0xFFu);
    if (!connection_open())
        return result;
    const int position = pack_u16_be(request, 1, address);
    if (exchange("dd_read_ee_byte() failed:\n", request, position, reply, &capacity) &&
        capacity >= sizeof reply)
        result = reply[0];
    return result;
}

REMCALL_API void dd_write_ee_byte(uint16_t address, uint8_t value)
{
    uint8_t request[4] = {PL_WIRE_OP_DD_WRITE_EE_BYTE};
    uint16_t capacity = 0;
    if (!connection_open())
        return;
    int position = pack_u16_be(request, 1, address);
    position = pack_u8(request, position, value);
    exchange("dd_write_ee_byte() failed:\n", request, position, nullptr, &capacity);
}

REMCALL_API uint32_t dd_read_ee_word(uint16_t address)
{
    uint8_t request[3] = {PL_WIRE_OP_DD_READ_EE_WORD};
    uint8_t reply[4] = {};
    uint16_t capacity = sizeof reply;
    uint32_t result = 0xFFFFFFFFu;
    if (!connection_open())
        return result;
    const int position = pack_u16_be(request, 1, address);
    // The line's spelling is what users of the suite have always seen.
    if (exchange("dd_read_ee_worde() failed:\n", request, position, reply, &capacity) &&
        capacity >= sizeof reply)
        unpack_u32_be(reply, 0, &result);
    return result;
}

REMCALL_API void dd_write_ee_word(uint16_t address, uint32_t value)
{
    uint8_t request[7] = {PL_WIRE_OP_DD_WRITE_EE_WORD};
    uint16_t capacity = 0;
    if (!connection_open())
        return;
    int position = pack_u16_be(request, 1, address);
    position = pack_u32_be(request, position, value);
    exchange("dd_write_ee_word() failed:\n", request, position, nullptr, &capacity);
}

REMCALL_API void dd_erase_ee_page(uint16_t page)
{
    uint8_t request[3] = {PL_WIRE_OP_DD_ERASE_EE_PAGE};
    uint16_t capacity = 0;
    if (!connection_open())
        return;
    const int position = pack_u16_be(request, 1, page);
    exchange("dd_erase_ee_page() failed:\n", request, position, nullptr, &capacity);
}

REMCALL_API void dd_erase_ee_all(void)
{
    call_no_result(PL_WIRE_OP_DD_ERASE_EE_ALL, "dd_erase_ee_all() failed:\n");
}

REMCALL_API void config_read_from_ee(void)
{
    call_no_result(PL_WIRE_OP_CONFIG_READ_FROM_EE, "config_read_from_ee() failed:\n");
}

REMCALL_API void config_use_defaults(void)
{
    call_no_result(PL_WIRE_OP_CONFIG_USE_DEFAULTS, "config_use_defaults() failed:\n");
}

REMCALL_API int config_set(uint16_t length, const uint8_t *block)
{
    uint8_t request[PL_WIRE_MAX_REQUEST] = {PL_WIRE_OP_CONFIG_SET};
    uint8_t reply[1] = {};
    uint16_t capacity = sizeof reply;
    if (!connection_open())
        return 1;
    int position = pack_u16_be(request, 1, length);
    const int total = position + length;
    if (total <= PL_WIRE_MAX_REQUEST)
        position = pack_block(request, position, block, length);
    const bool ok = exchange("config_set() failed:\n", request, total, reply, &capacity);
    return decode_status(ok, reply, capacity);
}

REMCALL_API uint16_t phy_read_duty_cycle(void)
{
    return call_u16(PL_WIRE_OP_PHY_READ_DUTY_CYCLE, "phy_read_duty_cycle() failed:\n");
}

}  // extern "C"
