#include <airbench/requests.h>

#include <airbench/config_image.h>
#include <airbench/event_log.h>
#include <airbench/link_cadence.h>
#include <airbench/link_test.h>

#include <platform/message_queue.h>
#include <platform/value_text.h>

#include <cstdio>

namespace airbench {

using platform::format_value;

namespace {

// The duty-cycle count of a full transmit budget is 64800.
constexpr double kDutyCyclePerCent = 648.0;

}  // namespace

const RemoteOps &remcall_operations()
{
    static const RemoteOps ops{::mac_tx_packet,       ::mac_purge_packet, ::dd_read_ee_word,
                               ::dd_write_ee_word,    ::dd_erase_ee_page, ::dd_erase_ee_all,
                               ::phy_read_duty_cycle, ::rpc_last_call_ok};
    return ops;
}

// A call the board did not carry out returns its fallback, which is never
// logged as a result: an EEPROM word of 0xFFFFFFFF or MAC_TX_BUSY would read
// like the board's own answers, in the window and in the log file.
void perform_request(const RemoteOps &ops, uint32_t code, void *record)
{
    switch (code) {
    case REQ_TRANSMIT: {
        auto *tx = static_cast<TX_PARAMS_T *>(record);
        // "max_", not "mac_", on purpose: the line's spelling is what users of
        // the program have always seen.
        log_request(format_value("max_tx_packet(0x%02x, %s, 0x%02x, ...)", tx->destination,
                                 tx->acknowledged ? "TRUE" : "FALSE", tx->length));
        const int result =
            ops.mac_tx_packet(tx->destination, tx->acknowledged, tx->length, tx->data);
        char buffer[80];
        if (ops.last_call_failed())
            log_error("mac_tx_packet() did not complete; its result is unknown");
        else
            log_result(tx_result_text(result, buffer, sizeof buffer));
        delete[] tx->data;
        delete tx;
        break;
    }
    case REQ_PURGE_PACKET: {
        auto *address = static_cast<uint8_t *>(record);
        log_request(format_value("mac_purge_packet(0x%02x)", *address));
        const int result = ops.mac_purge_packet(*address);
        if (ops.last_call_failed())
            log_error(format_value("mac_purge_packet(0x%02x) did not complete", *address));
        else
            log_result(format_value(result == 0 ? "mac_purge_packet(0x%02x) succeeded"
                                                : "mac_purge_packet(0x%02x) failed",
                                    *address));
        delete address;
        break;
    }
    case REQ_READ_EE_WORD: {
        auto *address = static_cast<uint16_t *>(record);
        log_request(format_value("dd_read_ee_word(0x%04x)", *address));
        const uint32_t value = ops.dd_read_ee_word(*address);
        if (ops.last_call_failed())
            log_error(format_value("dd_read_ee_word(0x%04x) did not complete; no value was read",
                                   *address));
        else
            log_result(format_value("EEPROM addr 0x%04x value=0x%08X", *address, value));
        delete address;
        break;
    }
    case REQ_WRITE_EE_WORD: {
        auto *write = static_cast<EE_WRITE_PARAMS_T *>(record);
        log_request(format_value("dd_write_ee_word(0x%04x, 0x%08x)", write->address, write->value));
        ops.dd_write_ee_word(write->address, write->value);
        if (ops.last_call_failed())
            log_error(format_value("dd_write_ee_word(0x%04x, 0x%08x) did not complete",
                                   write->address, write->value));
        delete write;
        break;
    }
    case REQ_ERASE_EE_PAGE: {
        auto *address = static_cast<uint16_t *>(record);
        log_request(format_value("dd_erase_ee_page(0x%04x)", *address));
        ops.dd_erase_ee_page(*address);
        if (ops.last_call_failed())
            log_error(format_value("dd_erase_ee_page(0x%04x) did not complete", *address));
        delete address;
        break;
    }
    case REQ_ERASE_EE_ALL:
        log_request("dd_erase_ee_all()");
        ops.dd_erase_ee_all();
        if (ops.last_call_failed())
            log_error("dd_erase_ee_all() did not complete");
        break;
    case REQ_PROGRAM_CONFIG: {
        auto *config = static_cast<PROTOCOL_CONFIG_T *>(record);
        program_config(ops, *config);
        delete config;
        break;
    }
    case REQ_READ_DUTY_CYCLE: {
        log_request("phy_read_duty_cycle()");
        const uint16_t count = ops.phy_read_duty_cycle();
        if (ops.last_call_failed())
            log_error("phy_read_duty_cycle() did not complete; no value was read");
        else
            log_result(
                format_value("Tx duty cycle = %d (%.2f %%)", count, count / kDutyCyclePerCent));
        break;
    }
    case REQ_LINK_TEST_PACKET: {
        // Logged as one test by the dialog, not packet by packet.
        auto *packet = static_cast<LinkTestRequest *>(record);
        perform_link_test_request({ops.mac_tx_packet, ops.last_call_ok}, *packet);
        delete packet;
        break;
    }
    default: break;
    }
}

int16_t request_worker_task() noexcept
{
    platform::ThreadMessage msg;
    if (!platform::peek_message(&msg, kRequestMsgFirst, kRequestMsgLast, true))
        return kWorkerPeriodTicks;
    if (msg.code == REQUEST_MSG) {
        try {
            perform_request(remcall_operations(), uint32_t(msg.wparam), msg.lparam);
        } catch (...) {
            // Out of memory composing a line; the scheduler must go on.
        }
    }
    return worker_ticks_after_request();
}

int16_t worker_ticks_after_request()
{
    // A call at the fast cadence takes about a millisecond: waiting out the
    // period after it would make the worker, not the link, the bottleneck.
    return link_cadence() == PL_USB_CADENCE_FAST ? kWorkerAgainTicks : kWorkerPeriodTicks;
}

void wake_request_worker()
{
    if (link_cadence() == PL_USB_CADENCE_FAST)
        sched_wake_task(request_worker_task);
}

}  // namespace airbench
