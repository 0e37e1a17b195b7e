// Another process on the link. Without arguments: opens the link once and
// prints the result code and its message on one line (the single-user lock
// test). With --calls: opens it, prints "open <code>", then reads an EEPROM
// word over and over until it is killed; --fast after it opens the link at
// the fast cadence.

#include <pipelane/pipelane.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const bool calls = argc > 1 && std::strcmp(argv[1], "--calls") == 0;
    if (calls && argc > 2 && std::strcmp(argv[2], "--fast") == 0)
        PlUsbSetCadence(PL_USB_CADENCE_FAST);
    const PL_USB_ERRCODE code = PlUsbInitialise(nullptr);
    if (calls) {
        std::printf("open %d\n", int(code));
        std::fflush(stdout);
        const uint8_t read_word[] = {0x1A, 0x00, 0x40};
        for (;;) {
            uint8_t reply[4];
            uint16_t capacity = sizeof reply;
            PlUsbSend(read_word, sizeof read_word, reply, &capacity);
        }
    }
    char text[256];
    PlUsbGetErrorMessage(sizeof text, text);
    std::printf("%d %s\n", int(code), text);
    std::fflush(stdout);
    PlUsbShutdown();
    return 0;
}
