#include <platform/event.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

// The eventfd counter is the event's state: non-zero is signalled. Setting
// adds one, so repeated sets stay one signal; consuming reads the whole
// counter back to zero with a non-blocking read, which exactly one of several
// competing readers wins.

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll(), rounded up so that a wait
// never ends before its time-out; -1 stays -1.
int remaining_ms(int timeout_ms, Clock::time_point deadline)
{
    if (timeout_ms < 0)
        return -1;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool drain(int fd)
{
    uint64_t value = 0;
    for (;;) {
        ssize_t n = ::read(fd, &value, sizeof value);
        if (n == ssize_t(sizeof value))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool is_set(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (p.revents & POLLIN);
    }
}

std::mutex g_named_lock;
std::map<std::string, std::weak_ptr<Event>> g_named;  // guarded by g_named_lock

}  // namespace

Event::Event(int fd, Reset reset) : fd_(fd), reset_(reset) {}

Event::~Event() { ::close(fd_); }

std::shared_ptr<Event> Event::create(Reset reset, bool initially_set)
{
    int fd = ::eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    Event *event = new (std::nothrow) Event(fd, reset);
    if (!event) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    try {
        return std::shared_ptr<Event>(event);
    } catch (const std::bad_alloc &) {
        // shared_ptr deletes the event when its control block fails.
        errno = ENOMEM;
        return nullptr;
    }
}

std::shared_ptr<Event> Event::open_named(const std::string &name, Reset reset, bool initially_set,
                                         bool *existed)
{
    if (existed)
        *existed = false;
    if (name.empty())
        return create(reset, initially_set);
    std::lock_guard<std::mutex> hold(g_named_lock);
    for (auto it = g_named.begin(); it != g_named.end();) {
        if (it->second.expired())
            it = g_named.erase(it);
        else
            ++it;
    }
    auto found = g_named.find(name);
    if (found != g_named.end()) {
        if (std::shared_ptr<Event> event = found->second.lock()) {
            if (existed)
                *existed = true;
            return event;
        }
    }
    std::shared_ptr<Event> event = create(reset, initially_set);
    if (!event)
        return nullptr;
    try {
        g_named[name] = event;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
    return event;
}

void Event::set()
{
    uint64_t one = 1;
    for (;;) {
        ssize_t n = ::write(fd_, &one, sizeof one);
        // EAGAIN means the counter is at its limit: it is set already.
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

void Event::reset() { drain(fd_); }

bool Event::try_consume()
{
    if (reset_ == Reset::Manual)
        return is_set(fd_);
    return drain(fd_);
}

bool Event::wait(int timeout_ms)
{
    Event *self = this;
    return wait_any({self}, timeout_ms) == 0;
}

int wait_any(std::initializer_list<Event *> events, int timeout_ms)
{
    if (events.size() == 0) {
        errno = EINVAL;
        return kWaitFailed;
    }
    std::vector<struct pollfd> fds;
    fds.reserve(events.size());
    for (Event *event : events) {
        if (!event) {
            errno = EINVAL;
            return kWaitFailed;
        }
        fds.push_back({event->fd(), POLLIN, 0});
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int n = ::poll(fds.data(), fds.size(), remaining_ms(timeout_ms, deadline));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return kWaitFailed;
        }
        if (n == 0)
            return kWaitTimeout;
        int index = 0;
        for (Event *event : events) {
            const struct pollfd &p = fds[size_t(index)];
            if (p.revents & (POLLERR | POLLNVAL)) {
                errno = EBADF;
                return kWaitFailed;
            }
            // Another waiter may consume an auto-reset event between poll()
            // and the read; then the next signalled one, or a new poll.
            if ((p.revents & POLLIN) && event->try_consume())
                return index;
            ++index;
        }
        if (timeout_ms >= 0 && Clock::now() >= deadline)
            return kWaitTimeout;
    }
}

}  // namespace platform
