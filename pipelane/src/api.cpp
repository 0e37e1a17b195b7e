// The exported functions (pipelane.h): each hands its work to the link and
// lets no exception escape.

#include "board_select.h"
#include "error_texts.h"
#include "link.h"
#include "poller.h"

#include <pipelane/pipelane.h>

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {

// An exception may leave the link partly open, so the handler closes it before returning the code.
// Closing has a try of its own because a second exception thrown in this handler would otherwise
// cross the C boundary.
PIPELANE_API PL_USB_ERRCODE PlUsbInitialise(PL_USB_EVENT_CALLBACK callback)
{
    try {
        return pipelane::initialise(callback);
    } catch (...) {
        try {
            pipelane::close_link();
        } catch (...) {
        }
        return pipelane::record(PL_USB_DEVICE_NOT_FOUND);
    }
}

PIPELANE_API PL_USB_ERRCODE PlUsbShutdown(void)
{
    try {
        pipelane::shutdown();
    } catch (...) {
        // Shutdown reports success whatever the platform said.
    }
    return PL_USB_OK;
}

// An exception ends the call with the same code as an answer that never came, so a caller cannot
// tell the two apart by the code.
PIPELANE_API PL_USB_ERRCODE PlUsbSend(const uint8_t *request, uint16_t length, uint8_t *reply,
                                      uint16_t *reply_capacity)
{
    try {
        return pipelane::send(request, length, reply, reply_capacity);
    } catch (...) {
        return pipelane::record(PL_USB_REPLY_TIMEOUT);
    }
}

PIPELANE_API PL_USB_ERRCODE PlUsbRegisterCallback(PL_USB_EVENT_CALLBACK callback)
{
    // Null is swapped for a do-nothing function, so this store never puts a null pointer in the
    // link. The release order lets a thread that loads the pointer with acquire see what was
    // written before registering.
    pipelane::link().callback.store(callback ? callback : pipelane::no_event,
                                    std::memory_order_release);
    return PL_USB_OK;
}

PIPELANE_API PL_USB_ERRCODE PlUsbRegisterIntHandler(PL_USB_INT_HANDLER handler)
{
    pipelane::link().interrupt_handler.store(handler ? handler : pipelane::no_interrupt,
                                             std::memory_order_release);
    return PL_USB_OK;
}

PIPELANE_API PL_USB_ERRCODE PlUsbSetCadence(PL_USB_CADENCE cadence)
{
    return pipelane::set_cadence(cadence);
}

PIPELANE_API PL_USB_ERRCODE PlUsbSelectBoard(const char *board)
{
    try {
        return pipelane::select_board_for_links(board);
    } catch (...) {
        return pipelane::record(PL_USB_SELECT_LINK_OPEN);
    }
}

PIPELANE_API int PlUsbListBoards(PL_USB_BOARD_INFO *boards, int max)
{
    try {
        // A listing that throws gives 0, the same result as no board being present.
        return pipelane::list_boards(boards, max);
    } catch (...) {
        return 0;
    }
}

PIPELANE_API PL_USB_ERRCODE PlUsbGetBoard(PL_USB_BOARD_INFO *board)
{
    try {
        // This code is returned without going through record(), unlike the failures of
        // PlUsbInitialise and PlUsbSend.
        return pipelane::open_board(board) ? PL_USB_OK : PL_USB_DEVICE_NOT_FOUND;
    } catch (...) {
        return PL_USB_DEVICE_NOT_FOUND;
    }
}

PIPELANE_API PL_USB_ERRCODE PlUsbGetLinkState(void)
{
    try {
        return pipelane::link_state();
    } catch (...) {
        return PL_USB_DEVICE_NOT_FOUND;
    }
}

PIPELANE_API uint64_t PlUsbGetDroppedEventCount(void) { return pipelane::dropped_event_count(); }

PIPELANE_API void PlUsbGetErrorMessage(int size, char *buffer)
{
    // This check also covers the handler below, which writes buffer[0] without testing again.
    if (size <= 0 || !buffer)
        return;
    try {
        // One load gives a code and a detail that belong together, since both sit in the same
        // word.
        const uint64_t err = pipelane::link().last_error.load(std::memory_order_acquire);
        const std::string text =
            pipelane::error_message(pipelane::code_of(err), pipelane::detail_of(err));
        // One byte is kept for the terminator: with size 10, "USB device not found" is cut to the
        // 9 characters "USB devic", and with size 1 the buffer gets an empty string.
        const size_t n = std::min(text.size(), size_t(size) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    } catch (...) {
        buffer[0] = '\0';
    }
}

}  // extern "C"
