/*
 * Runs functions on new threads, gives threads numeric ids, and lets the starter wait for the end
 * with a time limit. The id and any message queue are made before the launch, and the new thread
 * takes them on before it calls the function. The handle and the running thread share one State,
 * whose finished flag is what the waiting methods go by.
 */
#include <platform/thread.h>

#include "message_queue_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// Ids begin at 1 so that 0 in t_id can mean none assigned yet. A thread not created by start draws
// its id on its first current_thread_id call.
std::atomic<ThreadId> g_next_id{1};
thread_local ThreadId t_id = 0;

ThreadId allocate_id() { return g_next_id.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

ThreadId current_thread_id()
{
    if (t_id == 0)
        t_id = allocate_id();
    return t_id;
}

void sleep_ms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Thread::State {
    std::thread thread;
    std::mutex lock;
    std::condition_variable ended;  // guarded by lock
    bool finished = false;          // guarded by lock
};

Thread::Thread(std::shared_ptr<State> state, ThreadId id) : state_(std::move(state)), id_(id) {}

Thread::~Thread()
{
    // Destroying a joinable std::thread terminates the process, so it is detached first. The
    // running lambda holds its own reference to the State, which therefore outlives this handle.
    if (state_->thread.joinable())
        state_->thread.detach();
}

std::unique_ptr<Thread> Thread::start(std::function<void()> fn, int *error)
{
    return start(std::move(fn), Options{}, error);
}

std::unique_ptr<Thread> Thread::start(std::function<void()> fn, Options options, int *error)
{
    int ignored = 0;
    if (!error)
        error = &ignored;
    const ThreadId id = allocate_id();
    std::shared_ptr<State> state;
    std::unique_ptr<Thread> result;
    try {
        state = std::make_shared<State>();
        result.reset(new Thread(state, id));
    } catch (const std::bad_alloc &) {
        *error = ENOMEM;
        return nullptr;
    }
    if (options.message_queue && !detail::create_message_queue_for(id)) {
        *error = ENOMEM;
        return nullptr;
    }
    try {
        state->thread = std::thread([state, id, fn = std::move(fn), queue = options.message_queue] {
            t_id = id;
            if (queue)
                detail::adopt_message_queue();
            fn();
            std::lock_guard<std::mutex> hold(state->lock);
            state->finished = true;
            state->ended.notify_all();
        });
    } catch (const std::system_error &e) {
        // The queue was created under this id before the launch, so a failed launch has to remove
        // it again.
        if (options.message_queue)
            detail::remove_message_queue(id);
        *error = e.code().value() ? e.code().value() : EAGAIN;
        return nullptr;
    } catch (const std::bad_alloc &) {
        if (options.message_queue)
            detail::remove_message_queue(id);
        *error = ENOMEM;
        return nullptr;
    }
    *error = 0;
    return result;
}

// A negative ms waits without limit and 0 just polls; false means the function had not finished in
// time.
bool Thread::join_for(int ms)
{
    {
        std::unique_lock<std::mutex> hold(state_->lock);
        auto done = [this] { return state_->finished; };
        if (ms < 0)
            state_->ended.wait(hold, done);
        else if (!state_->ended.wait_for(hold, std::chrono::milliseconds(ms), done))
            return false;
    }
    // The flag is set at the very end of the lambda, so this join is brief. A repeated call finds
    // nothing to join and returns true.
    if (state_->thread.joinable())
        state_->thread.join();
    return true;
}

bool Thread::finished() const
{
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->finished;
}

}  // namespace platform
