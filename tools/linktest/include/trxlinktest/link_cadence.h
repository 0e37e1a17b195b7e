#pragma once

// The link's cadence as the program uses it: chosen once at start-up (its
// --fast-link option), before the link opens, and known to everything that
// plans with the time a remote call takes.

#include <pipelane/pipelane.h>

#include <string>

namespace trxlinktest {

// One remote call at the fixed cadence, as the link carries them: the
// request goes out in the polling thread's pass, the pass 100 ms later reads
// the answer and the caller sees it at its next 100 ms check (200 ms; 300 ms
// when the answer just misses a check).
inline constexpr int kLinkCallMs = 200;
// At the fast cadence a call takes what the board needs to answer: well
// under a millisecond for the simulated board.
inline constexpr int kFastLinkCallMs = 1;

// Opens later links at this cadence. False, with the transport's message in
// *why (may be null), when the transport refuses (a link is open). Call
// before the link opens; any thread.
bool use_link_cadence(PL_USB_CADENCE cadence, std::string *why);
// The cadence set by use_link_cadence; the fixed one until then.
PL_USB_CADENCE link_cadence();
// The time one remote call takes at that cadence.
int link_call_ms();

}  // namespace trxlinktest
