#pragma once

// Per-thread message queues: any thread posts to a thread by its id without
// waiting; the owning thread takes the oldest message in a code range. A
// message carries a code, a word and a pointer; the pointer's record belongs
// to the queue once posted and to whoever takes the message after that.

#include <platform/export.h>
#include <platform/thread.h>

#include <cstddef>
#include <cstdint>

namespace platform {

struct ThreadMessage {
    uint32_t code = 0;
    uintptr_t wparam = 0;
    void *lparam = nullptr;
};

// Most messages one queue keeps; posts beyond it are refused.
inline constexpr size_t kMaxQueuedMessages = 10000;

// Creates the calling thread's queue if it has none. A queue lives until its
// thread ends; messages still in it then are dropped unread (their records are
// not freed). False only when memory runs out.
PLATFORM_API bool create_message_queue();

// True when the thread has a queue now.
PLATFORM_API bool has_message_queue(ThreadId thread);

// Appends a message to the thread's queue. Never waits for the owner. False
// when the thread has no queue (ended, or never made one) or it is full; the
// poster then still owns the record. Any thread.
PLATFORM_API bool post_thread_message(ThreadId thread, uint32_t code, uintptr_t wparam,
                                      void *lparam);

// The calling thread's oldest message with min_code <= code <= max_code (both
// 0: any code); with remove it is taken off the queue. False when there is
// none. Creates the queue on first use. Never blocks.
PLATFORM_API bool peek_message(ThreadMessage *out, uint32_t min_code, uint32_t max_code,
                               bool remove);

// Like peek_message with remove, but waits up to timeout_ms (-1: no limit) for
// a message in the range to arrive.
PLATFORM_API bool wait_message(ThreadMessage *out, uint32_t min_code, uint32_t max_code,
                               int timeout_ms);

}  // namespace platform
