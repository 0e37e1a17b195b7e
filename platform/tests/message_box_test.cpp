/*
 * Exercises the handler behind platform::show_message_box: a call is packed into a
 * MessageBoxRequest, passed to the installed handler, and the handler's return value becomes the
 * answer. With no handler installed, the title and text go to stderr and the default button is the
 * answer. The installed handler is shared by the whole process, so a test must leave the default
 * one in place for the next. RecordingMessageBox does this when its scope ends; the other tests
 * pass nullptr to set_message_box_handler.
 */
#include <platform/message_box.h>
#include <platform/testing/recording_message_box.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using platform::MessageAnswer;
using platform::MessageBoxRequest;
using platform::MessageButtons;
using platform::MessageIcon;

TEST(MessageBox, DefaultHandlerWritesOneBlockAndAnswersTheDefaultButton)
{
    // Capturing has to start before the box is shown, because the default handler writes to stderr
    // during the call. The exact comparison below fixes the layout: title, newline, text, newline.
    testing::internal::CaptureStderr();
    MessageAnswer answer = platform::show_message_box(
        nullptr, "Another application is using the USB comms DLL, try again?",
        "USB comms DLL in use", MessageIcon::Question, MessageButtons::RetryCancel,
        MessageAnswer::Cancel);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, MessageAnswer::Cancel);
    EXPECT_EQ(written,
              "USB comms DLL in use\nAnother application is using the USB comms DLL, try again?\n");
}

TEST(MessageBox, DefaultButtonOutsideTheSetFallsBackToTheSetsFirst)
{
    struct Row {
        MessageButtons buttons;
        MessageAnswer asked;
        MessageAnswer expected;
    };
    // A default that belongs to the set is kept; otherwise the set's first button is used. YesNo
    // with Cancel gives Yes, and SaveDiscardCancel with Yes gives Save.
    const Row rows[] = {
        {MessageButtons::Ok, MessageAnswer::Ok, MessageAnswer::Ok},
        {MessageButtons::Ok, MessageAnswer::Cancel, MessageAnswer::Ok},
        {MessageButtons::OkCancel, MessageAnswer::Cancel, MessageAnswer::Cancel},
        {MessageButtons::YesNo, MessageAnswer::No, MessageAnswer::No},
        {MessageButtons::YesNo, MessageAnswer::Cancel, MessageAnswer::Yes},
        {MessageButtons::YesNoCancel, MessageAnswer::Cancel, MessageAnswer::Cancel},
        {MessageButtons::RetryCancel, MessageAnswer::Retry, MessageAnswer::Retry},
        {MessageButtons::RetryCancel, MessageAnswer::Ok, MessageAnswer::Retry},
        {MessageButtons::SaveDiscardCancel, MessageAnswer::Discard, MessageAnswer::Discard},
        {MessageButtons::SaveDiscardCancel, MessageAnswer::Yes, MessageAnswer::Save},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "buttons " << int(row.buttons) << " default " << int(row.asked));
        MessageBoxRequest request;
        request.buttons = row.buttons;
        request.default_button = row.asked;
        EXPECT_EQ(platform::effective_default(request), row.expected);
    }
}

TEST(MessageBox, RecordingHandlerRecordsAndAnswersFromItsScript)
{
    platform::testing::RecordingMessageBox boxes;
    // Two scripted answers serve three calls: rounds 0 and 1 get Retry, and round 2 finds the
    // script used up and gets the request's default, Cancel.
    boxes.script(MessageAnswer::Retry);
    boxes.script(MessageAnswer::Retry);
    int owner = 0;
    for (int i = 0; i < 3; ++i) {
        MessageAnswer a =
            platform::show_message_box(&owner, "text", "title", MessageIcon::Question,
                                       MessageButtons::RetryCancel, MessageAnswer::Cancel);
        EXPECT_EQ(a, i < 2 ? MessageAnswer::Retry : MessageAnswer::Cancel) << i;
    }
    auto seen = boxes.requests();
    // ASSERT stops the test here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].owner, &owner);
    EXPECT_EQ(seen[0].text, "text");
    EXPECT_EQ(seen[0].title, "title");
    EXPECT_EQ(seen[0].icon, MessageIcon::Question);
    EXPECT_EQ(seen[0].buttons, MessageButtons::RetryCancel);
    EXPECT_EQ(seen[0].default_button, MessageAnswer::Cancel);

    // Boxes from another thread are recorded too.
    std::thread other([] {
        platform::show_message_box(nullptr, "from a thread", "Warning", MessageIcon::Warning,
                                   MessageButtons::Ok, MessageAnswer::Ok);
    });
    // The three boxes from the loop count too, so the thread's box is the fourth. EXPECT lets a
    // timeout still reach the join; returning early would destroy a joinable std::thread, which
    // terminates the process.
    EXPECT_TRUE(boxes.wait_for_count(4, 5000));
    other.join();
    EXPECT_EQ(boxes.requests().back().text, "from a thread");
}

TEST(MessageBox, HandlersNestAndNullRestoresTheDefault)
{
    int outer_calls = 0;
    // Installing a handler returns the one it replaces, and an empty result stands for the
    // default. The lambda holds a reference to outer_calls, so it must be uninstalled before this
    // test returns.
    auto previous = platform::set_message_box_handler([&](const MessageBoxRequest &) {
        ++outer_calls;
        return MessageAnswer::No;
    });
    EXPECT_FALSE(previous) << "the default was installed";
    {
        // The inner handler replaces the outer one and does not forward to it, hence outer_calls
        // stays at 0.
        platform::testing::RecordingMessageBox inner;
        platform::show_message_box(nullptr, "t", "x", MessageIcon::None, MessageButtons::YesNo,
                                   MessageAnswer::Yes);
        EXPECT_EQ(inner.count(), 1u);
        EXPECT_EQ(outer_calls, 0);
    }
    // The request's default is Yes, so an answer of No can only come from the outer handler, back
    // in place after the inner scope.
    EXPECT_EQ(platform::show_message_box(nullptr, "t", "x", MessageIcon::None,
                                         MessageButtons::YesNo, MessageAnswer::Yes),
              MessageAnswer::No);
    EXPECT_EQ(outer_calls, 1);

    auto mine = platform::set_message_box_handler(nullptr);
    EXPECT_TRUE(mine);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::show_message_box(nullptr, "t", "x", MessageIcon::None,
                                         MessageButtons::YesNo, MessageAnswer::Yes),
              MessageAnswer::Yes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x\nt\n");
    EXPECT_EQ(outer_calls, 1);
}

TEST(MessageBox, AThrowingHandlerCountsAsTheDefaultAnswer)
{
    // Cancel is not the first button of OkCancel, so the result tells the requested default apart
    // from a fallback to the first button.
    platform::set_message_box_handler(
        [](const MessageBoxRequest &) -> MessageAnswer { throw std::runtime_error("no GUI"); });
    EXPECT_EQ(platform::show_message_box(nullptr, "t", "x", MessageIcon::Error,
                                         MessageButtons::OkCancel, MessageAnswer::Cancel),
              MessageAnswer::Cancel);
    platform::set_message_box_handler(nullptr);
}
