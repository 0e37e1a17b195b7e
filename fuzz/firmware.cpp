// The firmware model over sequences of whole requests (opcode and
// arguments, any length), with its timers run in due order after each one:
// every request is answered, refused or ignored without harm.

#include "fuzz_input.h"

#include <boardsim/testing/firmware_fakes.h>
#include <boardsim/trx5590_firmware.h>

#include <chrono>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    boardsim::testing::FakeHost host;
    boardsim::testing::FakeTimers timers;
    auto firmware = boardsim::make_trx5590_firmware();
    firmware->attach(&host, &timers);
    for (int i = 0; i < 64 && !in.empty(); ++i) {
        const std::vector<uint8_t> request = in.bytes();
        (void)firmware->describe_request(request);
        (void)firmware->handle_request(request);
        timers.advance(std::chrono::milliseconds(in.byte()) * 16);
    }
    return 0;
}
