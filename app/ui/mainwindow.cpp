/*
 * Builds and drives the program's main window: a task pane of command buttons, an explorer tree of
 * processes and their tasks taken from the controller's document, tabs listing event-log runs,
 * active runs and scheduled processes, and status panes below. The constructor creates the actions
 * first, then the menus, tool bar, central widgets and status bar that reuse them, and connects
 * the controller's signals; Initialize must follow to fill the tree and lists and hook the
 * scheduler. Most changes end in UpdateActions, which enables each command from the tree and list
 * selections. fillingTree_ keeps tree edits made by the code itself from being taken as user
 * renames.
 */
#include "ui/mainwindow.h"

#include "core/agent.h"
#include "core/database.h"
#include "core/eventlog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/scheduler.h"
#include "core/scheduler_dates.h"
#include "core/version.h"
#include "engine/controller.h"
#include "ui/icons.h"
#include "ui/tray.h"
#include "ui/updates.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// RunIdRole and ProcessIdRole share the same role number; they are stored on rows of different
// lists, the Active list and the Event Log list, so they never meet on one item.
constexpr int RunIdRole = Qt::UserRole;
constexpr int ProcessIdRole = Qt::UserRole;
constexpr int StartedRole = Qt::UserRole + 1;

// Columns of the Active list.
enum ActiveColumn { ActiveProcess, ActiveTask, ActiveStarted, ActiveElapsed };

QTreeWidget* NewList(const char* objectName, const QStringList& columns, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(objectName);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHeaderLabels(columns);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    return list;
}

QLabel* NewPane(const char* objectName, QWidget* parent) {
    auto* pane = new QLabel(parent);
    pane->setObjectName(objectName);
    pane->setFrameShape(QFrame::StyledPanel);
    pane->setFrameShadow(QFrame::Sunken);
    pane->setMinimumWidth(150);
    return pane;
}

// A row of the Event Log list; it remembers the run's key.
QTreeWidgetItem* RunRow(const EventRun& run) {
    auto* row = new QTreeWidgetItem;
    row->setText(0, run.processName);
    row->setText(1, StatusTimeText(run.started));
    row->setText(2, DurationText(run));
    row->setText(3, ErrorsText(run));
    // A run whose error flag is absent is shown with the no-errors image.
    const bool errors = run.errors.value_or(false);
    row->setIcon(3, MainImage(errors ? MainImages::RunWithErrors : MainImages::RunWithoutErrors));
    row->setData(0, ProcessIdRole, run.processId);
    return row;
}

} // namespace

QString StatusTimeText(const QDateTime& time) {
    return DocDateTimeText(time);
}

