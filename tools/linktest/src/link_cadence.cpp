/*
 * Passes a cadence to the USB transport and keeps the accepted one in an atomic, from which
 * link_call_ms derives the call time.
 */
#include <trxlinktest/link_cadence.h>

#include <atomic>

namespace trxlinktest {

namespace {

std::atomic<PL_USB_CADENCE> g_cadence{PL_USB_CADENCE_FIXED};

}  // namespace

bool use_link_cadence(PL_USB_CADENCE cadence, std::string *why)
{
    if (PlUsbSetCadence(cadence) != PL_USB_OK) {
        if (why) {
            char text[256];
            PlUsbGetErrorMessage(sizeof text, text);
            *why = text;
        }
        return false;
    }
    // Stored after the transport has agreed, so a refusal leaves the former value.
    g_cadence.store(cadence);
    return true;
}

PL_USB_CADENCE link_cadence() { return g_cadence.load(); }

int link_call_ms() { return link_cadence() == PL_USB_CADENCE_FAST ? kFastLinkCallMs : kLinkCallMs; }

}  // namespace trxlinktest
