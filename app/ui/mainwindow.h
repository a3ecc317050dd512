#pragma once
#include "ui/commands.h"

#include <QDialog>
#include <QDomElement>
#include <QMainWindow>
#include <QPointer>
#include <QTreeWidgetItem>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TController;
class TEventScheduler;
class TScheduleItem;
class TTrayIcon;
struct EventRun;

// A node of the explorer tree and the element it shows.
class TExplorerItem final : public QTreeWidgetItem {
public:
    explicit TExplorerItem(const QDomElement& e) : element(e) {}
    QDomElement element;
    int imageIndex = 0; // the icon's number in the main image list
};

// The explorer tree: tasks can be dragged to another place among the tasks beside them;
// the window moves the element and the node (OnMoveTask), the tree itself moves nothing.
class TExplorerTree final : public QTreeWidget {
    Q_OBJECT
public:
    explicit TExplorerTree(QWidget* parent = nullptr);
    // Moves item to position index among its siblings; false when nothing moved.
    std::function<bool(TExplorerItem* item, int index)> OnMoveTask;

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Where a drop at pos puts the dragged task among its siblings; -1 for nowhere.
    int DropIndex(const QPoint& pos, const TExplorerItem* dragged);
};

// "Corvane" shutdown question: scheduled processes only run while the program runs.
class TfrmShutdown final : public QDialog {
    Q_OBJECT
public:
    enum Choice { ShutDown, Minimize, Cancel };
    explicit TfrmShutdown(QWidget* parent = nullptr);
    // Closing the dialog any other way counts as Shut down.
    Choice Ask();

private:
    Choice choice_ = ShutDown;
};

