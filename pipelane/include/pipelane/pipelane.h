#ifndef PIPELANE_PIPELANE_H
#define PIPELANE_PIPELANE_H

/*
 * Pipelane: the USB transport to the TRX5590 target board.
 *
 * One link per process. PlUsbInitialise opens the board and starts the
 * polling thread; PlUsbSend hands one request to that thread and waits (in
 * 100 ms steps, about 10 s at most) for the board's return value; events and
 * user interrupts from the board are delivered on the polling thread.
 * No function ever lets an exception escape.
 *
 * Link errors (codes 5, 6 and 7: a transfer of the polling thread failed,
 * the board reported an I2C error, an unknown notice came) are reported
 * once: by the PlUsbSend that is waiting when the error is recorded, or
 * else by the next PlUsbSend at its first step, before its request is
 * queued, so that nothing of that call reaches the board. Either way the
 * error is then cleared (PlUsbGetErrorMessage still describes it) and the
 * next call goes out as usual; PlUsbInitialise also clears it. A board that
 * went away (code 17, below) is different: every call fails so until the
 * board is back.
 *
 * A PlUsbSend that fails withdraws its request: one not yet written is never
 * written later. When it was written already, the board's answer to it is
 * read off and dropped when it comes, and never taken as the answer of a
 * later call.
 *
 * Notices and data stay in step. The board sends each return value, event
 * and interrupt as a notice and a data message, in order; the link reads the
 * data of every notice it takes, in the order of the notices, also while it
 * reads off what the board holds at open. A data read that fails or is given
 * up on leaves its message (or what is left of it) owed: it is read off
 * before the data of the next notice, never taken for it. A transfer the
 * link gave up on (a board that stopped) is not forgotten: the next transfer
 * on that endpoint collects it, so a notice or packet the board delivers
 * into it later is not lost, and no request is written past one still on its
 * way. An event message reaches the callback only whole and well formed (kind
 * 1 to 3, its length byte 5 more than its payload length); any other is
 * dropped, counted in a line on standard error ("pipelane: dropped a
 * malformed event message ..."), and taken as a sign that the streams are
 * out of step: the link then reads off both endpoints until they are empty
 * at once, and a call whose answer may have been among what it read off
 * fails (code 5) instead of taking anything else; the events among what it
 * read off are counted as dropped too, in a line of their own.
 *
 * A board that goes away. When the board's device reports that it no longer
 * exists (unplugged, its process ended), the link counts it as away: the
 * waiting call fails at once (at the fast cadence) or at its next 100 ms
 * step (fixed) with code 17, "The board was disconnected", and the polling
 * thread ends (no event or interrupt comes meanwhile). While the board is
 * away the link stays open: every PlUsbSend first looks for a board of the
 * same name among the present ones (as PlUsbListBoards, so it blocks only
 * as long as listing does) and, when there is none, fails at once with code
 * 17, nothing sent. When there is one, the call reopens the link to it first
 * and then goes out as usual: the link's cadence, event callback and
 * interrupt handler stay; the exchange starts clean (no error, owed answer
 * or held answer of the old board is kept), whatever the new board holds is
 * read off as at PlUsbInitialise, and a new polling thread starts. The board
 * lock follows the board: kept when it came back at the same place,
 * otherwise the old board's is released and the new place's taken without
 * waiting or asking (a board that another program took meanwhile stays
 * away for us: code 17). The name looked for is the one the link was opened
 * with, or, when it was opened on the first present board, that board's own
 * name (PL_USB_BOARD_INFO.name: its serial, or its place when it had no
 * serial of its own), so the link never moves to another board. A board
 * named by serial may come back at another place. PlUsbGetLinkState tells,
 * without blocking, whether the board is away. PlUsbShutdown ends it all as
 * usual; PlUsbSetCadence and PlUsbSelectBoard stay refused while the link is
 * open, away or not.
 *
 * Cadence (PlUsbSetCadence, before PlUsbInitialise). The fixed cadence, the
 * default, is the transport's own: each pass of the polling thread reads one
 * notice (waiting at most 100 ms, and no longer once a request is posted),
 * reads at most one data message, transmits at most one request and sleeps
 * 100 ms; PlUsbSend checks for its return value every 100 ms. A call so takes
 * 200 ms, or 300 ms when it just misses a check. The fast cadence reads
 * notices as they arrive, transmits a request as soon as it is posted, does
 * not sleep, and wakes PlUsbSend when its return value (or a link error) is
 * there: a call takes about as long as the board needs. Replies, events,
 * their order, the errors and their texts, and the 101 x 100 ms time-out are
 * the same in both.
 */

