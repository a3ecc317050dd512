#pragma once
#include "core/interaction.h"

#include <QObject>
#include <QPointer>

class QWidget;

// The desktop's messages, questions and wait cursor. Create it on the user-interface
// thread; calls from worker threads are carried to that thread and wait for the answer
// there, so a run's question is asked in a real dialog.
class WidgetsInteraction final : public QObject, public UserInteraction {
    Q_OBJECT
public:
    explicit WidgetsInteraction(QObject* parent = nullptr);
    ~WidgetsInteraction() override;

    // The window message boxes belong to; the active window when none is set or it is hidden.
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }
    // The start-up window: it is closed before any message or question is shown, so that
    // none sits behind it or goes away with it.
    void SetSplash(QWidget* splash) { splash_ = splash; }

    void ShowMessage(Kind kind, const QString& text) override;
    bool AskYesNo(const QString& text) override;
    QString InputBox(const QString& title, const QString& prompt, const QString& initial) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // Titles of the message boxes.
    static QString KindTitle(Kind kind);

private:
    // Never a window that deletes itself on closing: it would take the dialog along while
    // the dialog is still open.
    QWidget* DialogParent() const;
    void CloseSplash();
    // Runs fn on the user-interface thread and returns its result.
    template <typename Fn> auto OnUiThread(Fn fn) -> decltype(fn());

    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> splash_;
};
