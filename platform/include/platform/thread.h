#pragma once

// Threads with a timed join, and the thread ids that message queues are
// addressed by.

#include <platform/export.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Process-unique, never reused, never 0. A thread started by Thread has its id
// before it runs; any other thread gets one on first use.
using ThreadId = uint64_t;

// The calling thread's id. Any thread; does not block.
PLATFORM_API ThreadId current_thread_id();

// Sleeps the calling thread for ms milliseconds; 0 or less returns at once.
PLATFORM_API void sleep_ms(int ms);

class PLATFORM_API Thread {
public:
    struct Options {
        // Create the thread's message queue before it starts, so that posts
        // made as soon as start() returns are kept (see message_queue.h).
        bool message_queue = false;
    };

    // Starts fn on a new thread at normal priority. Null when the system
    // refuses a thread, *error set to its errno (EAGAIN). fn must not throw.
    static std::unique_ptr<Thread> start(std::function<void()> fn, int *error);
    static std::unique_ptr<Thread> start(std::function<void()> fn, Options options, int *error);

    // Detaches a thread that was not joined; it runs on to its end.
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    ThreadId id() const { return id_; }

    // Waits up to ms milliseconds (-1: no limit) for the function to return;
    // true when it has and the thread is joined. Call from one thread at a
    // time, never from the thread itself.
    bool join_for(int ms);
    void join() { join_for(-1); }

    // True once the function has returned. Any thread.
    bool finished() const;

private:
    struct State;
    Thread(std::shared_ptr<State> state, ThreadId id);
    std::shared_ptr<State> state_;
    ThreadId id_;
};

}  // namespace platform
