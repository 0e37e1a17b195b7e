#pragma once

// The message-box service. The libraries ask questions and report failures
// through it without knowing whether a GUI exists: the Qt programs install a
// handler that shows real dialogs, tests install a recording one, and the
// default handler writes the box to stderr and answers at once, so that a
// library call never blocks on a box nobody can see.

#include <platform/export.h>

#include <functional>
#include <string>

namespace platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, SaveDiscardCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No, Retry, Save, Discard };

struct MessageBoxRequest {
    void *owner = nullptr;  // window the box belongs to, or none
    std::string text;
    std::string title;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    MessageAnswer default_button = MessageAnswer::Ok;
};

// True when the button set offers that answer.
PLATFORM_API bool buttons_offer(MessageButtons buttons, MessageAnswer answer);
// The request's default button when its set offers it, else the set's first.
PLATFORM_API MessageAnswer effective_default(const MessageBoxRequest &request);

// Called on the thread that shows the box, outside any lock of this service;
// it may block (a modal dialog) and may be called from several threads at once.
using MessageBoxHandler = std::function<MessageAnswer(const MessageBoxRequest &)>;

// Shows the box through the installed handler and returns its answer. Blocks
// only as long as the handler does. Any thread. A handler that throws counts
// as answering with the effective default.
PLATFORM_API MessageAnswer show_message_box(const MessageBoxRequest &request);
PLATFORM_API MessageAnswer show_message_box(void *owner, const std::string &text,
                                            const std::string &title, MessageIcon icon,
                                            MessageButtons buttons, MessageAnswer default_button);

// Installs a handler and returns the previous one (null when the default was
// installed). Null restores the default. Boxes already being shown finish with
// the handler they started with. Any thread.
PLATFORM_API MessageBoxHandler set_message_box_handler(MessageBoxHandler handler);

// The default: writes the title line and then the text to stderr in one
// write and answers with the effective default, without waiting.
PLATFORM_API MessageAnswer default_message_box_handler(const MessageBoxRequest &request);

}  // namespace platform