#include <stdint.h>

#if defined(PIPELANE_BUILD)
#define PIPELANE_API __attribute__((visibility("default")))
#else
#define PIPELANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PL_USB_ERRCODE {
    PL_USB_OK = 0,
    PL_USB_DEVICE_NOT_FOUND = 1,
    PL_USB_THREAD_FAILED = 2,
    PL_USB_BUSY = 3,
    PL_USB_ENDPOINT_MISSING = 4,
    PL_USB_TRANSFER_TIMEOUT = 5,
    PL_USB_I2C_ERROR = 6,
    PL_USB_UNKNOWN_MESSAGE = 7,
    PL_USB_FIRMWARE_TOO_OLD = 8,
    PL_USB_REPLY_TIMEOUT = 9,
    PL_USB_LOCK_FAILED = 10,
    PL_USB_IN_USE = 11,
    PL_USB_TOO_LONG = 12,
    PL_USB_LINK_OPEN = 13,          /* PlUsbSetCadence while a link is open */
    PL_USB_UNKNOWN_CADENCE = 14,    /* PlUsbSetCadence with no such cadence */
    PL_USB_SELECT_LINK_OPEN = 15,   /* PlUsbSelectBoard while a link is open */
    PL_USB_BOARD_NOT_FOUND = 16,    /* the board named is not present */
    PL_USB_BOARD_DISCONNECTED = 17, /* the open link's board went away */
    PL_USB_ERRCODE_FORCE_32BIT = 0x7fffffff
} PL_USB_ERRCODE;

typedef enum PL_USB_CADENCE {
    PL_USB_CADENCE_FIXED = 0, /* the default: 100 ms steps */
    PL_USB_CADENCE_FAST = 1,  /* notices as they arrive, callers woken at once */
    PL_USB_CADENCE_FORCE_32BIT = 0x7fffffff
} PL_USB_CADENCE;

/* One event from the board. Lives on the polling thread's stack; payload
 * points into the library's event buffer. Valid only during the callback. */
typedef struct MAC_CALLBACK_T {
    int32_t event_kind; /* 1 transmit failed, 2 transmit succeeded, 3 packet received */
    uint8_t peer_address;
    int8_t rssi_dbm;
    uint8_t payload_length;
    uint8_t *payload;
} MAC_CALLBACK_T;

/* One present board (PlUsbListBoards, PlUsbGetBoard). Texts are terminated
 * and cut to fit. */
#define PL_USB_BOARD_TEXT_SIZE 128
typedef struct PL_USB_BOARD_INFO {
    /* What selects it (PlUsbSelectBoard, TRX5590_BOARD): its serial, or its
     * place when it has no serial or another present board has the same. */
    char name[PL_USB_BOARD_TEXT_SIZE];
    char serial[PL_USB_BOARD_TEXT_SIZE]; /* the device's serial string; may be empty */
    /* Where it is: "usb:BUS-PORT[.PORT...]" for a real board (the same after
     * replugging into the same socket), "sim:NAME" for a simulated one. */
    char place[PL_USB_BOARD_TEXT_SIZE];
    uint16_t release;  /* the device release word (firmware version) */
    int32_t simulated; /* 1 simulated, 0 real */
    int32_t in_use;    /* 1 while another program has it open */
} PL_USB_BOARD_INFO;

typedef void (*PL_USB_EVENT_CALLBACK)(MAC_CALLBACK_T *event);
typedef void (*PL_USB_INT_HANDLER)(void);

/* Opens the link to the chosen board (PlUsbSelectBoard). callback may be
 * null (events are then read and dropped).
 * The single-user lock guards that board: a program on another board opens
 * its own at the same time; while another program has this one, the lock is
 * waited for (1000 ms, then the "USB comms DLL in use" question, code 11 on
 * Cancel). No board present and none named: code 1. A named board that is
 * not present: code 16, "Board <name> not found; present: <names>" (or "no
 * board present"), the lock not taken.
 * Whatever the board still holds from an earlier link is read off before the
 * polling thread starts. Blocks: against a board that does not answer it
 * fails with code 1 after one descriptor time-out (5 s). */