// Hours appear only when non-zero: 65 seconds give "1:05" and 3725 give "1:02:05"; a negative
// count is clamped to 0 and gives "0:00".
QString ElapsedText(qint64 seconds) {
    seconds = qMax<qint64>(0, seconds);
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    // Minutes are padded to two digits only when an hour part precedes them.
    const QString ms = QStringLiteral("%1:%2").arg(m, h ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return h ? QString::number(h) + QLatin1Char(':') + ms : ms;
}

// ---- Explorer tree

TExplorerTree::TExplorerTree(QWidget* parent) : QTreeWidget(parent) {
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
}

// Returns the index the dragged task would take among its siblings once it is taken out, or -1
// when the drop is not allowed or would leave it where it is.
int TExplorerTree::DropIndex(const QPoint& pos, const TExplorerItem* dragged) {
    // An item without a parent is the root, which never moves.
    if (!dragged || !dragged->parent()) return -1;
    QTreeWidgetItem* target = itemAt(pos);
    // Only among the tasks beside it: another parent would change what the task runs under.
    if (!target || target == dragged || target->parent() != dragged->parent()) return -1;
    // indexOfChild takes a non-const pointer; the item itself is not changed here.
    const int from = dragged->parent()->indexOfChild(const_cast<TExplorerItem*>(dragged));
    int to = dragged->parent()->indexOfChild(target);
    const QRect rect = visualItemRect(target);
    // The lower half of the target row puts the task after the target, the upper half before it.
    const bool below = pos.y() >= rect.center().y();
    // The place in the list without the dragged task.
    if (to > from) --to;
    if (below) ++to;
    // With siblings A B C D and B dragged (from 1): the lower half of D gives 3 - 1 + 1 = 3, so A
    // C D B; the upper half of D gives 2, so A C B D; the upper half of C gives 1, the same place,
    // so -1.
    return to == from ? -1 : to;
}

void TExplorerTree::dragMoveEvent(QDragMoveEvent* event) {
    QTreeWidget::dragMoveEvent(event); // the indicator and scrolling
    // The dragged item is taken as the tree's current item.
    auto* dragged = static_cast<TExplorerItem*>(currentItem());
    // Drags from other widgets, and drops that would not move the task, are refused so the
    // indicator shows no valid spot.
    if (event->source() == this && DropIndex(event->position().toPoint(), dragged) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TExplorerTree::dropEvent(QDropEvent* event) {
    auto* dragged = static_cast<TExplorerItem*>(currentItem());
    // Drops from another source get -1 and change nothing.
    const int index = event->source() == this ? DropIndex(event->position().toPoint(), dragged) : -1;
    // Copy, never Move: a move would let the view remove the dragged node itself.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The base dropEvent is not called, so the view never moves items itself; its auto-scroll,
    // drag state and drawn indicator are cleared here instead.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    // The reordering is left to OnMoveTask, which may be unset; then the drop only ends the drag.
    if (index >= 0 && OnMoveTask) OnMoveTask(dragged, index);
}

// ---- Shutdown question

TfrmShutdown::TfrmShutdown(QWidget* parent) : QDialog(parent) {
    setObjectName("shutdownDialog");
    setWindowTitle("Corvane");
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel("Corvane cannot run scheduled processes if you shut it down. It is recommended "
                            "that you minimize Corvane to continue normally.",
                            this);
    text->setWordWrap(true);
    text->setMinimumWidth(360);

    // The buttons in this order on every desktop, so the recommended one is not mistaken.
    auto* buttons = new QHBoxLayout;
    auto* shutDown = new QPushButton("&Shut down...", this);
    auto* minimize = new QPushButton("&Minimize...", this);
    auto* cancel = new QPushButton("&Cancel", this);
    buttons->addStretch(1);
    buttons->addWidget(shutDown);
    buttons->addWidget(minimize);
    buttons->addWidget(cancel);
    shutDown->setObjectName("shutDownButton");
    minimize->setObjectName("minimizeButton");
    cancel->setObjectName("cancelButton");
    // Minimize is the default button, so Enter picks it.
    minimize->setDefault(true);
    connect(shutDown, &QPushButton::clicked, this, [this] {
        // Every button accepts the dialog and leaves its own choice in choice_ for Ask to return.
        choice_ = ShutDown;
        done(QDialog::Accepted);
    });
    connect(minimize, &QPushButton::clicked, this, [this] {
        choice_ = Minimize;
        done(QDialog::Accepted);
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        choice_ = Cancel;
        done(QDialog::Accepted);
    });

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The dialog keeps the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TfrmShutdown::Choice TfrmShutdown::Ask() {
    choice_ = ShutDown;
    // Any result other than Accepted, such as closing the box from its title bar, returns
    // ShutDown, the value preset above.
    if (exec() != QDialog::Accepted) return ShutDown;
    return choice_;
}

// ---- Main window

TfrmMain::TfrmMain(TController& controller, QWidget* parent)
    : QMainWindow(parent), controller_(controller), dialogs_(DefaultCommandDialogs()) {
    // The window title carries the build's major and minor version numbers.
    setObjectName("mainWindow");
    setWindowTitle(QString("Corvane %1.%2").arg(CORVANE_VERSION_MAJOR).arg(CORVANE_VERSION_MINOR));
    setWindowIcon(ProgramIcon());
    // AskShutdown is a replaceable function member; closeEvent calls it rather than the dialog
    // directly, and this is the default that opens the question box.
    AskShutdown = [](QWidget* parent) { return TfrmShutdown(parent).Ask(); };

    // The actions must exist before the menus, tool bar, task pane and tree, which all add them,
    // and before the tray icon below, which is given three of them.
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateCentral();
    CreateStatusBar();

    tray_ = new TTrayIcon(actStartScheduler_, actStopScheduler_, actExit_, this);
    connect(tray_, &TTrayIcon::showRequested, this, &TfrmMain::ShowFromTray);
    connect(tray_, &TTrayIcon::toggleRequested, this, &TfrmMain::ToggleShowHide);

    // The controller's signals come from worker threads; they are queued to this thread.
    connect(&controller_, &TController::runStarted, this,
            [this](int runId, const QString& name) { AddActiveRow(runId, name); });
    // The task name is set only while the run's row still exists in the Active list.
    connect(&controller_, &TController::taskStarted, this, [this](int runId, const QString& task) {
        if (QTreeWidgetItem* row = ActiveRow(runId)) row->setText(ActiveTask, task);
    });
    // Event-log and fleet notices, such as a log that cannot be written, in the status bar.
    connect(&controller_, &TController::notice, this,
            [this](const QString& text) { statusBar()->showMessage(text, 60000); }, Qt::QueuedConnection);
    connect(&controller_, &TController::runFinished, this, [this](int runId, qint64 logId, bool) {
        // Deleting the row removes it from the Active list; a run without a row gives a null
        // pointer, which delete ignores.
        delete ActiveRow(runId);
        // A log id of 0 means there is no log entry to read, so the Event Log list is left as it
        // is.
        if (logId != 0 && controller_.EventLog()) {
            try {
                if (const auto run = controller_.EventLog()->ReadRun(logId)) {
                    // The run just ended is the one the user wants to look at.
                    InsertRun(*run, 0);
                    eventList_->setCurrentItem(eventList_->topLevelItem(0));
                    eventList_->scrollToTop();
                }
            } catch (const DbError& e) {
                ShowError(e.Message());
            }
        }
        // Stop Process and the other commands are re-evaluated now that the Active list has lost a
        // row.
        UpdateActions();
    });
    connect(&controller_, &TController::runCountChanged, this, [this] { UpdateRunCount(); });
    connect(&controller_, &TController::schedulerStateChanged, this, [this] { UpdateActions(); });
    // The daily check starts without asking first.
    connect(&controller_, &TController::updateCheckDue, this, [this] { RunUpdateCheck(this); });

    clock_ = new QTimer(this);
    connect(clock_, &QTimer::timeout, this, &TfrmMain::UpdateClock);
    // The clock pane and the elapsed times of active runs refresh once a second; the direct call
    // fills them before the first tick.
    clock_->start(1000);
    UpdateClock();
    UpdateRunCount();
    resize(1100, 760);
}

TfrmMain::~TfrmMain() {
    // The OnActivated handler set in HookScheduler captures this window, so it is removed before
    // the window goes, but only while the controller still holds the scheduler that was hooked.
    if (hookedScheduler_ && hookedScheduler_ == controller_.Scheduler())
        hookedScheduler_->OnActivated = nullptr;
}

// Makes an action owned by the window with an object name and connects its trigger to a member
// function with no arguments.
QAction* TfrmMain::NewAction(const char* objectName, const QString& text, void (TfrmMain::*slot)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(objectName);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void TfrmMain::CreateActions() {
    actNewConfiguration_ = NewAction("actNewConfiguration", "&New...", &TfrmMain::NewConfiguration);
    actLoadConfiguration_ = NewAction("actLoadConfiguration", "&Load...", &TfrmMain::LoadConfiguration);
    actSaveAs_ = NewAction("actSaveAs", "&Save As...", &TfrmMain::SaveConfigurationAs);
    actExportProcess_ = NewAction("actExportProcess", "&Export Process...", &TfrmMain::ExportProcess);
    actImportProcess_ = NewAction("actImportProcess", "&Import Process...", &TfrmMain::ImportProcess);
    actStartScheduler_ = NewAction("actStartScheduler", "&Start Scheduler", &TfrmMain::StartScheduler);
    actStopScheduler_ = NewAction("actStopScheduler", "S&top Scheduler", &TfrmMain::StopScheduler);
    actExit_ = NewAction("actExit", "E&xit", &TfrmMain::Exit);
    actNewProcess_ = NewAction("actNewProcess", "&New Process", &TfrmMain::NewProcess);
    actNewTask_ = NewAction("actNewTask", "N&ew Task", &TfrmMain::NewTask);
    actDelete_ = NewAction("actDelete", "&Delete", &TfrmMain::DeleteSelected);
    actProperties_ = NewAction("actProperties", "&Properties", &TfrmMain::Properties);
    actConfigureAgent_ = NewAction("actConfigureAgent", "Configure &Agent...", &TfrmMain::ConfigureAgent);
    actRunProcess_ = NewAction("actRunProcess", "&Run Process", &TfrmMain::RunProcess);
    actStopProcess_ = NewAction("actStopProcess", "&Stop Process", &TfrmMain::StopProcess);
    actCut_ = NewAction("actCut", "Cu&t", &TfrmMain::CutSelected);
    actCopy_ = NewAction("actCopy", "&Copy", &TfrmMain::CopySelected);
    actPaste_ = NewAction("actPaste", "&Paste", &TfrmMain::Paste);
    actRename_ = NewAction("actRename", "Rena&me", &TfrmMain::RenameSelected);
    actMoveUp_ = NewAction("actMoveUp", "Move &Up", &TfrmMain::MoveUp);
    actMoveDown_ = NewAction("actMoveDown", "Move Do&wn", &TfrmMain::MoveDown);
    actQuit_ = NewAction("actQuit", "&Quit", &TfrmMain::Quit);
    actContextHelp_ = NewAction("actContextHelp", "Help", &TfrmMain::ContextHelp);
    actViewLogDetails_ = NewAction("actViewLogDetails", "&View Log Details", &TfrmMain::ViewLogDetails);
    actClearEventLog_ = NewAction("actClearEventLog", "&Clear Event Log", &TfrmMain::ClearEventLog);
    actManageDataSources_ =
        NewAction("actManageDataSources", "&Manage Data Sources", &TfrmMain::ManageDataSources);
    actManageGlobalFields_ =
        NewAction("actManageGlobalFields", "M&anage Global Fields", &TfrmMain::ManageGlobalFields);
    actHelpContents_ = NewAction("actHelpContents", "&Help Contents", &TfrmMain::HelpContents);
    actGettingStarted_ = NewAction("actGettingStarted", "&Getting Started", &TfrmMain::GettingStarted);
    actTipOfTheDay_ = NewAction("actTipOfTheDay", "&Tip of the Day", &TfrmMain::TipOfTheDay);
    actCheckForUpdates_ =
        NewAction("actCheckForUpdates", "&Check for Updates...", &TfrmMain::CheckForUpdates);
    actSupport_ = NewAction("actSupport", "Need help? Talk to us now...", &TfrmMain::Support);
    actAbout_ = NewAction("actAbout", "&About...", &TfrmMain::About);

    actNewProcess_->setIcon(CommandImage(CommandIcon::NewProcess));
    actNewTask_->setIcon(CommandImage(CommandIcon::NewTask));
    actProperties_->setIcon(CommandImage(CommandIcon::Properties));
    actDelete_->setIcon(CommandImage(CommandIcon::Delete));
    actRunProcess_->setIcon(CommandImage(CommandIcon::RunProcess));
    actStopProcess_->setIcon(CommandImage(CommandIcon::StopProcess));
    actHelpContents_->setIcon(CommandImage(CommandIcon::Help));
    actStartScheduler_->setIcon(CommandImage(CommandIcon::StartScheduler));
    actStopScheduler_->setIcon(CommandImage(CommandIcon::StopScheduler));
    actViewLogDetails_->setIcon(CommandImage(CommandIcon::ViewLogDetails));
    actClearEventLog_->setIcon(CommandImage(CommandIcon::ClearEventLog));
    actManageDataSources_->setIcon(CommandImage(CommandIcon::DataSources));
    actManageGlobalFields_->setIcon(CommandImage(CommandIcon::GlobalFields));
    actCut_->setIcon(CommandImage(CommandIcon::Cut));
    actCopy_->setIcon(CommandImage(CommandIcon::Copy));
    actPaste_->setIcon(CommandImage(CommandIcon::Paste));
    actExportProcess_->setIcon(CommandImage(CommandIcon::Export));
    actImportProcess_->setIcon(CommandImage(CommandIcon::Import));
    actSupport_->setIcon(CommandImage(CommandIcon::Help));

    // Ctrl+N adds a task and Ctrl+Shift+N a process.
    actNewTask_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    actNewProcess_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    actQuit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    actContextHelp_->setShortcut(QKeySequence(Qt::Key_F1));
    actMoveUp_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    actMoveDown_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    // Not in a menu: the window carries them so their keys work anywhere in it.
    addAction(actQuit_);
    addAction(actContextHelp_);
    actRunProcess_->setShortcut(QKeySequence(Qt::Key_F9));
    actRename_->setShortcut(QKeySequence(Qt::Key_F2));
    // Delete and the clipboard keys act on the tree only, so that Del or Ctrl+C in a list
    // never removes or copies a process by surprise. The tree adds these actions below.
    actDelete_->setShortcut(QKeySequence(Qt::Key_Delete));
    actCut_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    actCopy_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    actPaste_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    // These shortcuts fire only while the tree or a child of it has focus, because the tree is the
    // widget that holds them.
    for (QAction* a : {actDelete_, actCut_, actCopy_, actPaste_, actRename_, actMoveUp_, actMoveDown_})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

void TfrmMain::CreateMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    QMenu* configurations = file->addMenu("&Configurations");
    configurations->addAction(actNewConfiguration_);
    configurations->addAction(actLoadConfiguration_);
    configurations->addAction(actSaveAs_);
    file->addSeparator();
    file->addAction(actExportProcess_);
    file->addAction(actImportProcess_);
    file->addSeparator();
    file->addAction(actStartScheduler_);
    file->addAction(actStopScheduler_);
    file->addSeparator();
    file->addAction(actExit_);

    QMenu* process = menuBar()->addMenu("&Process");
    process->addAction(actNewProcess_);
    process->addAction(actNewTask_);
    process->addAction(actDelete_);
    process->addAction(actProperties_);
    process->addAction(actConfigureAgent_);
    process->addSeparator();
    process->addAction(actMoveUp_);
    process->addAction(actMoveDown_);
    process->addSeparator();
    process->addAction(actRunProcess_);
    process->addAction(actStopProcess_);

    QMenu* log = menuBar()->addMenu("&Event Log");
    log->addAction(actViewLogDetails_);
    log->addAction(actClearEventLog_);

    QMenu* tools = menuBar()->addMenu("&Tools");
    tools->addAction(actManageDataSources_);
    tools->addAction(actManageGlobalFields_);

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(actHelpContents_);
    help->addAction(actGettingStarted_);
    help->addAction(actTipOfTheDay_);
    help->addSeparator();
    help->addAction(actCheckForUpdates_);
    help->addAction(actSupport_);
    help->addSeparator();
    help->addAction(actAbout_);
}

void TfrmMain::CreateToolBar() {
    QToolBar* bar = addToolBar("Tool Bar");
    bar->setObjectName("toolBar");
    bar->setMovable(false);
    bar->setIconSize(QSize(24, 24));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The tool bar shows the process commands, then the run commands, then help, with separators
    // between the groups.
    for (QAction* a : {actNewProcess_, actNewTask_, actProperties_, actDelete_})
        bar->addAction(a);
    bar->addSeparator();
    for (QAction* a : {actRunProcess_, actStopProcess_})
        bar->addAction(a);
    bar->addSeparator();
    bar->addAction(actHelpContents_);
}

QWidget* TfrmMain::CreateTaskPane() {
    auto* pane = new QWidget;
    pane->setObjectName("taskPane");
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(2);
    // Each group is a highlighted heading followed by one flat button per action; the buttons
    // follow their actions' text, icon and enabled state.
    const auto group = [&](const QString& title, std::initializer_list<QAction*> actions) {
        auto* heading = new QLabel(title, pane);
        heading->setStyleSheet("QLabel { font-weight: bold; color: palette(highlighted-text); "
                               "background: palette(highlight); padding: 3px 6px; border-radius: 3px; }");
        // No spacing before the first group, 8 units before each later one.
        layout->addSpacing(layout->count() ? 8 : 0);
        layout->addWidget(heading);
        for (QAction* action : actions) {
            auto* button = new QToolButton(pane);
            button->setDefaultAction(action);
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setIconSize(QSize(20, 20));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            layout->addWidget(button);
        }
    };
    group("Processes", {actNewProcess_, actNewTask_, actProperties_, actRunProcess_, actStopProcess_});
    group("Scheduler", {actStartScheduler_, actStopScheduler_});
    group("Event Log", {actViewLogDetails_, actClearEventLog_});
    group("Tools", {actManageDataSources_, actManageGlobalFields_});
    group("Help", {actHelpContents_, actSupport_});
    layout->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area is kept at least as wide as the pane wants, plus 8, since horizontal
    // scrolling is turned off.
    scroll->setMinimumWidth(pane->sizeHint().width() + 8);
    return scroll;
}

void TfrmMain::CreateCentral() {
    tree_ = new TExplorerTree;
    tree_->setObjectName("explorerTree");
    // Drops in the tree are handed to MoveTask with the item and its new index among its siblings.
    tree_->OnMoveTask = [this](TExplorerItem* item, int index) { return MoveTask(item, index); };
    tree_->setHeaderHidden(true);
    tree_->setExpandsOnDoubleClick(false); // a double click opens Properties
    tree_->setColumnCount(1);
    // Names are edited in place only through the edit key or the Rename action, not by clicking.
    tree_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setIconSize(QSize(20, 20));
    for (QAction* a : {actDelete_, actCut_, actCopy_, actPaste_, actRename_, actMoveUp_, actMoveDown_})
        tree_->addAction(a);
    // Enter opens Properties; while a name is edited in place the editor takes the key.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // A widget shortcut fires only while the tree itself has focus; during an in-place edit
        // the editor has focus and takes Enter.
        auto* enter = new QShortcut(QKeySequence(key), tree_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, [this] {
            // The root has no parent and no Properties.
            if (SelectedItem() && SelectedItem()->parent()) Properties();
        });
    }

    auto* treeMenu = new QMenu(this);
    treeMenu->setObjectName("treeMenu");
    treeMenu->addAction(actNewProcess_);
    treeMenu->addAction(actNewTask_);
    treeMenu->addSeparator();
    treeMenu->addAction(actCut_);
    treeMenu->addAction(actCopy_);
    treeMenu->addAction(actPaste_);
    treeMenu->addSeparator();
    treeMenu->addAction(actRename_);
    treeMenu->addAction(actDelete_);
    treeMenu->addSeparator();
    treeMenu->addAction(actMoveUp_);
    treeMenu->addAction(actMoveDown_);
    treeMenu->addSeparator();
    treeMenu->addAction(actProperties_);
    treeMenu->addAction(actConfigureAgent_);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this, treeMenu](const QPoint& pos) {
        QTreeWidgetItem* item = tree_->itemAt(pos);
        // A right click on empty space opens no menu.
        if (!item) return;
        // The clicked item becomes current before UpdateActions, so the menu's enabled entries
        // match the item clicked.
        tree_->setCurrentItem(item);
        UpdateActions();
        treeMenu->popup(tree_->viewport()->mapToGlobal(pos));
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item && item->parent()) Properties();
    });
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // itemChanged also fires for text and icons set by the code; while fillingTree_ is set
        // those are not treated as renames.
        if (!fillingTree_) RenameCommitted(item);
    });

    tabs_ = new QTabWidget;
    tabs_->setObjectName("listTabs");
    eventList_ = NewList("eventList", {"Process Name", "Started", "Duration", "Errors", ""}, tabs_);
    eventList_->header()->setStretchLastSection(true);
    eventList_->setColumnWidth(0, 260);
    eventList_->setColumnWidth(1, 170);
    eventList_->setColumnWidth(2, 90);
    eventList_->setColumnWidth(3, 70);
    activeList_ = NewList("activeList", {"Process", "Current Task", "Started", "Elapsed"}, tabs_);
    activeList_->setColumnWidth(ActiveProcess, 260);
    activeList_->setColumnWidth(ActiveTask, 260);
    activeList_->setColumnWidth(ActiveStarted, 170);
    scheduledList_ = NewList("scheduledList", {"Process", "Will Start At"}, tabs_);
    scheduledList_->setColumnWidth(0, 260);
    tabs_->addTab(eventList_, "Event Log");
    tabs_->addTab(activeList_, "Active");
    tabs_->addTab(scheduledList_, "Scheduled Processes");

    auto* eventMenu = new QMenu(this);
    eventMenu->addAction(actViewLogDetails_);
    eventMenu->addAction(actClearEventLog_);
    connect(eventList_, &QWidget::customContextMenuRequested, this, [this, eventMenu](const QPoint& pos) {
        // Unlike the tree, this menu opens on empty space too, with View Log Details disabled when
        // no row is selected.
        if (QTreeWidgetItem* item = eventList_->itemAt(pos)) eventList_->setCurrentItem(item);
        UpdateActions();
        eventMenu->popup(eventList_->viewport()->mapToGlobal(pos));
    });
    connect(eventList_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(eventList_, &QTreeWidget::itemDoubleClicked, this, [this] { ViewLogDetails(); });

    auto* activeMenu = new QMenu(this);
    activeMenu->addAction(actStopProcess_);
    connect(activeList_, &QWidget::customContextMenuRequested, this, [this, activeMenu](const QPoint& pos) {
        QTreeWidgetItem* item = activeList_->itemAt(pos);
        if (!item) return;
        activeList_->setCurrentItem(item);
        UpdateActions();
        activeMenu->popup(activeList_->viewport()->mapToGlobal(pos));
    });
    connect(activeList_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });

    auto* right = new QSplitter(Qt::Vertical);
    right->addWidget(tree_);
    right->addWidget(tabs_);
    // The tree gets three parts of the height to the lists' two.
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    right->setChildrenCollapsible(false);

    auto* main = new QSplitter(Qt::Horizontal);
    main->setObjectName("mainSplitter");
    main->addWidget(CreateTaskPane());
    main->addWidget(right);
    // The task pane keeps its width as the window grows; the tree and lists take the extra space.
    main->setStretchFactor(0, 0);
    main->setStretchFactor(1, 1);
    main->setChildrenCollapsible(false);
    setCentralWidget(main);
}

