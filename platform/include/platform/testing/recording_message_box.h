#pragma once

// For tests: a message-box handler that records every request and answers
// from a queue of scripted answers (the box's effective default when the
// queue is empty). Installed by the constructor, the previous handler put
// back by the destructor. Boxes may come from any thread.

#include <platform/message_box.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::testing {

class RecordingMessageBox {
public:
    RecordingMessageBox() : state_(std::make_shared<State>())
    {
        std::shared_ptr<State> state = state_;
        previous_ = set_message_box_handler([state](const MessageBoxRequest &request) {
            std::lock_guard<std::mutex> hold(state->lock);
            state->requests.push_back(request);
            MessageAnswer answer = effective_default(request);
            if (!state->script.empty()) {
                answer = state->script.front();
                state->script.pop_front();
            }
            state->changed.notify_all();
            return answer;
        });
    }
    ~RecordingMessageBox() { set_message_box_handler(std::move(previous_)); }
    RecordingMessageBox(const RecordingMessageBox &) = delete;
    RecordingMessageBox &operator=(const RecordingMessageBox &) = delete;

    // Queues the answer for the next box that finds the queue non-empty.
    void script(MessageAnswer answer)
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->script.push_back(answer);
    }

    std::vector<MessageBoxRequest> requests() const
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        return state_->requests;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        return state_->requests.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->requests.clear();
    }

    // Blocks until at least n boxes were recorded or timeout_ms passed; true
    // when they were. For boxes shown from other threads.
    bool wait_for_count(size_t n, int timeout_ms) const
    {
        std::unique_lock<std::mutex> hold(state_->lock);
        return state_->changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                        [&] { return state_->requests.size() >= n; });
    }

private:
    struct State {
        mutable std::mutex lock;
        std::condition_variable changed;          // guarded by lock
        std::vector<MessageBoxRequest> requests;  // guarded by lock
        std::deque<MessageAnswer> script;         // guarded by lock
    };
    std::shared_ptr<State> state_;
    MessageBoxHandler previous_;
};

}  // namespace platform::testing