PIPELANE_API PL_USB_ERRCODE PlUsbInitialise(PL_USB_EVENT_CALLBACK callback);
/* Stops the polling thread, closes the board, releases the lock. Always 0.
 * Waits at most 1100 ms for the thread; one that has not ended by then (in a
 * callback, or on a board that stopped answering) is left to end on its own
 * and closes its board itself. */
PIPELANE_API PL_USB_ERRCODE PlUsbShutdown(void);
/* Sends one request of 1..254 bytes and waits for its return value. reply may
 * be null when *reply_capacity is 0. On success *reply_capacity holds the
 * number of bytes stored (unchanged when the value was cut to it). Blocks the
 * caller at most about 10.1 s, and at the fixed cadence at least 100 ms; one
 * caller at a time. While the board is away: code 17 at once, or the link is
 * reopened first when the board is back (see "A board that goes away"). */
PIPELANE_API PL_USB_ERRCODE PlUsbSend(const uint8_t *request, uint16_t length, uint8_t *reply,
                                      uint16_t *reply_capacity);
/* Replace the event callback / interrupt handler (null: drop). Always 0. */
PIPELANE_API PL_USB_ERRCODE PlUsbRegisterCallback(PL_USB_EVENT_CALLBACK callback);
PIPELANE_API PL_USB_ERRCODE PlUsbRegisterIntHandler(PL_USB_INT_HANDLER handler);
/* The message of the last error, cut to size (always terminated when size > 0). */
PIPELANE_API void PlUsbGetErrorMessage(int size, char *buffer);
/* Chooses the cadence of the links opened from now on (see above); the
 * fixed one until told otherwise. Refused while a link is open (from a
 * successful PlUsbInitialise, or one that failed with code 2, until
 * PlUsbShutdown): code 13. An unknown cadence: code 14. A refusal is the last
 * error; success leaves the last error alone. Never blocks; any thread. */
PIPELANE_API PL_USB_ERRCODE PlUsbSetCadence(PL_USB_CADENCE cadence);
/* Chooses the board the links opened from now on use, by its name
 * (PL_USB_BOARD_INFO.name): a serial, or a place; a serial that two present
 * boards share selects neither (name them by place). NULL or "" is the first
 * present board, real boards before simulated ones. Without a call, the
 * environment variable TRX5590_BOARD names the board (unset or empty: the
 * first), read at each PlUsbInitialise. The name is looked up when the link
 * opens, not here. Refused while a link is open: code 15, the choice kept.
 * A refusal is the last error; success leaves it alone. Never blocks; any
 * thread. */
PIPELANE_API PL_USB_ERRCODE PlUsbSelectBoard(const char *board);
/* How many boards are present now, real boards first (the order in which
 * NULL picks the first); fills at most max records (boards may be null when
 * max is 0). Asks each board for its serial (a short open that takes it
 * from nobody: a board another program has open is listed too, in_use set).
 * Blocks about 1 s at most for each board that does not answer; any thread.
 * Leaves the last error alone. */
PIPELANE_API int PlUsbListBoards(PL_USB_BOARD_INFO *boards, int max);
/* The board of the open link (from a successful PlUsbInitialise, or one
 * that failed with code 2, until PlUsbShutdown): 0 with *board filled (its
 * in_use 0: this program is not another), or code 1 when no link is open.
 * While the board is away, the board that went; after a reopen, the new one.
 * Leaves the last error alone. Never blocks; any thread. */
PIPELANE_API PL_USB_ERRCODE PlUsbGetBoard(PL_USB_BOARD_INFO *board);
/* The state of the link: 0 while it is open with its board, code 17 while
 * the board is away (until a PlUsbSend reopens the link, see above), code 1
 * when no link is open. Leaves the last error alone. Never blocks; any
 * thread. */
PIPELANE_API PL_USB_ERRCODE PlUsbGetLinkState(void);
/* How many event messages the links of this process have dropped since it
 * started: the malformed ones and those read off with them to bring the
 * streams back in step (each said on standard error). Any thread. */
PIPELANE_API uint64_t PlUsbGetDroppedEventCount(void);

#ifdef __cplusplus
}
#endif

#endif /* PIPELANE_PIPELANE_H */
