#pragma once

// The link test as Airbench runs it. The engine is trxlinktest's, shared with
// the trxlinktest program (its names are used here as Airbench's own); this
// adds the taker of Airbench's MAC events and ties the request code to the
// worker's.

#include <airbench/requests.h>

#include <trxlinktest/link_test.h>

#include <memory>

namespace airbench {

using trxlinktest::check_settings;
using trxlinktest::ExportContext;
using trxlinktest::fill_pattern_names;
using trxlinktest::FillPattern;
using trxlinktest::Interval;
using trxlinktest::kLinkCallFailed;
using trxlinktest::kLinkTestMaxCount;
using trxlinktest::kLinkTestMaxIntervalMs;
using trxlinktest::kLinkTestOutcomeWaitMs;
using trxlinktest::kLinkTestSequenceBytes;
using trxlinktest::link_test_bound_text;
using trxlinktest::link_test_min_interval_ms;
using trxlinktest::link_test_payload;
using trxlinktest::link_test_sequence;
using trxlinktest::LinkClock;
using trxlinktest::LinkTest;
using trxlinktest::LinkTestCounters;
using trxlinktest::LinkTestDriver;
using trxlinktest::LinkTestPacket;
using trxlinktest::LinkTestRequest;
using trxlinktest::LinkTestSettings;
using trxlinktest::LinkTestSnapshot;
using trxlinktest::LinkTestState;
using trxlinktest::perform_link_test_request;
using trxlinktest::rssi_stats;
using trxlinktest::RssiStats;
using trxlinktest::TxOutcome;
using trxlinktest::wilson_interval;

static_assert(REQ_LINK_TEST_PACKET == trxlinktest::kLinkTestRequest);
static_assert(kWorkerPeriodTicks * kSchedulerTickMs == trxlinktest::kWorkerPeriodMs);

// Feeds the process's MAC events to a test while it lives (set_mac_event_
// listener: one listener at a time).
class LinkTestListener {
public:
    explicit LinkTestListener(std::shared_ptr<LinkTest> test);
    ~LinkTestListener();
    LinkTestListener(const LinkTestListener &) = delete;
    LinkTestListener &operator=(const LinkTestListener &) = delete;
};

}  // namespace airbench
