#include <platform/message_box.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_lock;
std::shared_ptr<const MessageBoxHandler> g_handler;  // guarded by g_lock; null: default

MessageAnswer first_answer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok:
    case MessageButtons::OkCancel: return MessageAnswer::Ok;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel: return MessageAnswer::Yes;
    case MessageButtons::RetryCancel: return MessageAnswer::Retry;
    case MessageButtons::SaveDiscardCancel: return MessageAnswer::Save;
    }
    return MessageAnswer::Ok;
}

}  // namespace

bool buttons_offer(MessageButtons buttons, MessageAnswer answer)
{
    switch (buttons) {
    case MessageButtons::Ok: return answer == MessageAnswer::Ok;
    case MessageButtons::OkCancel:
        return answer == MessageAnswer::Ok || answer == MessageAnswer::Cancel;
    case MessageButtons::YesNo: return answer == MessageAnswer::Yes || answer == MessageAnswer::No;
    case MessageButtons::YesNoCancel:
        return answer == MessageAnswer::Yes || answer == MessageAnswer::No ||
               answer == MessageAnswer::Cancel;
    case MessageButtons::RetryCancel:
        return answer == MessageAnswer::Retry || answer == MessageAnswer::Cancel;
    case MessageButtons::SaveDiscardCancel:
        return answer == MessageAnswer::Save || answer == MessageAnswer::Discard ||
               answer == MessageAnswer::Cancel;
    }
    return false;
}

// Keeps the requested default only if the box has that button: YesNo with default Cancel gives
// Yes, YesNoCancel with Cancel keeps Cancel.
MessageAnswer effective_default(const MessageBoxRequest &request)
{
    if (buttons_offer(request.buttons, request.default_button))
        return request.default_button;
    return first_answer(request.buttons);
}

MessageAnswer default_message_box_handler(const MessageBoxRequest &request)
{
    // One write, so that boxes from several threads never interleave.
    std::string block = request.title + "\n" + request.text + "\n";
    const char *p = block.data();
    size_t left = block.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // Standard error may be closed or full; the rest of the text is dropped and the answer is
        // still returned.
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    return effective_default(request);
}

MessageAnswer show_message_box(const MessageBoxRequest &request)
{
    std::shared_ptr<const MessageBoxHandler> handler;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The copy keeps the handler alive if another thread replaces it during the call. Calling
        // it after the lock is released lets a handler show another box or install a new handler
        // without deadlock.
        handler = g_handler;
    }
    try {
        if (handler)
            return (*handler)(request);
        return default_message_box_handler(request);
    } catch (...) {
        return effective_default(request);
    }
}

MessageAnswer show_message_box(void *owner, const std::string &text, const std::string &title,
                               MessageIcon icon, MessageButtons buttons,
                               MessageAnswer default_button)
{
    MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.title = title;
    request.icon = icon;
    request.buttons = buttons;
    request.default_button = default_button;
    return show_message_box(request);
}

MessageBoxHandler set_message_box_handler(MessageBoxHandler handler)
{
    std::shared_ptr<const MessageBoxHandler> next;
    // An empty function leaves next null, which brings back the built-in handler.
    if (handler)
        next = std::make_shared<const MessageBoxHandler>(std::move(handler));
    std::shared_ptr<const MessageBoxHandler> previous;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        previous = std::move(g_handler);
        g_handler = std::move(next);
    }
    // Empty when the built-in handler was in place, so passing the result back in restores the
    // earlier state.
    return previous ? *previous : MessageBoxHandler();
}

}  // namespace platform
