// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/notifications/UserNotificationQueue.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
using Timing = UserNotification::Timing;

/** A queue whose firmware job and main window the test decides; every answer given
    to a question and every box that opens is noted in one list, in order. */
struct UserNotificationQueueTest : public ::testing::Test
{
    // Opens with no job running and a main window present, so a question raised first thing in a
    // test is shown at once.
    UserNotificationQueueTest()
    {
        mainWindow.setBounds (0, 0, 400, 300);
        makeQueue();
    }

    // The order matters. Dismissing the boxes first lets late answers, which come as 0, arrive
    // while the queue and events still exist. The queue is then dropped by hand because events,
    // declared after it, would otherwise be destroyed before it.
    ~UserNotificationQueueTest() override
    {
        boxes.dismissAll();
        queue = nullptr;
    }

    // The host functions read jobRunning and hasWindow when they are called, so a test can flip
    // either field after the queue is built. They capture the fixture, which must therefore
    // outlive the queue.
    void makeQueue()
    {
        UserNotificationQueue::Host host;
        host.isFirmwareJobRunning = [this]
        { return jobRunning; };
        host.getMainWindow = [this]
        { return hasWindow ? &mainWindow : nullptr; };
        queue = std::make_unique<UserNotificationQueue> (host);
    }

    // Notes the answer as "question -> result": "Yes" on "first" gives "first -> 1". "No" and a
    // dismissed box both give 0. The question is captured by value because the answer comes long
    // after this call has returned.
    void ask (const juce::String& question)
    {
        queue->showChoiceNotification (question, [this, question] (int result)
                                       { events.add (question + " -> " + juce::String (result)); });
    }

    // Raises just the text a job ends with. jobRunning keeps its value, so a test that needs the
    // job to be over must clear it as well.
    void endFirmwareJob (const juce::String& error)
    {
        queue->showTextNotification (error, juce::MessageBoxIconType::InfoIcon, Timing::immediate, 0);
    }

    /** The text of the box that is open, or "" when none is. */
    juce::String openBox() const
    {
        // Should several boxes be open, the last one raised wins, so tests that care about the
        // number check numOpen() too.
        juce::String text;

        for (const auto& alert : boxes.alerts)
            if (alert.isOpen())
                text = alert.message;

        return text;
    }

    // Declared before the queue, so it is built earlier and destroyed later than the queue that
    // opens boxes.
    vorn::test::AlertRecorder boxes;
    juce::Component mainWindow;
    bool jobRunning = false;
    bool hasWindow = true;
    std::unique_ptr<UserNotificationQueue> queue;
    // Answers and the tests' own "open: ..." lines share this list, so comparing it checks their
    // order as well as their content.
    juce::StringArray events;
};
} // namespace

//==============================================================================
TEST_F (UserNotificationQueueTest, boxesCarryTheApplicationNameTheirButtonsAndIcon)
{
    // The raise function takes the fixture as an argument, which lets the table hold lambdas that
    // capture nothing.
    struct Case
    {
        const char* name;
        std::function<void (UserNotificationQueueTest&)> raise;
        juce::StringArray buttons;
        juce::MessageBoxIconType icon;
    };

    const Case cases[] = {
        { "choice", [] (UserNotificationQueueTest& t)
          { t.ask ("Update?"); },
          { "Yes", "No" },
          juce::MessageBoxIconType::QuestionIcon },
        { "firmware job error", [] (UserNotificationQueueTest& t)
          { t.endFirmwareJob ("Update?"); },
          { "Close" },
          juce::MessageBoxIconType::InfoIcon },
    };

    for (const auto& c : cases)
    {
        // Closed boxes stay in the recorder's list, so it is emptied for the count below to cover
        // this case alone.
        boxes.alerts.clear();
        c.raise (*this);

        // Stops the test here on a wrong count, since front() needs an element.
        ASSERT_EQ (boxes.alerts.size(), 1u) << c.name;
        const auto& box = boxes.alerts.front();
        EXPECT_EQ (box.title, "Vorn Tyx Control Panel") << c.name;
        EXPECT_EQ (box.message, "Update?") << c.name;
        EXPECT_EQ (box.buttons, c.buttons) << c.name;
        EXPECT_EQ (box.icon, c.icon) << c.name;
        EXPECT_EQ (box.associatedComponent, &mainWindow) << c.name;
        EXPECT_TRUE (queue->isShowing()) << c.name;

        // Both cases raise the text "Update?". Were the first box still open, the second would be
        // taken for a repeat and dropped.
        boxes.dismissAll();
        EXPECT_FALSE (queue->isShowing()) << c.name;
    }
}

