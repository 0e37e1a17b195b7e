// The capture reader that boardsim's replay runs over any file it is given:
// whatever it accepts, written again, reads back as the same events.

#include "fuzz_input.h"

#include <trxcapture/capture.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    const auto capture = trxcapture::read_pcapng({data, size}, &error);
    fuzz::check(capture || !error.empty(), "a refusal says why");
    if (!capture)
        return 0;
    std::string again = trxcapture::pcapng_begin("fuzz", capture->interfaces);
    for (const trxcapture::Event &e : capture->events)
        again += trxcapture::pcapng_event(e);
    const std::vector<uint8_t> bytes(again.begin(), again.end());
    const auto reread = trxcapture::read_pcapng(bytes, &error);
    fuzz::check(reread && reread->events == capture->events, "written again, reads the same");
    return 0;
}