void TfrmMain::CreateStatusBar() {
    schedulerPane_ = NewPane("schedulerPane", this);
    nextEventPane_ = NewPane("nextEventPane", this);
    nextEventPane_->setMinimumWidth(260);
    lastEventPane_ = NewPane("lastEventPane", this);
    lastEventPane_->setMinimumWidth(240);
    clockPane_ = NewPane("clockPane", this);
    runCountPane_ = NewPane("runCountPane", this);
    runCountPane_->setMinimumWidth(90);
    statusBar()->addWidget(schedulerPane_);
    statusBar()->addWidget(nextEventPane_);
    // The last-event pane takes the spare width of the status bar.
    statusBar()->addWidget(lastEventPane_, 1);
    statusBar()->addPermanentWidget(clockPane_);
    statusBar()->addPermanentWidget(runCountPane_);
    schedulerPane_->setText("Scheduler: Stopped");
    instancePane_ = NewPane("instancePane", this);
    statusBar()->addWidget(instancePane_);
    // The instance pane stays hidden unless Initialize finds the schedules held by another
    // instance.
    instancePane_->hide();
}

void TfrmMain::Initialize() {
    // startingUp_ is read by StartSchedulerNow to hold back the no-processes warning while the
    // window is being filled.
    startingUp_ = true;
    BuildTree();
    FillEventLog();
    for (const TController::ActiveRun& run : controller_.ActiveRuns()) {
        AddActiveRow(run.id, run.process);
        // Runs already under way before the window existed are listed with their current task.
        if (QTreeWidgetItem* row = ActiveRow(run.id)) row->setText(ActiveTask, run.currentTask);
    }
    // When another instance holds the schedules, the pane names it and its tooltip carries the
    // controller's notice.
    if (controller_.OtherInstance().held) {
        instancePane_->setText(TInstanceLock::Describe(controller_.OtherInstance()) + " runs the schedules");
        instancePane_->setToolTip(controller_.OtherInstanceNotice());
        instancePane_->show();
    }
    // The controller has built and started the scheduler already; show what it holds.
    HookScheduler();
    if (controller_.SchedulerActive()) {
        schedulerPane_->setText("Scheduler: Running");
        UpdateNextEventPane();
    } else {
        schedulerPane_->setText("Scheduler: Stopped");
        nextEventPane_->setText("Next event: (0 scheduled)");
    }
    FillScheduledList();
    UpdateRunCount();
    UpdateActions();
    // Cleared only at the end, after every step that may start or show the scheduler.
    startingUp_ = false;
}

