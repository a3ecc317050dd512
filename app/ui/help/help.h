#pragma once
#include <QString>
#include <QUrl>
#include <QWidget>

class QTextBrowser;

// The help: bundled HTML pages shown in one help window, each topic by its number.

namespace HelpTopics {
inline constexpr int Contents = 0;
inline constexpr int MainWindow = 1;
inline constexpr int Schedules = 2;
inline constexpr int GettingStarted = 3;
inline constexpr int FieldReferences = 4;
inline constexpr int EventLog = 6;
inline constexpr int ProcessProperties = 15;
inline constexpr int TaskProperties = 21;
inline constexpr int Support = 40;
} // namespace HelpTopics

// Opens the help window on the contents page.
void ShowHelpContents();
// Opens the help window on a topic; an unknown number opens the contents page.
void ShowHelpTopic(int topic);
// The topic of a dialog by its title, compared exactly; 0 when the title has none.
int HelpTopicForTitle(const QString& dialogTitle);
// Opens the topic of that dialog title; a title without a topic opens nothing.
void ShowHelpTopicForTitle(const QString& dialogTitle);

// The page of a topic; an empty URL for a number without a page.
QUrl HelpTopicUrl(int topic);
// The HTML the help window shows for a topic: the page, and on a task type's page the part
// read from the type's declaration (outcomes, settings, field rules). Empty without a page.
QString HelpPageHtml(int topic);
// Where a bundled help file is read from ("tips.ini", "agenttips.ini", a page).
QString HelpFilePath(const QString& fileName);

// A window that stays usable while modal dialogs are open: a modal dialog blocks every
// window that is not its own, so while one is open this window becomes the dialog's child
// window, and it is on its own again when the dialog goes away.
class TModalCompanion : public QWidget {
    Q_OBJECT
public:
    // Makes the window usable beside that modal dialog (none: on its own again).
    void AttachToModal(QWidget* modal);
    // Shows the window in front, beside the modal dialog open now (if any).
    void ShowInFront();

protected:
    explicit TModalCompanion(QWidget* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // At most width x height and never larger than most of the screen, at its right edge.
    void FitToScreen(int width, int height);
};

// The one help window: pages with their links, back, forward and contents.
class THelpWindow final : public TModalCompanion {
    Q_OBJECT
public:
    // The window, created on first use.
    static THelpWindow* Instance();
    void ShowTopic(int topic);
    QUrl CurrentPage() const;

private:
    explicit THelpWindow(QWidget* parent = nullptr);
    QTextBrowser* browser_;
};
