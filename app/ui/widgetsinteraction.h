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

    void ShowMessage(Kind kind, const QString& text) override;
    bool AskYesNo(const QString& text) override;
    QString InputBox(const QString& title, const QString& prompt, const QString& initial) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // Titles of the message boxes.
    static QString KindTitle(Kind kind);

private:
    QWidget* DialogParent() const;
    // Runs fn on the user-interface thread and returns its result.
    template <typename Fn> auto OnUiThread(Fn fn) -> decltype(fn());

    QPointer<QWidget> mainWindow_;
};
