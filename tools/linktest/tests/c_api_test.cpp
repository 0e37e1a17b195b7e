// The C interface as a script drives it: the link opened with Remcall, the
// MAC events handed over, the run stepped to its end and its JSON read,
// against an in-process board whose echoing peer loses packets.

#include <trxlinktest/trxlinktest.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/testing/own_process.h>
#include <remcall/remcall.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace {

// on_event is given nothing but the event, so it finds the test handle here. The handle goes in
// before rpc_initialise registers the callback and comes out after rpc_shutdown, before
// trxlinktest_free.
std::atomic<trxlinktest_test *> g_test{nullptr};

void on_event(MAC_CALLBACK_T *event) { trxlinktest_event(g_test.load(), event); }

nlohmann::json result(trxlinktest_test *t)
{
    char *text = trxlinktest_result_json(t, "2026-12-31T21:05:03Z", "a board");
    EXPECT_NE(text, nullptr);
    // A null text becomes JSON null, so the failed expectation above is what gets reported. parse
    // builds its own values, which is why the text can be freed before j is returned.
    const auto j = nlohmann::json::parse(text ? text : "null");
    trxlinktest_free_text(text);
    return j;
}

TEST(LinkTestCInterface, RunsATestOnABoardAndGivesItsResult)
{
    TRX_IN_OWN_PROCESS();  // one link per process
    auto fw = boardsim::make_trx5590_firmware({});
    boardsim::firmware::PeerUpdate peer;
    peer.address = 0x06;
    peer.mode = boardsim::firmware::PeerMode::Echo;
    peer.loss = 0.3;
    peer.rssi_dbm = -75;
    peer.rssi_spread_db = 2;
    fw->update_peer(peer);
    // Must be taken before the move below hands the firmware to the board. The peer counts are
    // read through it at the end, while board is still in scope.
    boardsim::Trx5590Firmware *firmware = fw.get();
    boardsim::Board board(std::move(fw));
    boardsim::AttachedBoard attached(board);

    char error[256] = "";
    EXPECT_EQ(trxlinktest_min_interval_ms(), 300);
    // error starts empty, so any text in it afterwards came from this refused call.
    EXPECT_EQ(trxlinktest_use_cadence(PL_USB_CADENCE(7), error, sizeof error), 0);
    EXPECT_NE(std::string(error), "");
    // The cadence has to be chosen before rpc_initialise: once the link is open, even a known
    // cadence is refused.
    ASSERT_EQ(trxlinktest_use_cadence(PL_USB_CADENCE_FAST, error, sizeof error), 1) << error;
    EXPECT_EQ(trxlinktest_min_interval_ms(), 1);
    trxlinktest_test *t = trxlinktest_new();
    ASSERT_NE(t, nullptr);
    g_test.store(t);
    ASSERT_EQ(rpc_initialise(nullptr, on_event), 1);
    // The open link keeps its cadence.
    EXPECT_EQ(trxlinktest_use_cadence(PL_USB_CADENCE_FIXED, error, sizeof error), 0);
    EXPECT_EQ(trxlinktest_min_interval_ms(), 1);

    // Refusals say why, as the window does.
    const struct {
        const char *settings;
        std::string says;
    } refused[] = {
        {"[1]", "The settings are not a JSON object."},
        {"{\"count\": -1}", "The setting \"count\" is unknown or has a wrong value: -1"},
        {"{\"fill\": \"0xFF\"}", "The setting \"fill\" is unknown"},
        {"{\"colour\": 1}", "The setting \"colour\" is unknown"},
        {"{\"destination\": 0}", "The destination address must be 0x01 to 0xff."},
        {"{\"payload_length\": 2}", "The payload must be 4 to 250 bytes"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.settings);
        EXPECT_EQ(trxlinktest_start(t, r.settings, error, sizeof error), 0);
        // rfind with position 0 can match at the start alone, so this is a prefix test and a
        // message may go on after the listed words.
        EXPECT_EQ(std::string(error).rfind(r.says, 0), 0u) << error;
    }

    ASSERT_EQ(trxlinktest_start(t,
                                "{\"destination\": 6, \"count\": 40, \"payload_length\": 8, "
                                "\"fill\": \"random\"}",
                                error, sizeof error),
              1)
        << error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stepped in halves, as a program whose other threads call the board.
    int ended = 0;
    // The wait runs only after a send that returned 0, so the loop leaves as soon as the run
    // reports its end. The deadline keeps a run that never ends from hanging the test.
    while (!(ended = trxlinktest_send(t)) && std::chrono::steady_clock::now() < until)
        trxlinktest_wait(t, 50);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(trxlinktest_step(t, 50), 1);  // an ended run stays ended
    const nlohmann::json j = result(t);
    rpc_shutdown();
    g_test.store(nullptr);
    trxlinktest_free(t);

    // The simulated peer's own counts check the JSON independently. With 12 of 40 dropped, say,
    // failed is 12, per is 12 / 40 = 0.3 and the text says succeeded 28.
    const boardsim::firmware::PeerCounts counts = firmware->peer_counts(0x06);
    EXPECT_EQ(j["settings"]["fill"], "pseudo-random");
    EXPECT_EQ(j["started"], "2026-12-31T21:05:03Z");
    EXPECT_EQ(j["board"], "a board");
    const auto &c = j["summary"]["counters"];
    EXPECT_EQ(c["accepted"], 40);
    EXPECT_EQ(counts.sent, 40u);
    EXPECT_EQ(c["failed"].get<uint64_t>(), counts.dropped);
    // Without a loss, the comparisons of failed and per would hold trivially at zero.
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_EQ(j["packets"].size(), 40u);
    EXPECT_DOUBLE_EQ(j["summary"]["per"].get<double>(), double(counts.dropped) / 40.0);
    EXPECT_NEAR(j["summary"]["rssi"]["mean_dbm"].get<double>(), -75.0, 2.5);
    EXPECT_EQ(
        j["summary"]["text"].get<std::string>().rfind(
            "Link test to 0x06: accepted 40, succeeded " + std::to_string(40 - counts.dropped), 0),
        0u);
}

}  // namespace
