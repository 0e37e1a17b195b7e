#pragma once

// The link's cadence, chosen by Airbench's --fast-link before the link
// opens; kept by the link test's library, whose interval bound depends on it.

#include <trxlinktest/link_cadence.h>

namespace airbench {

using trxlinktest::kFastLinkCallMs;
using trxlinktest::kLinkCallMs;
using trxlinktest::link_cadence;
using trxlinktest::link_call_ms;
using trxlinktest::use_link_cadence;

}  // namespace airbench
