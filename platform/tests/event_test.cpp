/*
 * Checks the event primitive through its public calls: unnamed events from create, named ones from
 * open_named, single waits, and wait_any over a list. A wait of 0 ms or a try_consume probes the
 * current state, and on an auto-reset event a successful probe also clears it, so the order of
 * expectations within a test matters. Tests with a second thread delay its set by a short sleep,
 * so that the wait has most likely begun by then. The last test lowers a process-wide limit and
 * puts it back before it checks its results.
 */
#include <platform/event.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sys/resource.h>
#include <thread>

using platform::Event;
using platform::kWaitFailed;
using platform::kWaitTimeout;
using platform::wait_any;
using Clock = std::chrono::steady_clock;

namespace {

// Rounds down to whole milliseconds, so a result of 30 means that at least 30 full ms have passed.
long elapsed_ms(Clock::time_point since)
{
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

TEST(Event, AutoResetIsConsumedByOneWaitAndRepeatedSetsCountOnce)
{
    auto e = Event::create(Event::Reset::Auto, false);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->wait(0));
    e->set();
    // The state is a flag and not a counter, so this second set adds nothing and just one of the
    // waits below succeeds.
    e->set();
    EXPECT_TRUE(e->wait(0));
    EXPECT_FALSE(e->wait(0));
    EXPECT_FALSE(e->try_consume());

    auto initially = Event::create(Event::Reset::Auto, true);
    ASSERT_TRUE(initially);
    EXPECT_TRUE(initially->try_consume());
    EXPECT_FALSE(initially->try_consume());
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    auto e = Event::create(Event::Reset::Manual, false);
    ASSERT_TRUE(e);
    e->set();
    EXPECT_TRUE(e->wait(0));
    // On a manual-reset event try_consume reports the state without clearing it, as the next wait
    // shows.
    EXPECT_TRUE(e->try_consume());
    EXPECT_TRUE(e->wait(0));
    e->reset();
    EXPECT_FALSE(e->wait(0));
    e->reset();  // resetting a clear event is harmless
    EXPECT_FALSE(e->wait(0));
}

TEST(Event, SetFromAnotherThreadWakesAnUnlimitedWait)
{
    auto e = Event::create(Event::Reset::Auto, false);
    ASSERT_TRUE(e);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e->set();
    });
    // -1 waits without a limit, so a lost wake-up would hang here instead of failing.
    EXPECT_TRUE(e->wait(-1));
    setter.join();
}

TEST(Event, OneSetOfAnAutoResetEventWakesExactlyOneOfTwoWaiters)
{
    auto e = Event::create(Event::Reset::Auto, false);
    ASSERT_TRUE(e);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The waiter that loses runs out its 600 ms and returns false, which lets its join finish.
        if (e->wait(600))
            ++woken;
    };
    std::thread a(waiter), b(waiter);
    // Gives both threads time to block, and is far below 600 ms so that neither has timed out
    // before the set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    e->set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(Event, WaitTimesOutNoEarlierThanAsked)
{
    auto e = Event::create(Event::Reset::Auto, false);
    ASSERT_TRUE(e);
    auto start = Clock::now();
    EXPECT_FALSE(e->wait(30));
    EXPECT_GE(elapsed_ms(start), 30);

    auto f = Event::create(Event::Reset::Manual, false);
    ASSERT_TRUE(f);
    start = Clock::now();
    EXPECT_EQ(wait_any({e.get(), f.get()}, 30), kWaitTimeout);
    EXPECT_GE(elapsed_ms(start), 30);
}

