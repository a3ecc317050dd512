#pragma once
#include "ui/help/help.h"

class QTextBrowser;

// "VBScript Help Documentation": a non-modal window with the reference of the script
// language, usable beside the modal dialogs that open it. One window serves the whole program.
class TfrmVBHelp final : public TModalCompanion {
    Q_OBJECT
public:
    // The window, created on first use.
    static TfrmVBHelp* Instance();
    QTextBrowser* Browser() const { return browser_; }

private:
    TfrmVBHelp();
    QTextBrowser* browser_;
};

// Shows the VBScript help window in front, usable beside the modal dialog open now.
void ShowVBScriptHelp();
