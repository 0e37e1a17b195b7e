#pragma once

#include <platform/thread.h>

namespace platform::detail {

// For Thread::start: makes a queue for a thread that is about to start, so
// that posts work before it runs. False when memory runs out.
bool create_message_queue_for(ThreadId thread);
// Called on that thread when it starts: the queue is removed when it ends.
void adopt_message_queue();
void remove_message_queue(ThreadId thread);

}  // namespace platform::detail
