#pragma once
#include <QWidget>

class QTextBrowser;

// "VBScript Help Documentation": a non-modal window with the reference of the script
// language. One window serves the whole program.
class TfrmVBHelp final : public QWidget {
    Q_OBJECT
public:
    // The window, created on first use.
    static TfrmVBHelp* Instance();
    QTextBrowser* Browser() const { return browser_; }

private:
    TfrmVBHelp();
    QTextBrowser* browser_;
};

// Shows (and raises) the VBScript help window.
void ShowVBScriptHelp();
