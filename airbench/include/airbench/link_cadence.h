#pragma once

// The link's cadence as the program uses it: chosen once at start-up (its
// --fast-link option), before the link opens, and known to everything that
// plans with the time a remote call takes.

#include <pipelane/pipelane.h>

#include <string>

namespace airbench {

// One remote call at the fixed cadence, worst case: the request waits out at
// most the polling thread's 100 ms sleep, the pass sleeps 100 ms after
// transmitting it before it reads the answer, and the caller sees the answer
// at its next 100 ms check.
inline constexpr int kLinkCallMs = 300;
// At the fast cadence a call takes what the board needs to answer (well
// under a millisecond for the simulated board); this leaves room for a real
// board and a busy host.
inline constexpr int kFastLinkCallMs = 10;

// Opens later links at this cadence. False, with the transport's message in
// *why (may be null), when the transport refuses (a link is open). Call
// before the link opens; any thread.
bool use_link_cadence(PL_USB_CADENCE cadence, std::string *why);
// The cadence set by use_link_cadence; the fixed one until then.
PL_USB_CADENCE link_cadence();
// The worst-case time of one remote call at that cadence.
int link_call_ms();

}  // namespace airbench
