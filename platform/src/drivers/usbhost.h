#pragma once

// The device-layer driver for real boards on the USB bus, through libusb-1.0.
//
// A board is a USB device with the build's vendor and product id; the pair
// stands for the board's device-interface class. Boards are listed as
// "usb:BBB/DDD" (bus and device number, as in /dev/bus/usb), ordered by bus
// and port; a board's place is "usb:BUS-PORT[.PORT...]" (its socket, as the
// kernel names it), and its serial is read over endpoint 0 without claiming
// the board. Opening one claims its first interface (a kernel driver bound to
// it is detached and reattached at close) and serves the board driver's I/O
// controls on it with asynchronous libusb transfers:
// - control transfers from the record head (time-out in seconds, 0 for none);
// - bulk and interrupt transfers on the endpoint named in the record, with no
//   time-out of their own: they stay pending until the device answers, the
//   endpoint is aborted or the connection closed (isochronous endpoints are
//   refused with ENOTSUP);
// - the active alternate setting, asked of the device with GET_INTERFACE
//   (0, the setting of a freshly claimed interface, when it does not answer);
// - abort of the pending transfers on an endpoint;
// - the driver-data requests: libusb's version, the number of
//   configurations, the bus speed and two texts naming the driver and device.
// One thread handles libusb's events while any board is open; every
// completion is delivered there. A board that goes away fails its pending
// transfers and every later request with ENODEV.
//
// When a board is present but cannot be opened (no permission, claimed by
// another program) open() writes one line naming the device and the fix to
// standard error and fails with EACCES or EBUSY.
//
// Enumeration reads libusb's cached device list and descriptors: no bus I/O.
// Without a usable USB file system (no /dev/bus/usb) the driver lists nothing,
// and tries again at the next enumeration.

#include <platform/device.h>

namespace platform::detail {

// The driver object, alive for the rest of the process.
DeviceDriver &usbhost_driver();

// Registers usbhost_driver() with the device layer at kRankHardware.
void register_usbhost_driver();

}  // namespace platform::detail
