/*
 * Routes the engine's messages and questions to whichever UserInteraction is installed, falling
 * back to a file-local headless one that writes each message as a UTF-8 line to standard error and
 * gives the default answer. The free functions fill the "%s" markers with FillMarkers before
 * handing the text on.
 */
#include "core/interaction.h"

#include "core/helpers.h"

#include <atomic>
#include <cstdio>

namespace {
HeadlessInteraction headless;
// Atomic so that SetInteraction on one thread and Interaction on another always exchange a whole
// pointer; ownership of the object stays with the caller.
std::atomic<UserInteraction*> installed{nullptr};

void Log(const QString& text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, line.size(), stderr);
}
} // namespace

void HeadlessInteraction::ShowMessage(Kind kind, const QString& text) {
    const char* label = kind == Kind::Error ? "Error" : kind == Kind::Warning ? "Warning" : "Information";
    Log(QString("%1: %2").arg(label, text));
}

bool HeadlessInteraction::AskYesNo(const QString& text) {
    Log(QString("Question (answered No): %1").arg(text));
    return false;
}

QString HeadlessInteraction::InputBox(const QString& title, const QString& prompt, const QString&) {
    Log(QString("%1: %2 (no one to answer; empty)").arg(title, prompt));
    return {};
}

UserInteraction& Interaction() {
    UserInteraction* ui = installed.load();
    // A null pointer, whether never set or reset with nullptr, falls back to the headless
    // instance.
    return ui ? *ui : headless;
}

void SetInteraction(UserInteraction* ui) { installed.store(ui); }

void ShowError(const QString& message, const QStringList& args) {
    // Any exception from filling the markers or from the installed implementation is swallowed, so
    // showing a message never breaks the caller; AskYesNo below has no such guard.
    try {
        Interaction().ShowMessage(UserInteraction::Kind::Error, FillMarkers(message, args));
    } catch (...) {
    }
}

void ShowInfo(const QString& message, const QStringList& args) {
    try {
        Interaction().ShowMessage(UserInteraction::Kind::Information, FillMarkers(message, args));
    } catch (...) {
    }
}

void ShowWarning(const QString& message, const QStringList& args) {
    try {
        Interaction().ShowMessage(UserInteraction::Kind::Warning, FillMarkers(message, args));
    } catch (...) {
    }
}

bool AskYesNo(const QString& message, const QStringList& args) {
    return Interaction().AskYesNo(FillMarkers(message, args));
}

void BeginWaitCursor() { Interaction().BeginWaitCursor(); }
void EndWaitCursor() { Interaction().EndWaitCursor(); }
