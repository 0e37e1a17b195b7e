#pragma once

#include <platform/export.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace platform {

// A wakeable event in the style of the system this suite was first written
// for: auto-reset events wake one waiter and clear themselves, manual-reset
// events stay signalled until reset. Built on an eventfd, so an event can be
// waited on together with others (and with file descriptors) through poll().
// All members are safe to call from any thread.
class PLATFORM_API Event {
public:
    enum class Reset { Auto, Manual };

    // An unnamed event. Returns null only when the system refuses an eventfd
    // (errno tells why).
    static std::shared_ptr<Event> create(Reset reset, bool initially_set);

    // Create-or-open by name within this process: the first call creates the
    // event with the given reset kind and state, later calls with the same
    // name return the same event and leave its kind and state alone
    // (*existed tells which happened). Null on failure, errno set.
    static std::shared_ptr<Event> open_named(const std::string &name, Reset reset,
                                             bool initially_set, bool *existed = nullptr);

    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void set();
    void reset();

    // Waits until signalled or timeout_ms passed (-1: no limit). True when the
    // event was signalled; an auto-reset event is then consumed by this call.
    bool wait(int timeout_ms);

    // True when signalled now; consumes an auto-reset event like wait(0).
    bool try_consume();

    Reset reset_kind() const { return reset_; }
    int fd() const { return fd_; }

private:
    Event(int fd, Reset reset);
    int fd_;
    Reset reset_;
};

// Result of wait_any: index of the event that ended the wait, or one of these.
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;  // errno tells why

// Waits for the first of several events (lowest index wins when more than one
// is signalled); consumes it when it is auto-reset. timeout_ms -1: no limit.
PLATFORM_API int wait_any(std::initializer_list<Event *> events, int timeout_ms);

}  // namespace platform
