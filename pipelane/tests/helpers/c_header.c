/* The chief header and the wire's numbers must compile as C: this file is
 * built as C, with the project's warnings, and calls every export once. */
#include <pipelane/pipelane.h>
#include <pipelane/wire.h>

#include <stddef.h>

static void on_event(MAC_CALLBACK_T *event) { (void)event; }
static void on_interrupt(void) {}

int pipelane_c_header_check(void);
int pipelane_c_header_check(void)
{
    uint8_t request[PL_WIRE_MAX_REQUEST] = {PL_WIRE_OP_MAC_GET_SW_VERSION};
    uint16_t capacity = 0;
    char text[64];
    PL_USB_ERRCODE rc = PlUsbInitialise(on_event);
    if (rc == PL_USB_OK)
        rc = PlUsbSend(request, 1, NULL, &capacity);
    PlUsbRegisterCallback(NULL);
    PlUsbRegisterIntHandler(on_interrupt);
    PlUsbGetErrorMessage((int)sizeof text, text);
    PlUsbShutdown();
    return (int)rc;
}
