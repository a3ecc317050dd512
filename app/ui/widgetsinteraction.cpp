/*
 * Puts the program's messages, questions, text input and wait cursor on Qt widgets. Every call
 * passes through OnUiThread. On the object's own thread it runs at once. From any other thread it
 * is queued to that thread, and the caller blocks until it finishes. Each dialog closes the splash
 * first and takes its parent from DialogParent. It is then deleted through a QPointer, so a parent
 * that went away during exec leaves nothing to free twice. When this object is destroyed while it
 * is the registered interaction, it unregisters itself.
 */
#include "ui/widgetsinteraction.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <type_traits>

WidgetsInteraction::WidgetsInteraction(QObject* parent) : QObject(parent) {}

WidgetsInteraction::~WidgetsInteraction() {
    // A run that asks after the desktop has gone gets the headless answers.
    if (&Interaction() == this) SetInteraction(nullptr);
}

template <typename Fn> auto WidgetsInteraction::OnUiThread(Fn fn) -> decltype(fn()) {
    using Result = decltype(fn());
    // A blocking queued call into the current thread would deadlock, so calls on the object's own
    // thread run directly.
    if (QThread::currentThread() == thread()) return fn();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
    } else {
        // The result is default-constructed for the lambda to assign. Capturing by reference is
        // sound because the calling thread blocks until the lambda has run.
        Result result{};
        QMetaObject::invokeMethod(
            this, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Information and any value the switch does not name both end at the last return.
QString WidgetsInteraction::KindTitle(Kind kind) {
    switch (kind) {
    case Kind::Error:
        return QStringLiteral("Error");
    case Kind::Warning:
        return QStringLiteral("Warning");
    case Kind::Information:
        break;
    }
    return QStringLiteral("Information");
}

QWidget* WidgetsInteraction::DialogParent() const {
    // Tried in order: the open modal dialog, then the main window if it is visible, then the
    // active window. For example, a modal dialog that deletes itself on closing is skipped, and
    // the visible main window is used instead.
    QWidget* const candidates[] = {QApplication::activeModalWidget(),
                                   mainWindow_ && mainWindow_->isVisible() ? mainWindow_.data() : nullptr,
                                   QApplication::activeWindow()};
    for (QWidget* candidate : candidates)
        if (candidate && !candidate->window()->testAttribute(Qt::WA_DeleteOnClose)) return candidate;
    // With no suitable candidate the box becomes a top-level window.
    return nullptr;
}

void WidgetsInteraction::CloseSplash() {
    // The QPointer is null once the splash has been deleted, so a splash that is already gone is
    // skipped.
    if (splash_) splash_->close();
}

// The dialogs live on the heap behind a guard: should their parent still go away while they
// are open, Qt deletes them with it and nothing is freed twice.
void WidgetsInteraction::ShowMessage(Kind kind, const QString& text) {
    OnUiThread([&] {
        CloseSplash();
        const QMessageBox::Icon icon = kind == Kind::Error     ? QMessageBox::Critical
                                       : kind == Kind::Warning ? QMessageBox::Warning
                                                               : QMessageBox::Information;
        QPointer<QMessageBox> box =
            new QMessageBox(icon, KindTitle(kind), text, QMessageBox::Ok, DialogParent());
        box->setObjectName(QStringLiteral("messageBox"));
        box->exec();
        // If the parent deleted the box during exec, the guard is null and deleting null does
        // nothing.
        delete box.data();
    });
}

bool WidgetsInteraction::AskYesNo(const QString& text) {
    return OnUiThread([&] {
        CloseSplash();
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm"), text,
                                                    QMessageBox::Yes | QMessageBox::No, DialogParent());
        box->setObjectName(QStringLiteral("questionBox"));
        box->setDefaultButton(QMessageBox::Yes);
        // Any result other than Yes, including closing the box, counts as no.
        const bool yes = box->exec() == QMessageBox::Yes;
        delete box.data();
        return yes;
    });
}

QString WidgetsInteraction::InputBox(const QString& title, const QString& prompt, const QString& initial) {
    return OnUiThread([&] {
        CloseSplash();
        QPointer<QInputDialog> dialog = new QInputDialog(DialogParent());
        dialog->setObjectName(QStringLiteral("inputBox"));
        dialog->setWindowTitle(title);
        dialog->setLabelText(prompt);
        dialog->setTextValue(initial);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        // The guard is checked before the text is read, since the dialog may have gone with its
        // parent. A cancelled dialog returns an empty string, the same as an empty answer.
        const QString value = accepted && dialog ? dialog->textValue() : QString();
        delete dialog.data();
        return value;
    });
}

void WidgetsInteraction::BeginWaitCursor() {
    OnUiThread([] { QApplication::setOverrideCursor(Qt::WaitCursor); });
}

void WidgetsInteraction::EndWaitCursor() {
    OnUiThread([] {
        // Each Begin pushes one override cursor and each End pops one; an End with no cursor set
        // does nothing.
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    });
}