// ---- Explorer tree

void TfrmMain::BuildTree() {
    QStringList unknownTypes;
    // Set for the whole build so the setText and setIcon calls below raise no rename handling.
    fillingTree_ = true;
    tree_->clear();
    const QDomElement root = controller_.Document().Root();
    auto* rootItem = new TExplorerItem(root);
    rootItem->setText(0, "Processes");
    // The root can be neither dragged nor dropped onto.
    rootItem->setFlags(rootItem->flags() & ~(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled));
    rootItem->imageIndex = MainImages::Root;
    rootItem->setIcon(0, MainImage(MainImages::Root));
    tree_->addTopLevelItem(rootItem);
    // Only process elements directly under the document root become top-level nodes.
    for (QDomElement p = root.firstChildElement("process"); !p.isNull(); p = p.nextSiblingElement("process"))
        AddElementItem(rootItem, p, &unknownTypes);
    tree_->expandAll();
    tree_->setCurrentItem(rootItem);
    fillingTree_ = false;
    // Unknown types are reported after fillingTree_ is cleared, once the whole tree is in place.
    ShowUnknownTypes(unknownTypes);
    UpdateActions();
}

TExplorerItem* TfrmMain::AddElementItem(QTreeWidgetItem* parent, const QDomElement& element,
                                        QStringList* unknownTypes) {
    // Saved and restored rather than cleared, because this function calls itself for each task and
    // a nested call must not end the outer build.
    const bool wasFilling = fillingTree_;
    fillingTree_ = true;
    auto* item = new TExplorerItem(element);
    item->setText(0, GetAttr(element, "name"));
    // Tasks can be dragged among their siblings; nothing is dropped into a node.
    Qt::ItemFlags flags = (item->flags() | Qt::ItemIsEditable) & ~Qt::ItemIsDropEnabled;
    if (!IsTask(element)) flags &= ~Qt::ItemIsDragEnabled;
    item->setFlags(flags);
    parent->addChild(item);
    if (IsTask(element)) {
        // A task whose type is not known has its type name collected for one report after the
        // build.
        if (!SetTaskIcon(item) && unknownTypes) unknownTypes->append(GetAttr(element, "type"));
    } else {
        item->imageIndex = MainImages::Process;
        item->setIcon(0, MainImage(MainImages::Process));
    }
    const QDomElement agents = FindChild(element, "agents");
    // Tasks are read from the agent elements inside the element's "agents" child.
    for (QDomElement t = agents.firstChildElement("agent"); !t.isNull(); t = t.nextSiblingElement("agent"))
        AddElementItem(item, t, unknownTypes);
    fillingTree_ = wasFilling;
    return item;
}