// The main window: the explorer tree of the configuration, the Event Log, Active and
// Scheduled Processes lists, the commands, and the notification-area icon. The controller
// owns the document, the event log and the runs; this window shows them and edits the
// document on the user-interface thread.
class TfrmMain final : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(TController& controller, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Start-up after the controller has started: tree, Event Log list, scheduler texts.
    // No "nothing scheduled" warning is given here.
    void Initialize();

    // Log-off or shutdown of the session: Close ends the program without asking.
    void SetSystemShutdown() { systemShutdown_ = true; }
    // Whether the tip is offered at the first showing (tests turn it off).
    void SetStartupTipEnabled(bool on) { tipsShown_ = !on; }

    // The notification area.
    void ShowFromTray();
    void HideToTray();
    void ToggleShowHide();
    TTrayIcon* Tray() const { return tray_; }

    CommandDialogs& Dialogs() { return dialogs_; }
    // The shutdown question; tests answer it themselves.
    std::function<TfrmShutdown::Choice(QWidget*)> AskShutdown;

    QDomElement Clipboard() const { return clipboard_; }
    QTreeWidget* Tree() const { return tree_; }
    // The selected task to position index among the tasks beside it, in the tree and in
    // the document, which is saved; false when it cannot move there.
    bool MoveTask(TExplorerItem* item, int index);

signals:
    // The user chose to end the program.
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Layout
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    QWidget* CreateTaskPane();
    void CreateCentral();
    void CreateStatusBar();
    QAction* NewAction(const char* objectName, const QString& text, void (TfrmMain::*slot)());

    // Explorer tree
    void BuildTree();
    TExplorerItem* AddElementItem(QTreeWidgetItem* parent, const QDomElement& element,
                                  QStringList* unknownTypes);
    void ShowUnknownTypes(const QStringList& types);
    // The icon of a task's type; an unregistered type takes the icon of the sibling before it.
    // False when the type is not registered.
    bool SetTaskIcon(TExplorerItem* item);
    TExplorerItem* SelectedItem() const;
    QDomElement SelectedElement() const;
    void RenameCommitted(QTreeWidgetItem* item);

    // Lists and panes
    void FillEventLog();
    void InsertRun(const EventRun& run, int row);
    void AddActiveRow(int runId, const QString& processName);
    QTreeWidgetItem* ActiveRow(int runId) const;
    void UpdateRunCount();
    void UpdateClock();
    void UpdateActions();

    // Scheduler
    void StartSchedulerNow();
    void RestartSchedulerIfRunning();
    void HookScheduler();
    void FillScheduledList();
    void UpdateNextEventPane();

    // Commands (commands.cpp)
    void NewProcess();
    void NewTask();
    void DeleteSelected();
    void RenameSelected();
    void MoveUp();
    void MoveDown();
    void Properties();
    void ConfigureAgent();
    void RunProcess();
    void StopProcess();
    void CopySelected();
    void CutSelected();
    void Paste();
    void ExportProcess();
    void ImportProcess();
    void NewConfiguration();
    void LoadConfiguration();
    void SaveConfigurationAs();
    void StartScheduler();
    void StopScheduler();
    void ViewLogDetails();
    void ClearEventLog();
    void ManageDataSources();
    void ManageGlobalFields();
    void CheckForUpdates();
    void HelpContents();
    void GettingStarted();
    void TipOfTheDay();
    void About();
    void Support();
    void Exit();
    // Ctrl+Q: ends the program, asking first only when runs are going.
    void Quit();
    // F1 in the window: the help page of the part that has the focus.
    void ContextHelp();

    // Helpers of the commands
    bool SaveDocument();
    // After a task's dialog confirmed: icon, text, dropped sub-tasks, save.
    void TaskEdited(TExplorerItem* item);
    // Replaces the document by the file at path and rebuilds the tree; false (after an
    // error box) when it cannot be loaded, the document then unchanged.
    bool ReloadDocument(const QString& path);
    // New and Load: the file replaces the document and the scheduler starts on it.
    void OpenConfiguration(const QString& path);
    // The configuration in use from now on and at the next start.
    void RememberConfigPath(const QString& path);
    // Asks for a configuration file to write, with the overwrite question; empty when cancelled.
    QString AskConfigFileToWrite(const QString& title);
    void ShowStartupTip();

    TController& controller_;
    CommandDialogs dialogs_;
    QDomElement clipboard_;
    bool startingUp_ = true;
    bool systemShutdown_ = false;
    bool tipsShown_ = false;
    bool fillingTree_ = false;
    bool quitting_ = false;
    TEventScheduler* hookedScheduler_ = nullptr;
    // The controller's handler of scheduler events, which the window wraps.
    std::function<void(TEventScheduler&, TScheduleItem&)> startRuns_;

    TExplorerTree* tree_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTreeWidget* eventList_ = nullptr;
    QTreeWidget* activeList_ = nullptr;
    QTreeWidget* scheduledList_ = nullptr;
    QLabel* schedulerPane_ = nullptr;
    QLabel* nextEventPane_ = nullptr;
    QLabel* lastEventPane_ = nullptr;
    QLabel* clockPane_ = nullptr;
    QLabel* runCountPane_ = nullptr;
    QLabel* instancePane_ = nullptr; // shown when another instance runs the schedules
    QTimer* clock_ = nullptr;
    TTrayIcon* tray_ = nullptr;

    QAction* actNewConfiguration_;
    QAction* actLoadConfiguration_;
    QAction* actSaveAs_;
    QAction* actExportProcess_;
    QAction* actImportProcess_;
    QAction* actStartScheduler_;
    QAction* actStopScheduler_;
    QAction* actExit_;
    QAction* actNewProcess_;
    QAction* actNewTask_;
    QAction* actDelete_;
    QAction* actProperties_;
    QAction* actConfigureAgent_;
    QAction* actRunProcess_;
    QAction* actStopProcess_;
    QAction* actCut_;
    QAction* actCopy_;
    QAction* actPaste_;
    QAction* actRename_;
    QAction* actMoveUp_;
    QAction* actMoveDown_;
    QAction* actQuit_;
    QAction* actContextHelp_;
    QAction* actViewLogDetails_;
    QAction* actClearEventLog_;
    QAction* actManageDataSources_;
    QAction* actManageGlobalFields_;
    QAction* actHelpContents_;
    QAction* actGettingStarted_;
    QAction* actTipOfTheDay_;
    QAction* actCheckForUpdates_;
    QAction* actSupport_;
    QAction* actAbout_;
};

// The one form of dates and times in the window: the user's short date (four-digit year)
// and time.
QString StatusTimeText(const QDateTime& time);
// How long a run has been going: "m:ss", or "h:mm:ss" from an hour on.
QString ElapsedText(qint64 seconds);
