/*
 * Gives threads a bounded first-in, first-out message queue, found by thread id in a process-wide
 * registry. A queue appears either before its thread starts, through the detail functions, or when
 * the thread first peeks or waits; posting never creates one. Posters look the queue up and append
 * under its lock, while peek_message and wait_message reach only the calling thread's queue
 * through a thread-local reference. When the thread ends, that reference's destructor unregisters
 * the queue and closes it.
 */
#include <platform/message_queue.h>

#include "message_queue_internal.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace platform {

namespace {

struct Queue {
    std::mutex lock;
    std::condition_variable arrived;     // guarded by lock
    std::deque<ThreadMessage> messages;  // guarded by lock
    // Non-zero while the owner is inside wait_message; lets a post skip the notification when
    // nobody sleeps.
    int waiters = 0;                     // guarded by lock
    // Set once the queue has left the registry; a poster that found it earlier may still hold a
    // reference and must be refused.
    bool closed = false;                 // guarded by lock
};

struct Registry {
    std::mutex lock;
    std::map<ThreadId, std::shared_ptr<Queue>> queues;  // guarded by lock
};

// Never destroyed: threads that outlive main() may still end and remove
// their queues during exit.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

// The returned reference keeps the queue alive after the registry lock is released, even if its
// thread ends meanwhile.
std::shared_ptr<Queue> find(ThreadId thread)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.queues.find(thread);
    return it == r.queues.end() ? nullptr : it->second;
}

// The calling thread's own queue; removed from the registry when the thread
// ends.
struct OwnQueue {
    // 0 until the thread has created or adopted a queue; the destructor then has nothing to
    // remove.
    ThreadId id = 0;
    std::shared_ptr<Queue> queue;
    ~OwnQueue()
    {
        if (id != 0)
            detail::remove_message_queue(id);
    }
};
thread_local OwnQueue t_own;

Queue *own_queue()
{
    if (!t_own.queue && !create_message_queue())
        return nullptr;
    return t_own.queue.get();
}

bool in_range(uint32_t code, uint32_t min_code, uint32_t max_code)
{
    // Both bounds 0 mean no filter. Otherwise the range is inclusive: 0 to 5 accepts code 5 and
    // refuses 6.
    if (min_code == 0 && max_code == 0)
        return true;
    return code >= min_code && code <= max_code;
}

// Oldest message in range, or end(). Caller holds q.lock.
std::deque<ThreadMessage>::iterator oldest(Queue &q, uint32_t min_code, uint32_t max_code)
{
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it)
        if (in_range(it->code, min_code, max_code))
            return it;
    return q.messages.end();
}

}  // namespace

namespace detail {

bool create_message_queue_for(ThreadId thread)
{
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        // A queue already there is kept with its messages. If allocating the queue fails, the slot
        // stays null, which find() reports as no queue, and a later call fills it.
        auto &slot = r.queues[thread];
        if (!slot)
            slot = std::make_shared<Queue>();
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void adopt_message_queue()
{
    // The id is stored even if no queue is found; the first peek or wait then creates one.
    t_own.id = current_thread_id();
    t_own.queue = find(t_own.id);
}

void remove_message_queue(ThreadId thread)
{
    std::shared_ptr<Queue> queue;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> hold(r.lock);
        auto it = r.queues.find(thread);
        if (it == r.queues.end())
            return;
        // Taken out first so that the registry lock is released before the queue's lock is taken;
        // the two are never held together.
        queue = std::move(it->second);
        r.queues.erase(it);
    }
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->closed = true;
    queue->messages.clear();
}

}  // namespace detail

bool create_message_queue()
{
    if (t_own.queue)
        return true;
    const ThreadId id = current_thread_id();
    if (!detail::create_message_queue_for(id))
        return false;
    t_own.id = id;
    t_own.queue = find(id);
    return t_own.queue != nullptr;
}

bool has_message_queue(ThreadId thread) { return find(thread) != nullptr; }

bool post_thread_message(ThreadId thread, uint32_t code, uintptr_t wparam, void *lparam)
{
    std::shared_ptr<Queue> queue = find(thread);
    if (!queue)
        return false;
    std::lock_guard<std::mutex> hold(queue->lock);
    // A full queue refuses the new message and keeps the old ones.
    if (queue->closed || queue->messages.size() >= kMaxQueuedMessages)
        return false;
    try {
        queue->messages.push_back({code, wparam, lparam});
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Only a blocked owner needs waking; it waits for a range, so a message
    // arriving behind others outside that range must wake it too.
    if (queue->waiters > 0)
        queue->arrived.notify_one();
    return true;
}

bool peek_message(ThreadMessage *out, uint32_t min_code, uint32_t max_code, bool remove)
{
    Queue *q = own_queue();
    if (!q)
        return false;
    std::lock_guard<std::mutex> hold(q->lock);
    // Messages outside the range are passed over and keep their place: with codes 7, 3, 4 queued,
    // a range of 3 to 4 yields 3.
    auto it = oldest(*q, min_code, max_code);
    if (it == q->messages.end())
        return false;
    if (out)
        *out = *it;
    if (remove)
        q->messages.erase(it);
    return true;
}

bool wait_message(ThreadMessage *out, uint32_t min_code, uint32_t max_code, int timeout_ms)
{
    Queue *q = own_queue();
    if (!q)
        return false;
    std::unique_lock<std::mutex> hold(q->lock);
    auto ready = [&] { return oldest(*q, min_code, max_code) != q->messages.end(); };
    // Counted under the lock that the wait releases only as it goes to sleep, so a poster either
    // has its message seen by the first check or sees the waiter and notifies.
    ++q->waiters;
    bool found;
    if (timeout_ms < 0) {
        q->arrived.wait(hold, ready);
        found = true;
    } else {
        // A time-out of 0 checks once without sleeping.
        found = q->arrived.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
    }
    --q->waiters;
    if (!found)
        return false;
    // Cannot be end(): the lock has been held since the condition was found true.
    auto it = oldest(*q, min_code, max_code);
    if (out)
        *out = *it;
    q->messages.erase(it);
    return true;
}

}  // namespace platform
