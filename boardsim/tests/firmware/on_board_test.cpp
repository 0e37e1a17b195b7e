// The firmware on a real board thread, with the board's own timers, while
// another thread uses the console: nothing may deadlock or race.

#include <boardsim/board.h>
#include <boardsim/trx5590_firmware.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace boardsim;
using namespace std::chrono_literals;

TEST(FirmwareOnBoard, ConsoleAndTimersRunBesideRequests)
{
    Board board(make_trx5590_firmware());
    auto &fw = static_cast<Trx5590Firmware &>(board.firmware());
    std::vector<uint8_t> answers;
    for (uint8_t dest : {0x05, 0x06, 0x07, 0x30}) {
        // Requests run on the board's own thread, so answers is written there; dest is copied
        // because the loop variable may be gone by then.
        board.post([&fw, &answers, dest] {
            const std::vector<uint8_t> tx{2, dest, 0x01, 0x02, 0xAB, 0xCD};
            const auto reply = fw.handle_request(tx);
            answers.push_back(reply.empty() ? 0 : reply[0]);
        });
    }
    // Polling with a limit: if the queue never empties, drained stays false and the test fails
    // instead of looping for good.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool drained = false;
    while (!drained && std::chrono::steady_clock::now() < deadline) {
        std::ostringstream out;
        fw.command("peers", out);
        fw.command("rx 12 -70 01 02", out);
        fw.set_peer(0x40, firmware::PeerMode::Echo);
        // The posted requests have to be through before answers is read; lock() then guards the
        // look at the MAC's queue.
        board.sync();
        auto guard = fw.lock();
        drained = answers.size() == 4 && fw.mac().queue_length() == 0;
        // Released before sleeping, so that the board's timers can get on with the queue.
        guard.unlock();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(drained);
    EXPECT_EQ(answers, (std::vector<uint8_t>{PL_WIRE_TX_ACCEPTED, PL_WIRE_TX_ACCEPTED,
                                             PL_WIRE_TX_ACCEPTED, PL_WIRE_TX_ACCEPTED}));
}