TEST(Event, WaitAnyReportsTheLowestSignalledIndexAndConsumesOnlyIt)
{
    auto wake = Event::create(Event::Reset::Auto, false);
    auto interrupt = Event::create(Event::Reset::Manual, false);
    auto other = Event::create(Event::Reset::Auto, false);
    ASSERT_TRUE(wake && interrupt && other);

    interrupt->set();
    other->set();
    EXPECT_EQ(wait_any({wake.get(), interrupt.get(), other.get()}, 0), 1);
    // The manual-reset winner stays set, the auto-reset loser was not consumed.
    EXPECT_EQ(wait_any({wake.get(), interrupt.get(), other.get()}, 0), 1);
    interrupt->reset();
    // With interrupt clear, the set that other kept from before is found at index 2 and consumed,
    // so the next call times out.
    EXPECT_EQ(wait_any({wake.get(), interrupt.get(), other.get()}, 0), 2);
    EXPECT_EQ(wait_any({wake.get(), interrupt.get(), other.get()}, 0), kWaitTimeout);

    wake->set();
    interrupt->set();
    // Index 0 wins and is cleared as an auto-reset event, while interrupt stays set.
    EXPECT_EQ(wait_any({wake.get(), interrupt.get()}, 0), 0);
    EXPECT_FALSE(wake->try_consume());
    EXPECT_TRUE(interrupt->try_consume());
}

TEST(Event, WaitAnyEndsWhenALaterEventIsSetFromAnotherThread)
{
    auto wake = Event::create(Event::Reset::Auto, false);
    auto interrupt = Event::create(Event::Reset::Manual, false);
    ASSERT_TRUE(wake && interrupt);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        interrupt->set();
    });
    EXPECT_EQ(wait_any({wake.get(), interrupt.get()}, 5000), 1);
    setter.join();
}

TEST(Event, WaitAnyFailsOnAMissingEvent)
{
    auto e = Event::create(Event::Reset::Auto, true);
    ASSERT_TRUE(e);
    errno = 0;
    // The null at index 0 fails the whole call, although e is set and could have ended the wait.
    EXPECT_EQ(wait_any({nullptr, e.get()}, 10), kWaitFailed);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(e->try_consume()) << "a failed wait consumes nothing";
    EXPECT_EQ(wait_any({}, 10), kWaitFailed);
}

TEST(Event, NamedEventsAreCreatedOnceAndOpenedAfterwards)
{
    // Starts as true so that the check below proves the call wrote false.
    bool existed = true;
    auto first = Event::open_named("WakeUpEvent", Event::Reset::Auto, false, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);

    // A later open keeps the first kind and state.
    auto again = Event::open_named("WakeUpEvent", Event::Reset::Manual, true, &existed);
    ASSERT_TRUE(again);
    EXPECT_TRUE(existed);
    // Both handles share one object, so the Manual kind and the set state asked for above have no
    // effect.
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(again->reset_kind(), Event::Reset::Auto);
    EXPECT_FALSE(again->try_consume());

    auto other = Event::open_named("InterruptEvent", Event::Reset::Manual, false, &existed);
    ASSERT_TRUE(other);
    EXPECT_FALSE(existed);
    EXPECT_NE(other.get(), first.get());

    // Like the named objects it stands in for, the name lives while handles do.
    first.reset();
    // The dot drops the handle and does not clear the event; the name is free once both handles
    // are gone.
    again.reset();
    auto fresh = Event::open_named("WakeUpEvent", Event::Reset::Manual, true, &existed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(existed);
    EXPECT_EQ(fresh->reset_kind(), Event::Reset::Manual);
    EXPECT_TRUE(fresh->wait(0));
}

TEST(Event, CreationFailsWithErrnoWhenDescriptorsRunOut)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // The limit is one above the highest descriptor number allowed, so with 0, 1 and 2 in use the
    // next one fails with EMFILE. The hard limit is unchanged, which permits going back.
    low.rlim_cur = 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    errno = 0;
    auto unnamed = Event::create(Event::Reset::Auto, false);
    // Copied at once, since the calls that follow may change errno.
    int unnamed_errno = errno;
    errno = 0;
    auto named = Event::open_named("NoDescriptorLeft", Event::Reset::Manual, false);
    int named_errno = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(unnamed);
    EXPECT_EQ(unnamed_errno, EMFILE);
    EXPECT_FALSE(named);
    EXPECT_EQ(named_errno, EMFILE);
    // The failed name was not left behind.
    bool existed = true;
    EXPECT_TRUE(Event::open_named("NoDescriptorLeft", Event::Reset::Manual, false, &existed));
    EXPECT_FALSE(existed);
}
