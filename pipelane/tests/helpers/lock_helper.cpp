// The competing process of the single-user lock test: opens the link once
// and prints the result code and its message on one line.

#include <pipelane/pipelane.h>

#include <cstdio>

int main()
{
    const PL_USB_ERRCODE code = PlUsbInitialise(nullptr);
    char text[256];
    PlUsbGetErrorMessage(sizeof text, text);
    std::printf("%d %s\n", int(code), text);
    std::fflush(stdout);
    PlUsbShutdown();
    return 0;
}
