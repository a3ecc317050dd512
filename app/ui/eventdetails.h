#pragma once
#include <QWidget>

class TEventLog;
class QTextEdit;

// Event Details: every task row of one run with its log; failed tasks in red.
class TfrmEventDetails final : public QWidget {
    Q_OBJECT
public:
    TfrmEventDetails(TEventLog* eventLog, qint64 processId, QWidget* parent = nullptr);

    // Reads the run's task rows and writes them into the text area. A database error is
    // shown to the user and leaves the text empty.
    void Fill();
    qint64 ProcessId() const { return processId_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TEventLog* eventLog_;
    qint64 processId_;
    QTextEdit* text_;
    bool filled_ = false;
};
