/*
 * Tests the widget-based interaction: questions, messages, input boxes and the wait cursor,
 * requested from a worker thread, appear on the user-interface thread and give their answers back.
 * Answerer polls the top-level windows with a timer and answers the first visible dialog of its
 * type, recording its title and text. OnWorker runs the call on a thread while the test thread
 * serves events, which the shown dialogs need. Tests that use the free functions install the
 * interaction with SetInteraction and remove it again at the end.
 */
#include "ui/widgetsinteraction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Answers the next dialog of type Dialog that opens, on the user-interface thread, and
// records the thread it was shown on.
template <typename Dialog> class Answerer {
public:
    explicit Answerer(std::function<void(Dialog*)> answer) : answer_(std::move(answer)) {
        // Every 10 ms the timer checks all top-level widgets; it keeps running after an answer, so
        // one Answerer answers each later dialog of its type for as long as it lives.
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<Dialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                shownOnUiThread = QThread::currentThread() == qApp->thread();
                text = dialog->windowTitle();
                // Message boxes add their text after a "|", giving for example "Confirm|Delete
                // it?".
                if constexpr (std::is_same_v<Dialog, QMessageBox>) text += "|" + dialog->text();
                answer_(dialog);
                return;
            }
        });
        timer_.start();
    }
    bool shownOnUiThread = false;
    QString text;

private:
    std::function<void(Dialog*)> answer_;
    QTimer timer_;
};

// Runs fn on a worker thread while this thread serves events, as a run does.
template <typename Fn> void OnWorker(Fn fn) {
    // Atomic because the worker sets it while this thread reads it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fn();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    // Serving events in 20 ms slices lets the dialog the worker asks for be shown and answered
    // here; after 10 seconds the loop stops, and join still waits for the worker.
    while (!done && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
}

} // namespace

TEST(WidgetsInteractionTest, QuestionsFromARunAreAskedOnTheUserInterfaceThread) {
    WidgetsInteraction ui;
    SetInteraction(&ui);
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        Answerer<QMessageBox> answer(
            [yes](QMessageBox* box) { box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click(); });
        // Starts at the opposite of the expected answer, so an unchanged value fails.
        bool answered = !yes;
        OnWorker([&] { answered = AskYesNo("Delete %s?", {"it"}); });
        EXPECT_EQ(answered, yes);
        EXPECT_TRUE(answer.shownOnUiThread);
        // "%s" is filled from the argument list, and the title is "Confirm".
        EXPECT_EQ(answer.text, "Confirm|Delete it?");
    }
    SetInteraction(nullptr);
}

TEST(WidgetsInteractionTest, MessagesCarryTheirKindInTheTitle) {
    WidgetsInteraction ui;
    SetInteraction(&ui);
    // One Answerer serves all three messages, since it keeps answering.
    Answerer<QMessageBox> answer([](QMessageBox* box) { box->accept(); });
    OnWorker([] { ShowError("File %s not found", {"/x"}); });
    EXPECT_EQ(answer.text, "Error|File /x not found");
    OnWorker([] { ShowWarning("careful"); });
    EXPECT_EQ(answer.text, "Warning|careful");
    // Called on this thread directly; the timer still fires while the box is open.
    ShowInfo("from the user-interface thread");
    EXPECT_EQ(answer.text, "Information|from the user-interface thread");
    SetInteraction(nullptr);
}

TEST(WidgetsInteractionTest, InputBoxGivesTheTextOrNothingWhenCancelled) {
    WidgetsInteraction ui;
    QString typed;
    {
        Answerer<QInputDialog> answer([](QInputDialog* d) {
            d->findChild<QLineEdit*>()->setText("typed value");
            d->accept();
        });
        OnWorker([&] { typed = ui.InputBox("Value Expected", "Enter a value", "start"); });
        EXPECT_EQ(typed, "typed value");
        EXPECT_EQ(answer.text, "Value Expected");
    }
    Answerer<QInputDialog> cancel([](QInputDialog* d) { d->reject(); });
    OnWorker([&] { typed = ui.InputBox("Value Expected", "Enter a value", "start"); });
    // Cancelling gives an empty string, not the starting text "start".
    EXPECT_EQ(typed, "");
}

TEST(WidgetsInteractionTest, WaitCursorFromARunIsSetAndRestored) {
    WidgetsInteraction ui;
    OnWorker([&] { ui.BeginWaitCursor(); });
    // The override cursor is application-wide, so the cursor set from the worker is seen here.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    OnWorker([&] { ui.EndWaitCursor(); });
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A window that deletes itself on closing (the start-up splash, Event Details) never owns a
// message: closing it while the message is open must leave the message standing.
TEST(WidgetsInteractionTest, MessagesOutliveAWindowThatDeletesItself) {
    WidgetsInteraction ui;
    SetInteraction(&ui);
    struct Row {
        const char* name;
        bool asSplash; // registered as the splash: closed before the message opens
    } rows[] = {{"an active window that deletes itself", false}, {"the splash", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The QPointer becomes null once the widget is deleted, which the end of the loop checks.
        QPointer<QWidget> transient = new QWidget;
        transient->setAttribute(Qt::WA_DeleteOnClose);
        transient->show();
        // Made the active window, so the case covers a window that is active when the message
        // opens.
        QApplication::setActiveWindow(transient);
        ASSERT_EQ(QApplication::activeWindow(), transient.data());
        if (row.asSplash) ui.SetSplash(transient);
        bool parentless = false, transientOpen = false, stillOpen = false;
        Answerer<QMessageBox> answer([&](QMessageBox* box) {
            parentless = box->parentWidget() == nullptr;
            transientOpen = transient && transient->isVisible();
            const QPointer<QMessageBox> guard(box);
            if (transient) transient->close();
            // Closing queues the deletion; flushing deferred deletes here deletes the window while
            // the box is still open.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The guard turns null if the box was deleted along with the window.
            stillOpen = guard && guard->isVisible();
            if (guard) guard->accept();
        });
        ShowWarning("Port 7750 is in use.");
        EXPECT_TRUE(parentless);
        // The splash is closed before the message opens, so only the first row finds it open.
        EXPECT_EQ(transientOpen, !row.asSplash);
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(answer.text, "Warning|Port 7750 is in use.");
        // The window was already closed in the answer; this flush completes its deletion if it is
        // still pending.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(transient.isNull());
    }
    SetInteraction(nullptr);
}