bool TfrmMain::SetTaskIcon(TExplorerItem* item) {
    const bool wasFilling = fillingTree_;
    fillingTree_ = true;
    bool known = true;
    if (const TAgentType* type = FindAgentType(GetAttr(item->element, "type"))) {
        item->imageIndex = type->ImageIndex;
    } else {
        known = false;
        QTreeWidgetItem* parent = item->parent();
        // An unknown type borrows the image of the task above it, or image 0, the process image,
        // when it is the first child: with siblings of images 21 and 33, a third unknown task gets
        // 33.
        const int at = parent ? parent->indexOfChild(item) : 0;
        item->imageIndex = at > 0 ? static_cast<TExplorerItem*>(parent->child(at - 1))->imageIndex : 0;
    }
    item->setIcon(0, MainImage(item->imageIndex));
    fillingTree_ = wasFilling;
    // Returns false only when the type was not found.
    return known;
}

void TfrmMain::ShowUnknownTypes(const QStringList& types) {
    // Shown after the tree is complete, one box per task, as the tree is built in one go.
    for (const QString& type : types)
        ShowError("Unexpected Error. Agent %s not supported.", {type});
}

TExplorerItem* TfrmMain::SelectedItem() const {
    return static_cast<TExplorerItem*>(tree_->currentItem());
}

