#pragma once

// For the programs' tests: the faults of the board and its link that the
// simulated board injects, each with the transport's message for the one
// call it fails (null when no call fails). A test injects one while the link
// is idle, makes a call, and checks that the call after it works.

#include <boardsim/board.h>

#include <span>

namespace boardsim::testing {

struct LinkFault {
    const char *name;
    void (*inject)(Board &);
    const char *message;
};

inline std::span<const LinkFault> link_faults()
{
    static const LinkFault faults[] = {
        {"I2C error", [](Board &b) { b.send_i2c_error(0x02); }, "I2C communication error (0x02)"},
        {"unknown notice", [](Board &b) { b.send_notice(0x05); },
         "Received an unknown message type (0x05)"},
        {"request write fails", [](Board &b) { b.fail_next_transfer(PL_WIRE_EP_REQUEST_ADDRESS); },
         "Unexpected USB timeout while sending message"},
        {"return value read fails", [](Board &b) { b.fail_next_transfer(PL_WIRE_EP_DATA_ADDRESS); },
         "Unexpected USB timeout retrieving return value data"},
        {"notice read fails", [](Board &b) { b.fail_next_transfer(PL_WIRE_EP_NOTICE_ADDRESS); },
         nullptr},
    };
    return faults;
}

}  // namespace boardsim::testing
