/*
 * Runs callers' functions on one worker thread, fed by a task queue and a timer map that share one
 * lock with the stop flag. run() takes one entry at a time and calls it with the lock released, so
 * a function may itself post or set timers. Queued tasks go before timers that are due. Once the
 * stop flag is set, new entries are refused, and stop() joins the thread before it drops what
 * remains.
 */
#include "board_thread.h"

#include <cstdio>
#include <exception>
#include <future>
#include <memory>

namespace boardsim::detail {

BoardThread::~BoardThread() { stop(); }

void BoardThread::start()
{
    thread_ = std::thread([this] { run(); });
}

void BoardThread::stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Destroyed without the lock: what a task holds may take locks of its own.
    std::deque<std::function<void()>> tasks;
    decltype(timers_) timers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        tasks.swap(tasks_);
        timers.swap(timers_);
    }
}

void BoardThread::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    const auto due = std::chrono::steady_clock::now() + delay;
    bool earliest = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        // A wake-up is needed only when the worker's current wait would end too late: with a timer
        // due in 100 ms, one due in 50 ms wakes it and one due in 150 ms does not.
        earliest = timers_.empty() || due < timers_.begin()->first.first;
        timers_.emplace(std::make_pair(due, timer_seq_++), std::move(fn));
    }
    if (earliest)
        wake_.notify_all();
}

void BoardThread::post(std::function<void()> fn)
{
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        // A non-empty queue means an earlier post has already woken the worker, which looks at the
        // queue again before it waits.
        was_empty = tasks_.empty();
        tasks_.push_back(std::move(fn));
    }
    if (was_empty)
        wake_.notify_all();
}

void BoardThread::sync()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_ || std::this_thread::get_id() == thread_id_)
            return;
        tasks_.push_back([done] { done->set_value(); });
    }
    wake_.notify_all();
    finished.wait();
}

void BoardThread::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    thread_id_ = std::this_thread::get_id();
    for (;;) {
        if (stopping_)
            return;
        std::function<void()> fn;
        if (!tasks_.empty()) {
            fn = std::move(tasks_.front());
            tasks_.pop_front();
        } else if (!timers_.empty()) {
            auto first = timers_.begin();
            if (first->first.first > std::chrono::steady_clock::now()) {
                // Can end early on a new task, an earlier timer or a stop, so the loop starts over
                // and looks at everything again.
                wake_.wait_until(hold, first->first.first);
                continue;
            }
            fn = std::move(first->second);
            timers_.erase(first);
        } else {
            wake_.wait(hold);
            continue;
        }
        hold.unlock();
        // An exception leaving the thread's function would terminate the process; caught here, it
        // costs only the one task.
        try {
            fn();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "boardsim: board task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "boardsim: board task failed\n");
        }
        hold.lock();
    }
}

}  // namespace boardsim::detail
