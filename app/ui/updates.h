#pragma once
#include <QDialog>
#include <memory>

class QLabel;
class QProgressBar;
class TUpdateCheck;

// "Please wait...": the update check's small modal window. It starts the check half a
// second after it is shown, shows its state and the download's progress, and closes with
// OK when an update is extracted and ready to be applied, with Cancel otherwise (after
// the check's message, when it has one).
class TfrmUpdates final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUpdates(QWidget* parent = nullptr);
    ~TfrmUpdates() override;
    // The check this window runs; tests set its addresses before the window is shown.
    TUpdateCheck& Check() { return *check_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Finished();
    std::unique_ptr<TUpdateCheck> check_;
    QLabel* lblStatus_;
    QLabel* lblSize_;
    QProgressBar* progress_;
    bool started_ = false;
};

// The update check of the main window: shows TfrmUpdates; when it closes with OK, tells
// the user the program must close, ends the program and starts update.sh.
void RunUpdateCheck(QWidget* parent);
