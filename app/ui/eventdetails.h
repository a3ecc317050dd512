#pragma once
#include <QWidget>

class TEventLog;
class QLabel;
class QTextEdit;

// Event Details: the run (process and start time), then every task row of the run with its
// log; failed tasks in red. Esc closes it, F1 opens the event log's help.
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
    QLabel* heading_;
    QTextEdit* text_;
    bool filled_ = false;
};
