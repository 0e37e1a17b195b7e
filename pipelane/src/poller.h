#pragma once

// The polling thread of an open link (poller.cpp).

#include "link_state.h"

#include <cstdint>

namespace pipelane {

// Reads off what the board still holds when the link opens (the rest of an
// earlier link's traffic: an answer for a program that was killed), each
// notice with its data, so that the streams stay in step. Nothing of it is
// acted on. Before the polling thread starts.
void drain(Link &l, Session &s);
// The polling thread's work, at s.cadence, until s.running is cleared.
void poll(Link &l, Session &s);
// How many event messages the links of this process dropped as malformed.
// Any thread.
uint64_t dropped_event_count();

}  // namespace pipelane
