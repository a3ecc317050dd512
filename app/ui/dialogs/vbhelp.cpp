#include "ui/dialogs/vbhelp.h"

#include "ui/help/help.h"

#include <QApplication>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

TfrmVBHelp* TfrmVBHelp::Instance() {
    // Guarded: a dialog freed while the window is its child takes the window with it.
    static QPointer<TfrmVBHelp> window;
    if (!window) {
        window = new TfrmVBHelp;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &QObject::deleteLater);
    }
    return window;
}

TfrmVBHelp::TfrmVBHelp() {
    setObjectName("frmVBHelp");
    setWindowTitle("VBScript Help Documentation");
    browser_ = new QTextBrowser(this);
    browser_->setObjectName("browser");
    browser_->setOpenExternalLinks(true);
    // Bundled pages live in the resources (":/help/...") or, in a build without them, on disk.
    const QString page = HelpFilePath("vbscript.html");
    browser_->setSource(page.startsWith(':') ? QUrl("qrc" + page) : QUrl::fromLocalFile(page));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    FitToScreen(720, 820);
}

void ShowVBScriptHelp() {
    TfrmVBHelp::Instance()->ShowInFront();
}