QDomElement TfrmMain::SelectedElement() const {
    TExplorerItem* item = SelectedItem();
    return item ? item->element : QDomElement();
}

void TfrmMain::RenameCommitted(QTreeWidgetItem* treeItem) {
    auto* item = static_cast<TExplorerItem*>(treeItem);
    // The root, or an item without an element, has no name to store.
    if (!item->parent() || item->element.isNull()) return;
    const QString name = item->text(0);
    // An unchanged name, which includes itemChanged raised by icon or flag changes, writes
    // nothing.
    if (name == GetAttr(item->element, "name")) return;
    {
        // The document is changed under its write lock, released at the closing brace before
        // saving.
        QWriteLocker lock(&controller_.Document().Lock());
        item->element.setAttribute("name", name);
    }
    SaveDocument();
}

// ---- Lists and panes

void TfrmMain::FillEventLog() {
    eventList_->clear();
    // Without an event log the list is simply left empty.
    if (!controller_.EventLog()) return;
    BeginWaitCursor();
    std::vector<EventRun> runs;
    try {
        runs = controller_.EventLog()->ListRuns();
    } catch (const DbError& e) {
        // The wait cursor is ended before the error box, so the box is not shown under a busy
        // cursor.
        EndWaitCursor();
        ShowError(e.Message());
        return;
    }
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(runs.size()));
    for (const EventRun& run : runs)
        rows << RunRow(run);
    // All rows are added in one call after reading, not one by one.
    eventList_->addTopLevelItems(rows);
    EndWaitCursor();
    UpdateActions();
}