// The first question opens inside ask() and the other two wait. Answering a box opens the next one
// before click() returns, so no message loop has to run in between.
TEST_F (UserNotificationQueueTest, choicesOpenOneAtATimeInTheOrderAsked)
{
    ask ("first");
    ask ("second");
    ask ("third");

    EXPECT_EQ (openBox(), "first");
    EXPECT_EQ (boxes.numOpen(), 1);
    // The open box is not counted as pending: three asked, one open, two waiting.
    EXPECT_EQ (queue->getNumPending(), 2);

    // Each box opens after the answer to the one before has been given.
    boxes.click ("Yes");
    events.add ("open: " + openBox());
    boxes.click ("No");
    events.add ("open: " + openBox());
    // Closes "third" without a button, which the question hears as 0, the same as "No".
    boxes.dismissAll();

    EXPECT_EQ (events, juce::StringArray ({ "first -> 1", "open: second", "second -> 0", "open: third", "third -> 0" }));
    EXPECT_FALSE (queue->isShowing());
    EXPECT_EQ (queue->getNumPending(), 0);
}

TEST_F (UserNotificationQueueTest, aMessageAlreadyWaitingOrOpenIsNotQueuedAgain)
{
    // A unit replugged over and over raises the same texts: each is shown once for as
    // long as it is waiting or open, and the order of the rest stays.
    ask ("update?");
    ask ("update?");
    endFirmwareJob ("Error fffffffc");
    endFirmwareJob ("Error fffffffc");
    ask ("other?");
    ask ("update?");
    endFirmwareJob ("Error fffffffc");

    EXPECT_EQ (openBox(), "update?");
    EXPECT_EQ (queue->getNumPending(), 2);

    boxes.click ("Yes");
    events.add ("open: " + openBox());
    boxes.click ("Close");
    events.add ("open: " + openBox());

    // Once closed, the same text is a new message again.
    endFirmwareJob ("Error fffffffc");
    EXPECT_EQ (queue->getNumPending(), 1);
    boxes.click ("No");
    events.add ("open: " + openBox());
    boxes.dismissAll();

    EXPECT_EQ (events.joinIntoString (", "), "update? -> 1, open: Error fffffffc, open: other?, other? -> 0, open: Error fffffffc");

    // The same text with another icon is another message.
    endFirmwareJob ("Error fffffffc");
    ASSERT_EQ (openBox(), "Error fffffffc");
    queue->showTextNotification ("Error fffffffc", juce::MessageBoxIconType::WarningIcon, Timing::queued);
    EXPECT_EQ (queue->getNumPending(), 1);
}

