#ifndef TRXLINKTEST_TRXLINKTEST_H
#define TRXLINKTEST_TRXLINKTEST_H

/*
 * The link test engine of Airbench and trxlinktest, for a script (through
 * ctypes or cffi) or a C program: the same packets, matching, counters,
 * PER and RSSI statistics, with settings in and the result out as JSON.
 *
 * The caller opens the link with Remcall (rpc_initialise) and hands every
 * MAC event of its callback to trxlinktest_event. trxlinktest_step (or
 * trxlinktest_send) makes the packet calls (mac_tx_packet) on the calling
 * thread: the program's other remote calls must not overlap them (Remcall
 * takes one caller at a time). Choose the link's cadence with
 * trxlinktest_use_cadence before the link opens: the interval's bound
 * depends on it.
 *
 * Texts the functions give back are the engine's own (as the window and
 * trxlinktest say them). Nothing ever throws; a null handle does nothing.
 */

#include <pipelane/pipelane.h>
#include <stddef.h>

#if defined(TRXLINKTEST_BUILD)
#define TRXLINKTEST_API __attribute__((visibility("default")))
#else
#define TRXLINKTEST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct trxlinktest_test trxlinktest_test;

/* Opens later links at this cadence (PlUsbSetCadence), and bounds the
 * interval by it (PL_USB_CADENCE_FAST is trxlinktest's --fast-link). 1, or 0
 * with the transport's reason in error (a link is open, no such cadence).
 * Any thread; never blocks. */
TRXLINKTEST_API int trxlinktest_use_cadence(PL_USB_CADENCE cadence, char *error, size_t error_size);

/* The shortest interval in ms the link carries at the cadence in use (the
 * interval of a run whose settings give 0). */
TRXLINKTEST_API int trxlinktest_min_interval_ms(void);

/* A test, idle. Null when out of memory. */
TRXLINKTEST_API trxlinktest_test *trxlinktest_new(void);
/* Ends a run at once (nothing more is sent) and frees the test. */
TRXLINKTEST_API void trxlinktest_free(trxlinktest_test *test);

/* Starts a run with settings as a JSON object, every member optional:
 * {"destination": 6, "acknowledged": true, "count": 100, "interval_ms": 0,
 *  "payload_length": 16, "fill": "counting"}; an interval of 0 is the
 * shortest the link carries, fill one of "counting", "zeros", "ones",
 * "alternating", "random". 1, or 0 with the reason in error (bad JSON, or
 * the window's words for settings it refuses). */
TRXLINKTEST_API int trxlinktest_start(trxlinktest_test *test, const char *settings_json,
                                      char *error, size_t error_size);

/* A MAC event from the link's callback; any thread, never blocks long. */
TRXLINKTEST_API void trxlinktest_event(trxlinktest_test *test, const MAC_CALLBACK_T *event);

/* Sends the packet that is due (blocking for its call), then waits until the
 * next is due or an event may have made it so, at most max_wait_ms. 1 once
 * the run has ended (its result is then final), else 0. */
TRXLINKTEST_API int trxlinktest_step(trxlinktest_test *test, int max_wait_ms);

/* The two halves of trxlinktest_step, for a program whose other threads make
 * remote calls too: trxlinktest_send makes the call of the packet that is
 * due, if any, without waiting (1 once the run has ended); trxlinktest_wait
 * makes no call, so others may make theirs meanwhile, and returns when the
 * next packet is due, an event may have made it so, or max_wait_ms passed. */
TRXLINKTEST_API int trxlinktest_send(trxlinktest_test *test);
TRXLINKTEST_API void trxlinktest_wait(trxlinktest_test *test, int max_wait_ms);

/* No more packets; the run ends once those under way have their outcome
 * (keep stepping). */
TRXLINKTEST_API void trxlinktest_stop(trxlinktest_test *test);

/* The run so far as JSON, the object of trxlinktest --format json; started
 * (ISO 8601) and board may be null. A malloc'd text to give to
 * trxlinktest_free_text; null when out of memory. */
TRXLINKTEST_API char *trxlinktest_result_json(trxlinktest_test *test, const char *started,
                                              const char *board);
TRXLINKTEST_API void trxlinktest_free_text(char *text);

#ifdef __cplusplus
}
#endif

#endif /* TRXLINKTEST_TRXLINKTEST_H */
