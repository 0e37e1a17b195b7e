#pragma once

// Opening, closing and sending on the one link of the process (link.cpp),
// for the exported functions (api.cpp).

#include "link_state.h"

#include <pipelane/pipelane.h>

#include <cstdint>

namespace pipelane {

// Never destroyed: a polling thread left running at exit must not find its
// state gone.
Link &link();

// Makes code and detail the last error (PlUsbGetErrorMessage); code.
PL_USB_ERRCODE record(PL_USB_ERRCODE code, uint32_t detail = 0);

// The work of the exported functions of the same names (pipelane.h); they
// may throw, which the exported functions turn into their error codes.
PL_USB_ERRCODE initialise(PL_USB_EVENT_CALLBACK callback);
void shutdown();
PL_USB_ERRCODE send(const uint8_t *request, uint16_t length, uint8_t *reply,
                    uint16_t *reply_capacity);
PL_USB_ERRCODE set_cadence(PL_USB_CADENCE cadence);
// PlUsbGetLinkState.
PL_USB_ERRCODE link_state();
// PlUsbSelectBoard: refused while a link is open.
PL_USB_ERRCODE select_board_for_links(const char *board);
// Ends the polling thread and closes the board; the lock stays as it is.
// With l.open_lock held.
void stop_and_close(Link &l);
// stop_and_close, taking l.open_lock.
void close_link();

}  // namespace pipelane
