#include "ui/dialogs/vbhelp.h"

#include "ui/help/help.h"

#include <QApplication>
#include <QTextBrowser>
#include <QVBoxLayout>

TfrmVBHelp* TfrmVBHelp::Instance() {
    // Never parented, so it stays open beside modal dialogs; freed at exit.
    static TfrmVBHelp* window = [] {
        auto* w = new TfrmVBHelp;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, w, &QObject::deleteLater);
        return w;
    }();
    return window;
}

TfrmVBHelp::TfrmVBHelp() : QWidget(nullptr, Qt::Window) {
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
    resize(720, 640);
}

void ShowVBScriptHelp() {
    TfrmVBHelp* window = TfrmVBHelp::Instance();
    window->show();
    window->raise();
    window->activateWindow();
}