void TfrmMain::InsertRun(const EventRun& run, int at) {
    eventList_->insertTopLevelItem(at, RunRow(run));
}

void TfrmMain::AddActiveRow(int runId, const QString& processName) {
    // A run already listed is not added twice.
    if (ActiveRow(runId)) return;
    const QDateTime started = QDateTime::currentDateTime();
    auto* row = new QTreeWidgetItem({processName, QString(), StatusTimeText(started), ElapsedText(0)});
    row->setData(0, RunIdRole, runId);
    // The start time is kept on the row so UpdateClock can work out the elapsed time each second.
    row->setData(0, StartedRole, started);
    activeList_->addTopLevelItem(row);
    UpdateActions();
}

QTreeWidgetItem* TfrmMain::ActiveRow(int runId) const {
    for (int i = 0; i < activeList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = activeList_->topLevelItem(i);
        // A linear search over the rows; the first row with that run id is returned.
        if (row->data(0, RunIdRole).toInt() == runId) return row;
    }
    return nullptr;
}

void TfrmMain::UpdateRunCount() {
    // Asked afresh: counts signalled from several threads may arrive out of order.
    runCountPane_->setText(QString::number(controller_.RunningCount()) + " Running");
}

void TfrmMain::UpdateClock() {
    const QDateTime now = QDateTime::currentDateTime();
    clockPane_->setText(StatusTimeText(now));
    for (int i = 0; i < activeList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = activeList_->topLevelItem(i);
        // Seconds from the stored start to now, passed through ElapsedText.
        row->setText(ActiveElapsed, ElapsedText(row->data(0, StartedRole).toDateTime().secsTo(now)));
    }
}

void TfrmMain::UpdateActions() {
    TExplorerItem* item = SelectedItem();
    const QDomElement selected = item ? item->element : QDomElement();
    // hasParent excludes the root and the empty selection; the commands below need an element
    // under the root.
    const bool hasParent = item && item->parent();
    actNewTask_->setEnabled(hasParent && CanAddTask(selected));
    actDelete_->setEnabled(hasParent);
    actRename_->setEnabled(hasParent);
    actProperties_->setEnabled(hasParent);
    actCopy_->setEnabled(hasParent);
    actCut_->setEnabled(hasParent);
    actConfigureAgent_->setEnabled(hasParent && IsTask(selected));
    const bool task = hasParent && IsTask(selected);
    // Move Up and Move Down are enabled only when there is an agent sibling on that side.
    actMoveUp_->setEnabled(task && !selected.previousSiblingElement("agent").isNull());
    actMoveDown_->setEnabled(task && !selected.nextSiblingElement("agent").isNull());
    actRunProcess_->setEnabled(hasParent && IsProcess(selected));
    actExportProcess_->setEnabled(hasParent && IsProcess(selected));
    actPaste_->setEnabled(item && CanPaste(selected, clipboard_));
    // The current row must also be selected, as a list can keep a current item with no selection.
    actStopProcess_->setEnabled(activeList_->currentItem() && activeList_->currentItem()->isSelected());
    actViewLogDetails_->setEnabled(eventList_->currentItem() && eventList_->currentItem()->isSelected());
    const bool running = controller_.SchedulerActive();
    // Start Scheduler stays disabled while another instance holds the schedules.
    actStartScheduler_->setEnabled(!running && !controller_.OtherInstance().held);
    actStopScheduler_->setEnabled(running);
}

// ---- Scheduler