// Either condition alone is enough to hold a question back, and the same goes for a text with
// queued timing.
TEST_F (UserNotificationQueueTest, questionsWaitForTheEndOfAFirmwareJobAndForAMainWindow)
{
    struct Case
    {
        const char* name;
        bool jobRunning;
        bool hasWindow;
    };

    const Case cases[] = {
        { "firmware job running", true, true },
        { "no main window", false, false },
        { "both", true, false },
    };

    for (const auto& c : cases)
    {
        boxes.alerts.clear();
        jobRunning = c.jobRunning;
        hasWindow = c.hasWindow;

        ask (c.name);
        queue->showTextNotification ("queued text", juce::MessageBoxIconType::WarningIcon, Timing::queued);
        EXPECT_EQ (boxes.alerts.size(), 0u) << c.name;

        // A session change that finds the conditions unmet changes nothing.
        queue->showNext();
        EXPECT_EQ (boxes.alerts.size(), 0u) << c.name;
        EXPECT_EQ (queue->getNumPending(), 2) << c.name;

        // Setting the fields tells the queue nothing. It looks at its host again when showNext()
        // is called, or when a box closes.
        jobRunning = false;
        hasWindow = true;
        queue->showNext();
        EXPECT_EQ (openBox(), c.name) << c.name;
        boxes.click ("Yes");
        EXPECT_EQ (openBox(), "queued text") << c.name << ": queued text waits at the back";
        boxes.click ("Close");
        // The queue must be empty before the next case, which raises "queued text" again and would
        // lose it as a repeat.
        EXPECT_EQ (queue->getNumPending(), 0) << c.name;
    }
}

// An immediate error ignores the running job that holds questions back, but it does not push aside
// a box that is already open: it goes to the front of the line.
TEST_F (UserNotificationQueueTest, theErrorOfAFirmwareJobComesFirst)
{
    // While the job runs, the question waits; the job's error opens at once.
    jobRunning = true;
    ask ("waiting question");
    endFirmwareJob ("Unable to reset Tyx");
    EXPECT_EQ (openBox(), "Unable to reset Tyx");

    boxes.click ("Close");
    // Closing a box makes the queue look for the next message, and the conditions are checked
    // again then, so the question goes on waiting.
    EXPECT_EQ (openBox(), "") << "the job still runs";

    jobRunning = false;
    queue->showNext();
    EXPECT_EQ (openBox(), "waiting question");

    // An error while a question is open goes before every question that waits.
    ask ("later question");
    endFirmwareJob ("Error 1f");
    // The line is now "Error 1f", then "later question", although the question was raised first.
    EXPECT_EQ (queue->getNumPending(), 2);
    boxes.click ("No");
    EXPECT_EQ (openBox(), "Error 1f");
    boxes.click ("Close");
    EXPECT_EQ (openBox(), "later question");
    boxes.click ("Yes");

    EXPECT_EQ (events, juce::StringArray ({ "waiting question -> 0", "later question -> 1" }));
}

// An immediate error needs no window to belong to. The box then opens with a null associated
// component instead of waiting.
TEST_F (UserNotificationQueueTest, theErrorOfAFirmwareJobOpensWithoutAMainWindow)
{
    hasWindow = false;
    endFirmwareJob ("Error 4");

    ASSERT_EQ (boxes.numOpen(), 1);
    EXPECT_EQ (boxes.alerts.back().message, "Error 4");
    EXPECT_EQ (boxes.alerts.back().associatedComponent, nullptr);
}

// A box is kept open on purpose: an empty text that was accepted would have to wait behind it and
// show up in getNumPending().
TEST_F (UserNotificationQueueTest, emptyTextsChangeNothing)
{
    ask ("open");
    queue->showChoiceNotification ({}, [this] (int)
                                   { events.add ("empty answered"); });
    endFirmwareJob ({});
    queue->showTextNotification ({}, juce::MessageBoxIconType::InfoIcon, Timing::queued);

    EXPECT_EQ (boxes.alerts.size(), 1u);
    EXPECT_EQ (queue->getNumPending(), 0);
    boxes.click ("Yes");
    // The callback of the empty question is dropped with its text, not called with some default
    // result.
    EXPECT_EQ (events, juce::StringArray ({ "open -> 1" }));
    EXPECT_FALSE (queue->isShowing());
}

// Covers both states at once: one question is open and one still waiting when the queue goes. The
// open box outlives the queue in the recorder, and closing it must not run the callback.
TEST_F (UserNotificationQueueTest, aQueueDestroyedWithBoxesOutAnswersNoOne)
{
    ask ("open");
    ask ("never shown");
    queue = nullptr;

    boxes.dismissAll();
    EXPECT_EQ (events.size(), 0) << events.joinIntoString (", ");
}
