/*
 * Maps help topic numbers to HTML pages bundled under :/help and dialog titles to topics, and
 * shows the pages in one help window created on first use. THelpBrowser loads pages normally,
 * except a task type's page, which goes through HelpPageHtml so the type's declared availability,
 * outcomes and settings are added. TModalCompanion, the help window's base, reparents the window
 * to whichever modal dialog is active when it is shown. It also watches that dialog's Hide event
 * so it can leave before the dialog goes. ShowHelpTopic is the usual entry: it loads the topic,
 * falling back to the contents, and brings the window forward.
 */
#include "ui/help/help.h"

#include "core/agent.h"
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
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Pages by topic number. The numbers are fixed: dialogs and agent tips refer to them.
const QHash<int, QString>& TopicPages() {
    // The same table gives URLs to HelpTopicUrl and, searched by file name in TopicOfPage, the
    // topic of a page the browser loads.
    static const QHash<int, QString> pages = {
        {HelpTopics::Contents, "index.html"},
        {HelpTopics::MainWindow, "main-window.html"},
        {HelpTopics::Schedules, "schedules.html"},
        {HelpTopics::GettingStarted, "getting-started.html"},
        {HelpTopics::FieldReferences, "field-references.html"},
        {5, "access-ftp.html"},
        {HelpTopics::EventLog, "event-log.html"},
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
    // Titles are matched exactly; a title missing here gives 0 from HelpTopicForTitle, and
    // ShowHelpTopicForTitle then opens nothing.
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

// The task type whose help topic this is, if any.
const TAgentType* TypeOfTopic(int topic) {
    // Returns the first type whose HelpTopic matches; nullptr means the page is an ordinary one
    // with nothing generated.
    for (const TAgentType* type : AgentRegistry().Types())
        if (type->HelpTopic == topic) return type;
    return nullptr;
}

int TopicOfPage(const QUrl& url) {
    // Only the file name counts, so "qrc:/help/x.html" and a relative "x.html" both find the topic
    // of x.html; the result is -1 when no entry has that page.
    const QString file = url.fileName();
    for (auto it = TopicPages().begin(); it != TopicPages().end(); ++it)
        if (*it == file) return it.key();
    return -1;
}

// The part of a type's page taken from its declaration, so page and program agree.
QString TypeReferenceHtml(const TAgentType& type) {
    QString html;
    if (!type.Available)
        html += QStringLiteral("<p><b>This build lists the type but cannot run it:</b> a task of this type "
                               "fails with a line in the event log when its process runs.</p>");
    if (type.NeedsParentData)
        html += QStringLiteral("<p>A task of this type works on the records of the task above it, so it can "
                               "only be a sub-task of a task that hands on records.</p>");
    // Outcomes are '\r'-separated names and empty parts are dropped, so "A\r\rB" is listed as "A,
    // B".
    if (!type.Outcomes.isEmpty())
        html += QStringLiteral("<h2>Outcomes</h2><p>Sub-tasks can choose the records they run for with "
                               "their Filter: ") +
                type.Outcomes.split('\r', Qt::SkipEmptyParts).join(QStringLiteral(", ")).toHtmlEscaped() +
                QStringLiteral(".</p>");
    if (!type.Settings.empty()) {
        html += QStringLiteral(
            "<h2>Stored settings</h2><p>What the dialog stores in the task's element of the configuration "
            "document (an attribute, or a child element written &lt;name&gt;), with its default.</p>"
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">"
            "<tr><th align=\"left\">Setting</th><th align=\"left\">Meaning</th>"
            "<th align=\"left\">Default</th></tr>");
        // Adds one table row per declared setting, in declaration order; names, meanings and
        // defaults are escaped before they go into the HTML.
        for (const TSettingInfo& s : type.Settings) {
            QString meaning = s.Meaning.toHtmlEscaped();
            if (s.Required) meaning += QStringLiteral(" <i>(required)</i>");
            if (s.Secret) meaning += QStringLiteral(" <i>(stored encrypted)</i>");
            // An empty default shows as italic "empty" rather than as an empty code cell.
            const QString value = s.Default.isEmpty() ? QStringLiteral("<i>empty</i>")
                                                      : QStringLiteral("<code>") + s.Default.toHtmlEscaped() +
                                                            QStringLiteral("</code>");
            html += QStringLiteral("<tr><td><code>%1</code></td><td>%2</td><td>%3</td></tr>")
                        .arg(s.Name.toHtmlEscaped(), meaning, value);
        }
        html += QStringLiteral("</table>");
    }
    html += QStringLiteral(
        "<h2>Field references</h2><p>Settings marked \"fields allowed\" may hold field references: a "
        "name between braces, replaced when the task runs. <code>{YYYY}-{MM}-{DD}</code> gives the date "
        "of the run, <code>{Name}</code> a global field, and in a sub-task <code>{FullPath}</code> (or any "
        "field of the task above) the value of the record being handled. The Insert Field button puts "
        "one in the text box that last had the focus. See <a href=\"field-references.html\">Field "
        "references</a>.</p>");
    return html;
}

} // namespace

QString HelpPageHtml(int topic) {
    const QUrl url = HelpTopicUrl(topic);
    if (url.isEmpty()) return {};
    // The URL "qrc:/help/x.html" has the path "/help/x.html", so the file read is the resource
    // ":/help/x.html"; an unknown topic or an unreadable file gives an empty string.
    QFile file(QLatin1Char(':') + url.path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString html = QString::fromUtf8(file.readAll());
    if (const TAgentType* type = TypeOfTopic(topic)) {
        // Before the closing rule and link back to the contents, else at the end.
        qsizetype at = html.lastIndexOf(QLatin1String("<hr>"));
        if (at < 0) at = html.lastIndexOf(QLatin1String("</body>"));
        if (at < 0) at = html.size();
        // Only task-type topics get the generated part; the page file is opened read-only and left
        // unchanged.
        html.insert(at, TypeReferenceHtml(*type));
    }
    return html;
}

QString HelpFilePath(const QString& fileName) {
    // Every help file name resolves inside the resources; the VBScript window and AgentTip rely on
    // the ':' prefix this gives.
    return QStringLiteral(":/help/") + fileName;
}

QUrl HelpTopicUrl(int topic) {
    const auto it = TopicPages().find(topic);
    if (it == TopicPages().end()) return {};
    // An unknown topic gives an empty URL, which ShowTopic and HelpPageHtml take to mean there is
    // no page.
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
    // The page is loaded before ShowInFront, so the window appears with the topic already in
    // place.
    window->ShowTopic(topic);
    window->ShowInFront();
}

void ShowHelpTopicForTitle(const QString& dialogTitle) {
    const int topic = HelpTopicForTitle(dialogTitle);
    if (topic != 0) ShowHelpTopic(topic);
}

namespace {

// Pages of task types get their generated part on the way to the screen.
class THelpBrowser final : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override {
        if (type == QTextDocument::HtmlResource) {
            const int topic = TopicOfPage(name);
            // Only the HTML of a task type's page is rebuilt; images, style sheets and other pages
            // come from the default loader through the search path.
            if (topic >= 0 && TypeOfTopic(topic)) return HelpPageHtml(topic);
        }
        return QTextBrowser::loadResource(type, name);
    }
};

} // namespace

THelpWindow* THelpWindow::Instance() {
    // QPointer clears itself when the window is deleted, so a window destroyed together with a
    // closing dialog is created again on the next call.
    static QPointer<THelpWindow> window;
    if (!window) {
        window = new THelpWindow;
        // Deleted at quit, since the window may have no parent to free it.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &QObject::deleteLater);
    }
    return window;
}

TModalCompanion::TModalCompanion(QWidget* parent) : QWidget(parent, Qt::Window) {}

void TModalCompanion::AttachToModal(QWidget* modal) {
    // The modal dialog's top-level window becomes the owner; null detaches the companion into a
    // parentless top-level window.
    QWidget* owner = modal ? modal->window() : nullptr;
    // Nothing is done when the companion is already attached there, and it never becomes its own
    // parent.
    if (owner == parentWidget() || owner == this) return;
    const QRect where = geometry();
    const bool wasVisible = isVisible();
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    setParent(owner, Qt::Window);
    // Geometry is saved before the reparent and restored after it, so the window stays where the
    // user left it.
    setGeometry(where);
    // The filter on the owner lets eventFilter see the owner hide; the old owner's filter was
    // removed above, so that owner reports nothing further.
    if (owner) owner->installEventFilter(this);
    if (wasVisible) show(); // setParent hides a window
}

void TModalCompanion::ShowInFront() {
    // Attaching to the active modal dialog first makes the window that dialog's child, so the
    // dialog's modality does not block it; with no modal dialog it becomes a plain top-level
    // window.
    AttachToModal(QApplication::activeModalWidget());
    // A minimized window is restored by clearing only the minimized flag, which keeps any
    // maximized state.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool TModalCompanion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Hide) {
        // The dialog closes, and may be freed with its children right after: leave it now,
        // then join the modal dialog under it, if there is one (Insert Field over a task's
        // dialog).
        AttachToModal(nullptr);
        // The zero-delay timer runs after the hide has been handled, when activeModalWidget names
        // the dialog that is now on top.
        QTimer::singleShot(0, this, [this] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
                AttachToModal(modal);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TModalCompanion::FitToScreen(int width, int height) {
    // Screens of 768 or 900 pixels hold the window with its frame and the panel.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // For example, an available area of 1366 by 728 gives min(760, 1024) by min(820, 582), so the
    // help window is 760 by 582.
    resize(qMin(width, screen.width() * 3 / 4), qMin(height, screen.height() * 4 / 5));
    // The right edge is 40 pixels in from the screen's right edge, and the window is centred
    // vertically in the available area.
    move(screen.right() - frameGeometry().width() - 40,
         screen.top() + (screen.height() - frameGeometry().height()) / 2);
}

THelpWindow::THelpWindow(QWidget* parent) : TModalCompanion(parent) {
    setObjectName("helpWindow");
    setWindowTitle("Corvane Help");
    setWindowIcon(CommandImage(CommandIcon::Help));

    browser_ = new THelpBrowser(this);
    browser_->setObjectName("helpBrowser");
    browser_->setOpenExternalLinks(true);
    // Relative links and images in the pages, such as "field-references.html", resolve inside the
    // help resources.
    browser_->setSearchPaths({QStringLiteral(":/help")});

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* contents = bar->addAction("&Contents");
    QAction* back = bar->addAction("&Back");
    QAction* forward = bar->addAction("&Forward");
    // Both stay disabled until the browser reports history in that direction.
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

    // Beside the dialog that usually opens it.
    FitToScreen(760, 820);
}

void THelpWindow::ShowTopic(int topic) {
    QUrl page = HelpTopicUrl(topic);
    // An unknown topic shows the contents page instead of leaving the browser empty.
    if (page.isEmpty()) page = HelpTopicUrl(HelpTopics::Contents);
    browser_->setSource(page);
}

QUrl THelpWindow::CurrentPage() const {
    return browser_->source();
}