void TfrmMain::HookScheduler() {
    TEventScheduler* scheduler = controller_.Scheduler();
    // Hooking the same scheduler twice would store the wrapper below as its own next handler, so
    // it is done once per scheduler.
    if (!scheduler || scheduler == hookedScheduler_) return;
    hookedScheduler_ = scheduler;
    // The controller starts the runs; the window adds the time of the last event.
    startRuns_ = scheduler->OnScheduledEvent;
    scheduler->OnScheduledEvent = [this](TEventScheduler& sender, TScheduleItem& item) {
        if (startRuns_) startRuns_(sender, item);
        lastEventPane_->setText("Last event: " + StatusTimeText(QDateTime::currentDateTime()));
    };
    // Each activation rebuilds the scheduled list and the next-event pane.
    scheduler->OnActivated = [this](TEventScheduler&) {
        FillScheduledList();
        UpdateNextEventPane();
    };
}

void TfrmMain::StartSchedulerNow() {
    // The other instance runs the schedules; its pane and start-up message said so.
    if (controller_.OtherInstance().held) return;
    QString error;
    if (!controller_.StartScheduler(&error)) ShowError(error);
    // Schedule problems are shown whether or not the start succeeded.
    if (!controller_.ScheduleProblems().isEmpty()) ShowWarning(controller_.ScheduleProblems().join("\n"));
    HookScheduler();
    if (controller_.SchedulerActive()) {
        schedulerPane_->setText("Scheduler: Running");
        UpdateNextEventPane();
    } else {
        // When nothing ends up active the scheduler is stopped and the panes reset; the warning is
        // left out during start-up.
        if (!startingUp_) ShowWarning("WARNING: There are no processes scheduled to run automatically.");
        controller_.StopScheduler();
        schedulerPane_->setText("Scheduler: Stopped");
        nextEventPane_->setText("Next event: (0 scheduled)");
    }
    FillScheduledList();
    UpdateActions();
}

void TfrmMain::RestartSchedulerIfRunning() {
    // Restarting only if running means a stopped scheduler stays stopped.
    if (controller_.SchedulerActive()) StartSchedulerNow();
}

void TfrmMain::UpdateNextEventPane() {
    TEventScheduler* scheduler = controller_.Scheduler();
    if (!scheduler || !scheduler->Active()) return;
    const QDateTime next = scheduler->NextRunDate();
    // A next date that is invalid or not after the scheduler's own current time shows "No events
    // due".
    if (next.isValid() && next > scheduler->Now())
        nextEventPane_->setText("Next event: " + StatusTimeText(next));
    else
        nextEventPane_->setText("No events due");
}

void TfrmMain::FillScheduledList() {
    scheduledList_->clear();
    TEventScheduler* scheduler = controller_.Scheduler();
    if (!scheduler || !scheduler->Active()) return;
    const QDateTime now = scheduler->Now();
    // Coming runs first, soonest on top, then those that will never run, then those passed;
    // by time, as the locale's date text need not sort.
    std::vector<ScheduleEntry> entries = scheduler->Entries();
    // Rank 0 for runs still to come, 1 for entries with no next run, 2 for runs already passed: at
    // 10:00, entries at 11:00, 09:00, none and 10:30 sort as 10:30, 11:00, none, 09:00.
    const auto rank = [&now](const ScheduleEntry& e) { return !e.nextRun.isValid() ? 1 : e.nextRun > now ? 0 : 2; };
    // stable_sort keeps the scheduler's order among entries of equal rank and time.
    std::stable_sort(entries.begin(), entries.end(), [&rank](const ScheduleEntry& a, const ScheduleEntry& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a.nextRun < b.nextRun;
    });
    QList<QTreeWidgetItem*> rows;
    for (const ScheduleEntry& entry : entries) {
        QString when;
        if (!entry.nextRun.isValid())
            when = "Never";
        else if (entry.nextRun > now)
            when = StatusTimeText(entry.nextRun);
        else
            when = "Passed - " + StatusTimeText(entry.nextRun);
        rows << new QTreeWidgetItem({entry.caption, when});
    }
    scheduledList_->addTopLevelItems(rows);
}

// ---- Window

void TfrmMain::ShowFromTray() {
    // Back to how it was before, maximized included.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfrmMain::HideToTray() {
    // With a notification area the tray icon is shown before the window is hidden.
    if (TTrayIcon::Available()) {
        tray_->Show();
        hide();
    } else {
        // Without a notification area a hidden window could not be found again.
        showMinimized();
    }
}

void TfrmMain::ToggleShowHide() {
    // A visible window that is not minimized is hidden; a hidden or minimized one is brought back.
    if (isVisible() && !isMinimized())
        HideToTray();
    else
        ShowFromTray();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // During a system shutdown or a quit the close goes ahead without the question.
    if (systemShutdown_ || quitting_) {
        event->accept();
        emit exitRequested();
        return;
    }
    // Cancel and Minimize refuse the close; only ShutDown lets it go on.
    switch (AskShutdown(this)) {
    case TfrmShutdown::Cancel:
        event->ignore();
        return;
    case TfrmShutdown::Minimize:
        event->ignore();
        HideToTray();
        return;
    case TfrmShutdown::ShutDown:
        break;
    }
    event->accept();
    // Accepting the close only ends the window; exitRequested tells the rest of the program to
    // exit.
    emit exitRequested();
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The hide is deferred to the event loop so the minimize state change finishes before the
    // window disappears.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TTrayIcon::Available()) {
        // Minimizing sends the window to the notification area.
        QTimer::singleShot(0, this, [this] {
            tray_->Show();
            hide();
        });
    }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The tray icon is told whether the window is visible.
    tray_->SetWindowVisible(true);
    if (!tipsShown_) {
        tipsShown_ = true;
        // The tip is scheduled only on the first show, one second after it.
        QTimer::singleShot(1000, this, &TfrmMain::ShowStartupTip);
    }
}

void TfrmMain::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    tray_->SetWindowVisible(false);
}
