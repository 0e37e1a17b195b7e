/*
 * Supplies the board's interface class, parsed once on first use, and handles records whose head
 * holds the 32-bit offset and length of the data that goes with it.
 */
#include <platform/usb_driver_interface.h>

namespace platform::usbdrv {

const InterfaceClass &board_interface_class()
{
    static const InterfaceClass cls = [] {
        InterfaceClass c;
        parse_interface_class(kBoardInterfaceClass, &c);
        return c;
    }();
    return cls;
}

bool find_record_data(const IoRequest &request, bool data_in_input, size_t *offset, size_t *length)
{
    const std::vector<uint8_t> &in = request.input();
    if (in.size() < kRecHeadSize || request.output_capacity() < kRecHeadSize)
        return false;
    const uint32_t off = get_le32(in.data() + kRecDataOffset);
    const uint32_t len = get_le32(in.data() + kRecDataLength);
    // The answer's head is the request's bytes up to the data, so they must
    // all be there, whichever way the data goes.
    if (off < kRecHeadSize || off > in.size())
        return false;
    // Subtracting avoids a 32-bit wrap in off + len, and cannot go below zero because off was
    // checked against in.size() above. With 100 input bytes and off 80, a len of 20 passes and 21
    // fails.
    if (data_in_input) {
        if (len > in.size() - off)
            return false;
    } else if (off > request.output_capacity()) {
        return false;
    }
    *offset = off;
    *length = len;
    return true;
}

std::vector<uint8_t> answer_record(std::vector<uint8_t> head, uint32_t system_status,
                                   uint32_t usb_status, std::span<const uint8_t> data)
{
    // The head must already be long enough for these four fields, as they are overwritten in
    // place. A 40-byte head with 3 data bytes gets offset 40 and length 3, and the result has 43
    // bytes.
    put_le32(head.data() + kRecSystemStatus, system_status);
    put_le32(head.data() + kRecUsbStatus, usb_status);
    put_le32(head.data() + kRecDataOffset, uint32_t(head.size()));
    put_le32(head.data() + kRecDataLength, uint32_t(data.size()));
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

}  // namespace platform::usbdrv
