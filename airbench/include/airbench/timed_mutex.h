#pragma once

// A mutex with timed waits for the program's two named locks
// ("CInfoBoxMutex", "LogFileLock"). Both are in-process locks, so a plain
// in-process mutex stands in for the named ones. Built on a condition
// variable rather than std::timed_mutex so that thread checkers see every
// lock and unlock. Meets TimedLockable: std::lock_guard and friends work.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace airbench {

class TimedMutex {
public:
    void lock()
    {
        std::unique_lock<std::mutex> hold(m_);
        free_.wait(hold, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock()
    {
        std::lock_guard<std::mutex> hold(m_);
        if (held_)
            return false;
        held_ = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period> &wait)
    {
        std::unique_lock<std::mutex> hold(m_);
        if (!free_.wait_for(hold, wait, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> hold(m_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable free_;  // guarded by m_
    bool held_ = false;             // guarded by m_
};

}  // namespace airbench
