#include "ui/help/help.h"

#include "ui/icons.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Pages by topic number. The numbers are fixed: dialogs and agent tips refer to them.
const QHash<int, QString>& TopicPages() {
    static const QHash<int, QString> pages = {
        {HelpTopics::Contents, "index.html"},
        {1, "main-window.html"},
        {2, "schedules.html"},
        {HelpTopics::GettingStarted, "getting-started.html"},
        {4, "field-references.html"},
        {5, "access-ftp.html"},
        {6, "event-log.html"},
        {7, "encrypt-files.html"},
        {8, "execute-sql.html"},
        {9, "insert-field.html"},
        {10, "database-manager.html"},
        {11, "remote-start.html"},
        {12, "query-builder.html"},
        {13, "connection-string.html"},
        {14, "direct-connection.html"},
        {HelpTopics::ProcessProperties, "process-properties.html"},
        {16, "global-fields.html"},
        {17, "export-data.html"},
        {18, "import-data.html"},
        {19, "monitor-files.html"},
        {20, "monitor-ftp.html"},
        {HelpTopics::TaskProperties, "task-properties.html"},
        {22, "program-home.html"},
        {23, "advanced-ftp.html"},
        {24, "monitor-pop3.html"},
        {25, "monitor-data-source.html"},
        {26, "pdf-document.html"},
        {27, "run-plugin.html"},
        {28, "http-post-get.html"},
        {29, "run-process.html"},
        {30, "run-program.html"},
        {31, "run-script.html"},
        {32, "send-email.html"},
        {33, "service-manager.html"},
        {34, "sms.html"},
        {35, "update-file.html"},
        {36, "work-files.html"},
        {37, "zip-files.html"},
        {38, "add-attachment.html"},
        {HelpTopics::Support, "support.html"},
        {41, "custom-conditions.html"},
    };
    return pages;
}

// Dialog titles and their topics (F1 and the dialogs' Help buttons). A task type's dialog
// takes its topic from the type instead.
const QHash<QString, int>& TitleTopics() {
    static const QHash<QString, int> topics = {
        {"Database Manager", 10},
        {"Query Builder", 12},
        {"Direct DB Connectivity", 14},
        {"ADODB Connection String", 13},
        {"Global Field Manager", 16},
        {"Export Data", 17},
        {"Import Data", 18},
        {"Process Properties", 15},
        {"Task Properties", 21},
        {"Insert Field", 9},
        {"Advanced FTP Settings", 23},
        {"Monitor a POP3 mailbox", 24},
        {"Monitor Data Source", 25},
        {"PDF Document", 26},
        {"Send an E-mail", 32},
        {"SMS", 34},
        {"Add Attachment", 38},
        {"Custom Conditions", 41},
    };
    return topics;
}

} // namespace

QString HelpFilePath(const QString& fileName) {
    return QStringLiteral(":/help/") + fileName;
}

QUrl HelpTopicUrl(int topic) {
    const auto it = TopicPages().find(topic);
    if (it == TopicPages().end()) return {};
    return QUrl(QStringLiteral("qrc:/help/") + *it);
}

int HelpTopicForTitle(const QString& dialogTitle) {
    return TitleTopics().value(dialogTitle, 0);
}

void ShowHelpContents() {
    ShowHelpTopic(HelpTopics::Contents);
}

void ShowHelpTopic(int topic) {
    THelpWindow* window = THelpWindow::Instance();
    window->ShowTopic(topic);
    window->AttachToModal(QApplication::activeModalWidget());
    window->show();
    window->raise();
    window->activateWindow();
}

void ShowHelpTopicForTitle(const QString& dialogTitle) {
    const int topic = HelpTopicForTitle(dialogTitle);
    if (topic != 0) ShowHelpTopic(topic);
}

THelpWindow* THelpWindow::Instance() {
    static QPointer<THelpWindow> window;
    if (!window) {
        window = new THelpWindow;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &QObject::deleteLater);
    }
    return window;
}

void THelpWindow::AttachToModal(QWidget* modal) {
    // A modal dialog blocks every window but its own children, so help opened from a
    // dialog becomes the dialog's child until the dialog goes away.
    QWidget* owner = modal ? modal->window() : nullptr;
    if (owner == parentWidget() || owner == this) return;
    const QRect where = geometry();
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    setParent(owner, Qt::Window);
    setGeometry(where);
    if (owner) owner->installEventFilter(this);
}

bool THelpWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Hide) {
        // The dialog closes: stay open on our own.
        const bool wasVisible = isVisible();
        AttachToModal(nullptr);
        if (wasVisible) show();
    }
    return QWidget::eventFilter(watched, event);
}

THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("helpWindow");
    setWindowTitle("Corvane Help");
    setWindowIcon(CommandImage(CommandIcon::Help));

    browser_ = new QTextBrowser(this);
    browser_->setObjectName("helpBrowser");
    browser_->setOpenExternalLinks(true);
    browser_->setSearchPaths({QStringLiteral(":/help")});

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* contents = bar->addAction("&Contents");
    QAction* back = bar->addAction("&Back");
    QAction* forward = bar->addAction("&Forward");
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(contents, &QAction::triggered, this, [this] { ShowTopic(HelpTopics::Contents); });
    connect(back, &QAction::triggered, browser_, &QTextBrowser::backward);
    connect(forward, &QAction::triggered, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::sourceChanged, this,
            [this] { setWindowTitle("Corvane Help - " + browser_->documentTitle()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(browser_);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    resize(qMin(760, screen.width() * 3 / 4), qMin(820, screen.height() * 4 / 5));
    // Beside the dialog that usually opens it, at the right of the screen.
    move(screen.right() - width() - 40, screen.top() + (screen.height() - height()) / 2);
}

void THelpWindow::ShowTopic(int topic) {
    QUrl page = HelpTopicUrl(topic);
    if (page.isEmpty()) page = HelpTopicUrl(HelpTopics::Contents);
    browser_->setSource(page);
}

QUrl THelpWindow::CurrentPage() const {
    return browser_->source();
}
