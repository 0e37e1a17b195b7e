/*
 * Checks the per-thread message queues: posting by thread id, taking by code range with
 * peek_message, and blocking for a range with wait_message. A thread gets a queue by calling
 * create_message_queue itself or by being started with the message_queue option, and posts to a
 * thread without one are refused. Tests that post to their own thread drain its queue first, since
 * an earlier test may have left messages there. Where a second thread takes part, promises hand
 * over its id or hold it back until the posts are made.
 */
#include <platform/message_queue.h>
#include <platform/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

using platform::ThreadMessage;

namespace {

// Base of the codes the tests ask for. The widest range runs to kUser + 2, which is 0x402, so
// 0x10, 0x403 and 0x500 lie outside it.
constexpr uint32_t kUser = 0x400;

// Tests that use the test thread's own queue start with it empty.
void drain_own_queue()
{
    ThreadMessage m;
    while (platform::peek_message(&m, 0, 0, true)) {
    }
}

}  // namespace

TEST(MessageQueue, TakesTheOldestMessageInTheRangeAndLeavesTheRest)
{
    ASSERT_TRUE(platform::create_message_queue());
    drain_own_queue();
    const auto self = platform::current_thread_id();
    // Just the addresses are used, as distinct lparam values that show which post came back.
    int records[3] = {};
    ASSERT_TRUE(platform::post_thread_message(self, 0x500, 9, nullptr));
    ASSERT_TRUE(platform::post_thread_message(self, kUser + 1, 1008, &records[0]));
    ASSERT_TRUE(platform::post_thread_message(self, kUser + 3, 0, nullptr));
    ASSERT_TRUE(platform::post_thread_message(self, kUser, 1, &records[1]));
    ASSERT_TRUE(platform::post_thread_message(self, kUser + 2, 2, &records[2]));

    ThreadMessage m;
    ASSERT_TRUE(platform::peek_message(&m, kUser, kUser + 2, false));
    EXPECT_EQ(m.code, kUser + 1) << "peeking without remove leaves it first";
    std::vector<ThreadMessage> taken;
    // Posted as 0x500, 0x401, 0x403, 0x400, 0x402, the range 0x400 to 0x402 yields 0x401, 0x400,
    // 0x402: posting order, not code order.
    while (platform::peek_message(&m, kUser, kUser + 2, true))
        taken.push_back(m);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].code, kUser + 1);
    EXPECT_EQ(taken[0].wparam, 1008u);
    EXPECT_EQ(taken[0].lparam, &records[0]);
    EXPECT_EQ(taken[1].lparam, &records[1]);
    EXPECT_EQ(taken[2].lparam, &records[2]);

    // Out of range ones are still there, in order; 0..0 means any code.
    ASSERT_TRUE(platform::peek_message(&m, 0, 0, true));
    EXPECT_EQ(m.code, 0x500u);
    ASSERT_TRUE(platform::peek_message(&m, 0, 0, true));
    EXPECT_EQ(m.code, kUser + 3);
    EXPECT_FALSE(platform::peek_message(&m, 0, 0, true));
}

TEST(MessageQueue, PostingIsRefusedWithoutAQueueOrWhenFull)
{
    EXPECT_FALSE(platform::post_thread_message(0, kUser, 0, nullptr));

    // A thread that never made a queue, and one whose thread has ended.
    std::promise<platform::ThreadId> id_of_plain;
    auto plain = platform::Thread::start(
        [&] { id_of_plain.set_value(platform::current_thread_id()); }, nullptr);
    ASSERT_TRUE(plain);
    auto plain_id = id_of_plain.get_future().get();
    // The thread may or may not have ended by now; it has no queue either way, so the result does
    // not depend on timing.
    EXPECT_FALSE(platform::post_thread_message(plain_id, kUser, 0, nullptr));
    plain->join();

    auto with_queue = platform::Thread::start([] {}, {.message_queue = true}, nullptr);
    ASSERT_TRUE(with_queue);
    with_queue->join();
    // The object still knows its id after the join, but the queue went away with the thread.
    EXPECT_FALSE(platform::has_message_queue(with_queue->id()));
    EXPECT_FALSE(platform::post_thread_message(with_queue->id(), kUser, 0, nullptr));

    // The owner never takes: posting stays quick and is refused at the cap.
    ASSERT_TRUE(platform::create_message_queue());
    drain_own_queue();
    const auto self = platform::current_thread_id();
    for (size_t i = 0; i < platform::kMaxQueuedMessages; ++i)
        ASSERT_TRUE(platform::post_thread_message(self, kUser, i, nullptr)) << i;
    EXPECT_FALSE(platform::post_thread_message(self, kUser, 0, nullptr));
    ThreadMessage m;
    ASSERT_TRUE(platform::peek_message(&m, kUser, kUser, true));
    // The refused post pushed nothing out, as the oldest message still carries 0. Taking it frees
    // one place for the next post.
    EXPECT_EQ(m.wparam, 0u);
    EXPECT_TRUE(platform::post_thread_message(self, kUser, 0, nullptr));
    drain_own_queue();
}

TEST(MessageQueue, AThreadStartedWithAQueueKeepsPostsMadeBeforeItRuns)
{
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::vector<uintptr_t> received;
    auto worker = platform::Thread::start(
        [&, gate] {
            // Holds the worker until all 50 posts are made. Its peeks do not block, so without the
            // gate it could find the queue empty and stop too soon.
            gate.wait();
            ThreadMessage m;
            while (platform::peek_message(&m, kUser, kUser + 2, true))
                received.push_back(m.wparam);
        },
        {.message_queue = true}, nullptr);
    ASSERT_TRUE(worker);
    for (uintptr_t i = 0; i < 50; ++i)
        ASSERT_TRUE(platform::post_thread_message(worker->id(), kUser + 1, i, nullptr));
    go.set_value();
    ASSERT_TRUE(worker->join_for(5000));
    ASSERT_EQ(received.size(), 50u);
    for (uintptr_t i = 0; i < 50; ++i)
        EXPECT_EQ(received[i], i);
}

TEST(MessageQueue, AWaitingOwnerWakesForAMessageInRangeBehindOthers)
{
    std::promise<platform::ThreadId> ready;
    std::atomic<uint32_t> got{0};
    std::atomic<bool> timed_out_first{false};
    auto owner = platform::Thread::start(
        [&] {
            platform::create_message_queue();
            ThreadMessage m;
            // The id is handed over after this wait, so no post can arrive during it and it has to
            // time out.
            timed_out_first = !platform::wait_message(&m, kUser, kUser + 2, 20);
            ready.set_value(platform::current_thread_id());
            if (platform::wait_message(&m, kUser, kUser + 2, 10000))
                got = m.code;
        },
        nullptr);
    ASSERT_TRUE(owner);
    auto id = ready.get_future().get();
    // Out of range first, so the queue is no longer empty when the wanted one
    // arrives.
    ASSERT_TRUE(platform::post_thread_message(id, 0x10, 0, nullptr));
    // Gives the owner time to wake for the unwanted message and go back to waiting.
    platform::sleep_ms(20);
    ASSERT_TRUE(platform::post_thread_message(id, kUser + 2, 0, nullptr));
    // Shorter than the owner's own limit of 10000 ms, so a missed wake-up fails here before that
    // wait gives up by itself.
    ASSERT_TRUE(owner->join_for(5000)) << "the owner missed the wake-up";
    EXPECT_TRUE(timed_out_first.load());
    EXPECT_EQ(got.load(), kUser + 2);
}
