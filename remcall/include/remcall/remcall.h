#ifndef REMCALL_REMCALL_H
#define REMCALL_REMCALL_H

/*
 * Remcall: remote calls into the TRX5590 target board's firmware, and a host
 * copy of the firmware's cooperative task scheduler.
 *
 * Every remote operation is synchronous and blocks its caller until the
 * board's return value arrives or the transport gives up (about 10 s). Make
 * remote calls from one thread at a time, never from the event callback.
 * With no connection open an operation sends nothing, shows nothing and
 * returns its fallback; a failed exchange shows one "RPC error" box and
 * returns the fallback. Nothing ever throws. A program without windows (a
 * script, a test, a service) receives those reports instead of the boxes
 * through rpc_set_report_handler.
 */

#include <pipelane/pipelane.h>
#include <stdint.h>

#if defined(REMCALL_BUILD)
#define REMCALL_API __attribute__((visibility("default")))
#else
#define REMCALL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The program's main window as the owner of the library's message boxes.
 * Opaque here; the message-box handler a program installs knows what it is. */
typedef struct RPC_WINDOW *RPC_HWND;

typedef enum MAC_TX_RETURN_CODE_E {
    MAC_TX_ERROR = 1,
    MAC_TX_ACCEPTED = 2,
    MAC_TX_BUSY = 3,
    MAC_TX_PAYLOAD_TOO_BIG = 5,
    MAC_TX_RETURN_CODE_FORCE_32BIT = 0x7fffffff
} MAC_TX_RETURN_CODE_E;

/* Readback word of the chip, assembled most significant byte first. */
typedef union TRX5590_REG_T {
    uint32_t word;
    uint8_t bytes[4];
} TRX5590_REG_T;

/* Connection. 1 on success, 0 on failure (after the "RPC error" box). */
REMCALL_API int rpc_initialise(RPC_HWND owner, PL_USB_EVENT_CALLBACK callback);
REMCALL_API int rpc_shutdown(void);

/* A report the library would show as a box, handed to the report handler
 * instead. The pointers are valid only during the handler's call. */
typedef struct RPC_REPORT_T {
    const char *title;   /* the box's title: "RPC error" for a failed call */
    const char *text;    /* the box's whole text, e.g. "mac_get_sw_version() failed:\n"
                            "Timeout while waiting for function return value" */
    const char *message; /* the transport's message alone for a failed call or
                            connection (PlUsbGetErrorMessage); else the text */
    int code;            /* the transport's PL_USB_ERRCODE for a failed call or
                            connection; 0 for every other report */
} RPC_REPORT_T;

typedef void (*RPC_REPORT_HANDLER)(const RPC_REPORT_T *report, void *context);

/* Sends every box that Remcall, and Pipelane beneath it, would show to
 * handler instead: the "RPC error" report of a failed operation, connection
 * or shutdown (with the transport's code and message), the scheduler's
 * error boxes, and the transport's question whether to wait on for a board
 * that another program holds, which is then answered with its default,
 * Cancel (so rpc_initialise fails with code 11 after the first 1 s wait).
 * The handler runs on the thread that would show the box (for a failed call,
 * the caller, before the operation returns), outside the library's locks,
 * possibly on several threads at once; it must not make remote calls.
 * context is passed back to it. NULL puts the boxes back as they were.
 * Boxes go through the process's message-box service: while a handler is
 * set, it takes that service's place, and clearing it restores what was
 * there when it was set. Any thread; never blocks on a remote call. */
REMCALL_API void rpc_set_report_handler(RPC_REPORT_HANDLER handler, void *context);

/* Whether the calling thread's last mac_, dd_, config_ or phy_ operation was
 * carried out: 1 when the board answered with a return value of exactly the
 * operation's result size, so the result came from the board; 0 when the
 * exchange failed (after its box), the return value was shorter or longer
 * (not this call's answer: the result is the fallback, as for an empty one),
 * or no connection was open (nothing was sent). 0 on a thread that made no
 * operation yet.
 * Never blocks; any thread, about its own calls only. */
REMCALL_API int rpc_last_call_ok(void);

/* MAC */
REMCALL_API uint16_t mac_get_sw_version(void);
REMCALL_API MAC_TX_RETURN_CODE_E mac_tx_packet(uint8_t destination, int acknowledged,
                                               uint8_t length, const uint8_t *payload);
REMCALL_API MAC_TX_RETURN_CODE_E mac_poll_dl(uint8_t first, int second);
REMCALL_API int mac_initialise(void);
REMCALL_API void mac_close(void);
REMCALL_API int mac_purge_packet(uint8_t destination);

/* Device drivers: chip and EEPROM */
REMCALL_API TRX5590_REG_T dd_read_5590_reg(uint8_t readback_control);
REMCALL_API void dd_write_5590_reg(const uint8_t *word_bytes);
REMCALL_API void dd_trx5590_chip_sel(int select);
REMCALL_API uint8_t dd_read_ee_byte(uint16_t address);
REMCALL_API void dd_write_ee_byte(uint16_t address, uint8_t value);
REMCALL_API uint32_t dd_read_ee_word(uint16_t address);
REMCALL_API void dd_write_ee_word(uint16_t address, uint32_t value);
REMCALL_API void dd_erase_ee_page(uint16_t page);
REMCALL_API void dd_erase_ee_all(void);

/* Stored protocol configuration */
REMCALL_API void config_read_from_ee(void);
REMCALL_API void config_use_defaults(void);
REMCALL_API int config_set(uint16_t length, const uint8_t *block);

/* PHY */
REMCALL_API uint16_t phy_read_duty_cycle(void);

/* Host scheduler. A task returns the ticks (10 ms) until its next run, 0 to
 * be removed. A user event handler returns nonzero to be called again.
 *
 * Between passes the loop sleeps in one wait until the first task is due, or
 * until an event ends the sleep: a user interrupt, sched_wake_task, or
 * rpc_shutdown. The ticks slept are counted as whole 10 ms ticks by the
 * clock, so tasks run on the same ticks as with a wait per tick; an idle loop
 * wakes only when a task is due. */
typedef int16_t (*SCHED_TASK_T)(void);
typedef int (*SCHED_USER_EVENT_HANDLER_T)(void);

REMCALL_API void sched_initialise(void);
REMCALL_API int sched_add_task(SCHED_TASK_T task, int16_t period);
REMCALL_API void sched_purge_task(SCHED_TASK_T task);
REMCALL_API void sched_enter_main_loop(void);
REMCALL_API void sched_set_user_event_handler(SCHED_USER_EVENT_HANDLER_T handler);
/* Any thread, never waits: the task, if it is in the table, becomes due at
 * once; a sleeping loop wakes and runs it on its next pass (tasks due with it
 * run in table order). Other countdowns are not changed. */
REMCALL_API void sched_wake_task(SCHED_TASK_T task);

#ifdef __cplusplus
}
#endif

#endif /* REMCALL_REMCALL_H */
