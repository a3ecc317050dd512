#pragma once
#include <QString>
#include <QStringList>

// Every question or message the engine has for a person goes through this interface. The
// desktop program installs one that shows dialogs on the user-interface thread; without
// one, messages are logged and questions get their default answer.
class UserInteraction {
public:
    enum class Kind { Error, Information, Warning };
    virtual ~UserInteraction() = default;
    virtual void ShowMessage(Kind kind, const QString& text) = 0;
    // Yes/No question; headless answers No.
    virtual bool AskYesNo(const QString& text) = 0;
    // Text input box; returns the text typed (empty when cancelled). Headless: empty.
    virtual QString InputBox(const QString& title, const QString& prompt, const QString& initial) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

// Logs to standard error and answers with the defaults.
class HeadlessInteraction final : public UserInteraction {
public:
    void ShowMessage(Kind kind, const QString& text) override;
    bool AskYesNo(const QString& text) override;
    QString InputBox(const QString& title, const QString& prompt, const QString& initial) override;
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
};

// The installed implementation (a headless one until SetInteraction is called).
UserInteraction& Interaction();
// Installs an implementation; the caller keeps ownership. nullptr restores the headless one.
void SetInteraction(UserInteraction* ui);

// Message boxes; each "%s" in the message is filled from args left to right (FillMarkers).
// Showing a message never raises.
void ShowError(const QString& message, const QStringList& args = {});
void ShowInfo(const QString& message, const QStringList& args = {});
void ShowWarning(const QString& message, const QStringList& args = {});
bool AskYesNo(const QString& message, const QStringList& args = {});
void BeginWaitCursor();
void EndWaitCursor();
// Keeps the wait cursor for the life of a scope.
struct TWaitCursor {
    TWaitCursor() { BeginWaitCursor(); }
    ~TWaitCursor() { EndWaitCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};
