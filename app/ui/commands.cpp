/*
 * Carries out the main window's commands on the configuration document: creating, editing, moving,
 * copying and deleting processes and tasks, loading and saving configurations, and the scheduler,
 * event log and help actions. Each DOM edit here runs under the document's write lock. Dialogs
 * work through EditDetached on a cloned document, so no lock is held while they are open, and
 * WriteBack copies the result into the live element. After a change the explorer tree is updated
 * to match, with fillingTree_ set around item changes made from code, and most commands then save
 * and refresh the actions.
 */
#include "ui/commands.h"

#include "core/agent.h"
#include "core/database.h"
#include "core/document.h"
#include "core/eventlog.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/settings.h"
#include "engine/controller.h"
#include "engine/updatecheck.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "ui/dialogs/datasources.h"
#include "ui/dialogs/globalfields.h"
#include "ui/dialogs/properties.h"
#include "ui/eventdetails.h"
#include "ui/help/about.h"
#include "ui/help/help.h"
#include "ui/help/tips.h"
#include "ui/mainwindow.h"
#include "ui/updates.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QUrl>
#include <vector>

namespace {

const QString NotAvailable = QStringLiteral("%s is not available in this build yet.");
const QString NextStartMessage =
    QStringLiteral("The next time Corvane starts this configuration will be loaded by default.");

// The path of child indexes from the document down to node.
std::vector<int> NodePath(QDomNode node) {
    // Counts every earlier sibling, text and comment nodes included, because NodeAt indexes
    // childNodes(), which holds them all. The walk stops at the parentless document, and the list
    // is reversed to read top down: {0, 2, 1} means the document's first child, its third child,
    // then that one's second child.
    std::vector<int> path;
    for (; !node.parentNode().isNull(); node = node.parentNode()) {
        int index = 0;
        for (QDomNode n = node.previousSibling(); !n.isNull(); n = n.previousSibling())
            ++index;
        path.push_back(index);
    }
    return {path.rbegin(), path.rend()};
}

QDomNode NodeAt(QDomNode node, const std::vector<int>& path) {
    // Only meaningful on a tree shaped like the one the path came from, such as the deep clone
    // made in EditDetached.
    for (int index : path)
        node = node.childNodes().at(index);
    return node;
}

// Writes the edited copy back: attributes, and children in the copy's order, keeping the
// original's sub-task list element itself (its tasks are shown in the tree).
void WriteBack(QDomDocument& doc, QDomElement original, const QDomElement& copy) {
    // Names the copy lacks are gathered first and removed afterwards, so the attribute map is not
    // changed while it is being walked.
    const QDomNamedNodeMap oldAttrs = original.attributes();
    QStringList stale;
    for (int i = 0; i < oldAttrs.count(); ++i) {
        const QString name = oldAttrs.item(i).nodeName();
        if (!copy.hasAttribute(name)) stale << name;
    }
    for (const QString& name : stale)
        original.removeAttribute(name);
    const QDomNamedNodeMap newAttrs = copy.attributes();
    for (int i = 0; i < newAttrs.count(); ++i) {
        const QDomAttr attr = newAttrs.item(i).toAttr();
        // Only changed or new values are set.
        if (original.attribute(attr.name()) != attr.value() || !original.hasAttribute(attr.name()))
            original.setAttribute(attr.name(), attr.value());
    }

    // The original's sub-task list is held here before its children are cleared, then put back
    // where the copy's list stands. If the copy has no agents element, the original's list is not
    // put back and its sub-tasks are dropped; if only the copy has one, an imported copy is used.
    const QDomElement keptAgents = FindChild(original, "agents");
    const QDomElement copyAgents = FindChild(copy, "agents");
    while (!original.firstChild().isNull())
        original.removeChild(original.firstChild());
    // Nodes of the copy belong to another document, so they are imported before they are appended.
    for (QDomNode n = copy.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n == copyAgents && !keptAgents.isNull())
            original.appendChild(keptAgents);
        else
            original.appendChild(doc.importNode(n, true));
    }
}

} // namespace

bool IsTask(const QDomElement& e) {
    return e.tagName() == QLatin1String("agent");
}
bool IsProcess(const QDomElement& e) {
    return e.tagName() == QLatin1String("process");
}

bool CanAddTask(const QDomElement& selected) {
    // A process can always take a task; a task only when it has a fields child.
    if (IsProcess(selected)) return true;
    return IsTask(selected) && !FindChild(selected, "fields").isNull();
}

bool CanPaste(const QDomElement& selected, const QDomElement& clipboard) {
    if (selected.isNull() || clipboard.isNull()) return false;
    if (IsTask(selected)) return !FindChild(selected, "fields").isNull();
    if (IsProcess(selected)) return true;
    // Other targets, such as the top tree item, take only a process; the tag is compared ignoring
    // case.
    return clipboard.tagName().toUpper() == QLatin1String("PROCESS");
}

int TaskIndex(const QDomElement& task) {
    // Counts only earlier agent siblings, so other nodes in the list do not shift the index.
    int index = 0;
    for (QDomElement e = task.previousSiblingElement(QStringLiteral("agent")); !e.isNull();
         e = e.previousSiblingElement(QStringLiteral("agent")))
        ++index;
    return index;
}

// index counts positions among the other tasks: with tasks A, B, C, moving A to 2 puts it after C
// (B, C, A), and moving C to 0 puts it before A (C, A, B). False for a negative or too large index
// and when the task would stay where it is; callers hold the write lock.
bool MoveTaskTo(QDomElement task, int index) {
    if (!IsTask(task) || index < 0) return false;
    QDomNode list = task.parentNode();
    // The other tasks in their order, to find the one the task goes before.
    QList<QDomElement> others;
    for (QDomElement e = list.firstChildElement(QStringLiteral("agent")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("agent")))
        if (e != task) others << e;
    if (index > others.size() || index == TaskIndex(task)) return false;
    // Both calls move the node, since it is already in the list.
    if (index == others.size())
        list.insertAfter(task, others.last());
    else
        list.insertBefore(task, others[index]);
    return true;
}

// Only elements that already carry a non-empty guid get a new one; the whole subtree is walked, so
// nested sub-tasks are renewed too.
void AssignFreshGuids(QDomElement e) {
    if (!e.attribute("guid").isEmpty()) e.setAttribute("guid", NewGuid());
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        AssignFreshGuids(c);
}

bool EditDetached(ConfigDocument& document, QDomElement element,
                  const std::function<bool(QDomElement)>& edit) {
    // The clone and the path are taken under one read lock, so both describe the same tree. The
    // edit runs on the clone with no lock held, and a false return throws the clone away, leaving
    // the document untouched.
    QDomDocument copy;
    std::vector<int> path;
    {
        QReadLocker lock(&document.Lock());
        copy = document.Dom().cloneNode(true).toDocument();
        path = NodePath(element);
    }
    QDomElement copied = NodeAt(copy, path).toElement();
    if (!edit(copied)) return false;
    QWriteLocker lock(&document.Lock());
    WriteBack(document.Dom(), element, copied);
    return true;
}

CommandDialogs DefaultCommandDialogs() {
    CommandDialogs d;
    d.editProcess = EditProcessProperties;
    d.editTask = EditTaskProperties;
    d.configureTask = ConfigureTaskDirect;
    d.globalFields = ShowGlobalFieldManager;
    // Overwrite confirmation is switched off, as AskConfigFileToWrite asks on its own. The default
    // suffix is added when the user types a name without one, and an empty string means the dialog
    // was cancelled.
    d.saveFileName = [](QWidget* parent, const QString& title, const QString& filter, const QString& suffix) {
        QFileDialog dialog(parent, title, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(suffix);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    d.openFileName = [](QWidget* parent, const QString& title, const QString& filter) {
        // Empty when the user cancels.
        return QFileDialog::getOpenFileName(parent, title, QString(), filter);
    };
    return d;
}

// ---- The main window's commands

bool TfrmMain::SaveDocument() {
    QString error;
    if (controller_.Document().Save(ConfigPath(), &error)) return true;
    ShowError(error);
    return false;
}

void TfrmMain::NewProcess() {
    ConfigDocument& doc = controller_.Document();
    QDomElement process;
    {
        // The element goes into the live document first, because EditDetached finds it there by
        // its path; a cancelled dialog removes it again below.
        QWriteLocker lock(&doc.Lock());
        process = doc.Dom().createElement("process");
        process.setAttribute("name", "New Process");
        process.setAttribute("guid", NewGuid());
        doc.Root().appendChild(process);
    }
    const bool ok =
        EditDetached(doc, process, [this](QDomElement e) { return dialogs_.editProcess(this, e, true); });
    if (!ok) {
        QWriteLocker lock(&doc.Lock());
        doc.Root().removeChild(process);
        return;
    }
    // Processes sit under the tree's single top item, matching their place under the document
    // root.
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    TExplorerItem* item = AddElementItem(root, process, nullptr);
    root->setExpanded(true);
    tree_->setCurrentItem(item);
    SaveDocument();
    // Creating a process restarts a running scheduler; NewTask does not.
    RestartSchedulerIfRunning();
    UpdateActions();
}

void TfrmMain::NewTask() {
    TExplorerItem* parentItem = SelectedItem();
    // Needs a selected process, or a task with a fields child, and never the top item.
    if (!parentItem || !parentItem->parent() || !CanAddTask(parentItem->element)) return;
    ConfigDocument& doc = controller_.Document();
    QDomElement agents, task;
    {
        QWriteLocker lock(&doc.Lock());
        agents = FindChild(parentItem->element, "agents");
        // The first sub-task of an element also creates its agents list.
        if (agents.isNull())
            agents = parentItem->element.appendChild(doc.Dom().createElement("agents")).toElement();
        task = doc.Dom().createElement("agent");
        task.setAttribute("name", "New Task");
        task.setAttribute("guid", NewGuid());
        agents.appendChild(task);
    }
    const bool ok =
        EditDetached(doc, task, [this](QDomElement e) { return dialogs_.editTask(this, e, true); });
    if (!ok) {
        QWriteLocker lock(&doc.Lock());
        agents.removeChild(task);
        return;
    }
    TExplorerItem* item = AddElementItem(parentItem, task, nullptr);
    parentItem->setExpanded(true);
    tree_->setCurrentItem(item);
    SaveDocument();
    UpdateActions();
}

void TfrmMain::DeleteSelected() {
    TExplorerItem* item = SelectedItem();
    if (!item || !item->parent()) return;
    // Depth decides the wording: items directly under the top item are processes, anything deeper
    // is a task.
    const bool isTask = item->parent()->parent() != nullptr;
    const QString question = isTask ? "Are you sure you want to delete the task \"%s\" ?"
                                    : "Are you sure you want to delete the process \"%s\" ?";
    if (!AskYesNo(question, {item->text(0)})) return;
    const QDomElement element = item->element;
    // State files are deleted while the element is still in the document; paths that could not be
    // deleted are reported after the save.
    const QStringList failed = DeleteStateFiles(element, DataDir());
    {
        QWriteLocker lock(&controller_.Document().Lock());
        element.parentNode().removeChild(element);
    }
    delete item;
    SaveDocument();
    if (!failed.isEmpty()) ShowError("These state files could not be deleted:\n%s", {failed.join('\n')});
    // Only deleting a process restarts a running scheduler.
    if (!isTask) RestartSchedulerIfRunning();
    UpdateActions();
}

void TfrmMain::RenameSelected() {
    TExplorerItem* item = SelectedItem();
    if (item && item->parent()) tree_->editItem(item, 0);
}

bool TfrmMain::MoveTask(TExplorerItem* item, int index) {
    if (!item || !item->parent() || !IsTask(item->element)) return false;
    {
        QWriteLocker lock(&controller_.Document().Lock());
        // The DOM move happens under the lock; a refused move leaves both the document and the
        // tree as they were.
        if (!MoveTaskTo(item->element, index)) return false;
    }
    // The node follows the element: the tree shows tasks in document order.
    QTreeWidgetItem* parent = item->parent();
    // The item is taken out and reinserted at the task's new document index, with its expanded
    // state saved first and set again afterwards.
    const bool expanded = item->isExpanded();
    fillingTree_ = true;
    parent->takeChild(parent->indexOfChild(item));
    parent->insertChild(TaskIndex(item->element), item);
    item->setExpanded(expanded);
    fillingTree_ = false;
    // Reselected, as it was taken out of the tree.
    tree_->setCurrentItem(item);
    SaveDocument();
    UpdateActions();
    return true;
}

void TfrmMain::MoveUp() {
    // From the first task this asks for -1, which MoveTaskTo refuses.
    if (TExplorerItem* item = SelectedItem(); item && IsTask(item->element))
        MoveTask(item, TaskIndex(item->element) - 1);
}

void TfrmMain::MoveDown() {
    // From the last task this asks for one past the end, which MoveTaskTo refuses.
    if (TExplorerItem* item = SelectedItem(); item && IsTask(item->element))
        MoveTask(item, TaskIndex(item->element) + 1);
}

void TfrmMain::Properties() {
    TExplorerItem* item = SelectedItem();
    if (!item || !item->parent()) return;
    ConfigDocument& doc = controller_.Document();
    // Tasks are finished by TaskEdited, which saves; processes only need their tree text updated.
    if (IsTask(item->element)) {
        if (EditDetached(doc, item->element,
                         [this](QDomElement e) { return dialogs_.editTask(this, e, false); }))
            TaskEdited(item);
        return;
    }
    const bool ok = EditDetached(doc, item->element,
                                 [this](QDomElement e) { return dialogs_.editProcess(this, e, false); });
    if (ok) {
        fillingTree_ = true;
        item->setText(0, GetAttr(item->element, "name"));
        fillingTree_ = false;
        SaveDocument();
    }
    // Runs whether or not the process dialog was confirmed.
    RestartSchedulerIfRunning();
    UpdateActions();
}

void TfrmMain::TaskEdited(TExplorerItem* item) {
    fillingTree_ = true;
    SetTaskIcon(item);
    item->setText(0, GetAttr(item->element, "name"));
    // The dialog drops the sub-tasks of a task that no longer produces records.
    if (item->childCount() > 0 && FindChild(item->element, "agents").isNull())
        qDeleteAll(item->takeChildren());
    fillingTree_ = false;
    SaveDocument();
    UpdateActions();
}

void TfrmMain::ConfigureAgent() {
    TExplorerItem* item = SelectedItem();
    if (!item || !item->parent() || !IsTask(item->element)) return;
    const QString type = GetAttr(item->element, "type");
    // The type attribute must name a known type before any dialog is offered.
    if (!FindAgentType(type)) {
        ShowError("Unexpected Error. Agent %s not supported.", {type});
        return;
    }
    if (EditDetached(controller_.Document(), item->element,
                     [this](QDomElement e) { return dialogs_.configureTask(this, e); }))
        TaskEdited(item);
}

void TfrmMain::RunProcess() {
    const QDomElement selected = SelectedElement();
    if (IsProcess(selected)) controller_.StartRun(selected, false);
}

void TfrmMain::StopProcess() {
    QTreeWidgetItem* row = activeList_->currentItem();
    if (!row || !row->isSelected()) return;
    // The row's user data holds the run's id; the row is removed right after the controller is
    // asked to stop that run.
    controller_.StopRun(row->data(0, Qt::UserRole).toInt());
    delete row;
    UpdateRunCount();
    UpdateActions();
}

void TfrmMain::CopySelected() {
    TExplorerItem* item = SelectedItem();
    if (!item || !item->parent()) return;
    // A deep clone, so later edits to the task do not change the clipboard.
    clipboard_ = item->element.cloneNode(true).toElement();
    UpdateActions();
}

void TfrmMain::CutSelected() {
    TExplorerItem* item = SelectedItem();
    if (!item || !item->parent()) return;
    // Cloned before removal; the tree item is deleted along with the element.
    clipboard_ = item->element.cloneNode(true).toElement();
    {
        QWriteLocker lock(&controller_.Document().Lock());
        item->element.parentNode().removeChild(item->element);
    }
    delete item;
    UpdateActions();
}

void TfrmMain::Paste() {
    TExplorerItem* target = SelectedItem();
    if (!target || !CanPaste(target->element, clipboard_)) return;
    ConfigDocument& doc = controller_.Document();
    // A process on the clipboard always goes under the document root, whatever item is selected;
    // tasks go into the target's agents list, created if missing.
    const bool isProcess = clipboard_.tagName().toUpper() == QLatin1String("PROCESS");
    QTreeWidgetItem* parentItem = isProcess ? tree_->topLevelItem(0) : target;
    QDomElement pasted;
    {
        QWriteLocker lock(&doc.Lock());
        // Imported, as the clipboard may come from a configuration loaded before this one.
        pasted = doc.Dom().importNode(clipboard_, true).toElement();
        // Fresh guids keep the pasted element distinct from the one it was copied from, which may
        // still be in the document.
        AssignFreshGuids(pasted);
        if (isProcess) {
            doc.Root().appendChild(pasted);
        } else {
            QDomElement agents = FindChild(target->element, "agents");
            if (agents.isNull())
                agents = target->element.appendChild(doc.Dom().createElement("agents")).toElement();
            agents.appendChild(pasted);
        }
    }
    // The clipboard now holds a clone of the pasted element with its renewed guids.
    clipboard_ = pasted.cloneNode(true).toElement();
    QStringList unknownTypes;
    // The types left in unknownTypes are shown after the save.
    AddElementItem(parentItem, pasted, &unknownTypes);
    parentItem->setExpanded(true);
    SaveDocument();
    ShowUnknownTypes(unknownTypes);
    UpdateActions();
}

void TfrmMain::ExportProcess() {
    const QDomElement process = SelectedElement();
    if (!IsProcess(process)) return;
    const QString path = dialogs_.saveFileName(this, "Export Process", ProcessFileFilter, ProcessFileSuffix);
    if (path.isEmpty()) return;
    QString error;
    if (!WriteFileAtomically(path, ExportProcessText(process), &error)) ShowError(error);
}

void TfrmMain::ImportProcess() {
    const QString path = dialogs_.openFileName(this, "Import Process", ProcessFileFilter);
    if (path.isEmpty()) return;
    QByteArray processText, configText, combined;
    QString error;
    // Both files are read from disk: the process file and the configuration as last saved.
    if (!ReadWholeFile(path, processText, &error) || !ReadWholeFile(ConfigPath(), configText, &error)) {
        ShowError(error);
        return;
    }
    // The texts are merged, the result replaces the configuration file atomically, and the
    // document and tree are then loaded again from it.
    if (!InsertProcessText(configText, processText, &combined, &error)) {
        ShowError("The process in \"%s\" cannot be imported: %s.", {path, error});
        return;
    }
    if (!WriteFileAtomically(ConfigPath(), combined, &error)) {
        ShowError(error);
        return;
    }
    ReloadDocument(ConfigPath());
    // Restarted so the imported process's schedules are picked up.
    StartSchedulerNow();
}

bool TfrmMain::ReloadDocument(const QString& path) {
    QString error;
    if (!controller_.Document().Load(path, &error)) {
        ShowError(error);
        return false;
    }
    // A load notice is shown like an error, but the load still counts as done.
    if (!controller_.Document().Notice().isEmpty()) ShowError(controller_.Document().Notice());
    BuildTree();
    return true;
}

QString TfrmMain::AskConfigFileToWrite(const QString& title) {
    const QString path = dialogs_.saveFileName(this, title, ConfigFileFilter, ConfigFileSuffix);
    if (path.isEmpty()) return {};
    // The file dialog does not confirm overwrites, so it is asked here.
    if (QFileInfo::exists(path) && !AskYesNo("Overwrite existing file " + path + "?")) return {};
    return path;
}

void TfrmMain::NewConfiguration() {
    if (!AskYesNo("Are you sure you want to load a new configuration?")) return;
    const QString path = AskConfigFileToWrite("New Configuration");
    if (path.isEmpty()) return;
    // The blank document is written before anything points at it.
    QByteArray blank;
    QString error;
    if (!ReadWholeFile(BlankDocumentPath(), blank, &error) || !WriteFileAtomically(path, blank, &error)) {
        ShowError(error);
        return;
    }
    OpenConfiguration(path);
}

void TfrmMain::LoadConfiguration() {
    if (!AskYesNo("Are you sure you want to load another configuration?")) return;
    const QString path = dialogs_.openFileName(this, "Load Configuration", ConfigFileFilter);
    if (!path.isEmpty()) OpenConfiguration(path);
}

void TfrmMain::OpenConfiguration(const QString& path) {
    // The path is remembered and the scheduler restarted only when the load succeeded.
    if (!ReloadDocument(path)) return;
    RememberConfigPath(path);
    StartSchedulerNow();
    ShowInfo(NextStartMessage);
}

void TfrmMain::RememberConfigPath(const QString& path) {
    // The path in use changes even when writing it to the settings fails.
    SetConfigPath(path);
    if (!WriteConfigPathSetting(path))
        ShowError("The configuration path cannot be written to %s.", {ConfigIniPath()});
}

void TfrmMain::SaveConfigurationAs() {
    const QString path = AskConfigFileToWrite("Save Configuration As");
    if (path.isEmpty()) return;
    QString error;
    if (!controller_.Document().Save(path, &error)) {
        ShowError(error);
        return;
    }
    RememberConfigPath(path);
    // Reloaded so the tree is rebuilt from the file just written.
    ReloadDocument(path);
}

void TfrmMain::StartScheduler() {
    StartSchedulerNow();
}

void TfrmMain::StopScheduler() {
    if (!AskYesNo("Are you sure you want to stop the scheduler?")) return;
    controller_.StopScheduler();
    // Clears the status and schedule panes once the scheduler has stopped.
    schedulerPane_->setText("Scheduler: Stopped");
    nextEventPane_->clear();
    scheduledList_->clear();
    UpdateActions();
}

void TfrmMain::ViewLogDetails() {
    QTreeWidgetItem* row = eventList_->currentItem();
    if (!row || !row->isSelected() || !controller_.EventLog()) return;
    // The row's user data is the entry's id; the window deletes itself on close and opens centred
    // on the main window.
    auto* details =
        new TfrmEventDetails(controller_.EventLog(), row->data(0, Qt::UserRole).toLongLong(), this);
    details->setAttribute(Qt::WA_DeleteOnClose);
    details->move(geometry().center() - details->rect().center());
    details->show();
}

void TfrmMain::ClearEventLog() {
    if (!AskYesNo("Are you sure you want to permanently delete the entries in the eventlog?")) return;
    if (!controller_.EventLog()) return;
    // A database failure is shown, and the list is refilled either way.
    try {
        controller_.EventLog()->ClearLog();
    } catch (const DbError& e) {
        ShowError(e.Message());
    }
    FillEventLog();
}

void TfrmMain::ManageDataSources() {
    ::ManageDataSources(this);
}

void TfrmMain::ManageGlobalFields() {
    dialogs_.globalFields(this);
}

void TfrmMain::CheckForUpdates() {
    if (AskYesNo(Updates::AskCheck)) RunUpdateCheck(this);
}

void TfrmMain::HelpContents() {
    ShowHelpContents();
}

void TfrmMain::GettingStarted() {
    ShowHelpTopic(HelpTopics::GettingStarted);
}

void TfrmMain::TipOfTheDay() {
    TfrmShowTips tips(this);
    // A tips file that fails to load is reported and no dialog opens.
    if (!tips.Load()) {
        ShowError(TfrmShowTips::CorruptMessage);
        return;
    }
    tips.exec();
}

void TfrmMain::ShowStartupTip() {
    if (TfrmShowTips::ShowAtStartup()) TipOfTheDay();
}

void TfrmMain::About() {
    TfrmAbout(this).exec();
}

void TfrmMain::Support() {
    // The support page is a setting of the installation; without one, the help says where to turn.
    const QString page =
        Registry(Registry::LocalMachine).ReadString(Registry::ProgramKey, "SupportPage").trimmed();
    // Falls back to the help topic when no page is set or the URL cannot be opened.
    if (page.isEmpty() || !QDesktopServices::openUrl(QUrl::fromUserInput(page)))
        ShowHelpTopic(HelpTopics::Support);
}

void TfrmMain::Exit() {
    close();
}

void TfrmMain::Quit() {
    // Asks only while runs are active: Cancel keeps the window, Minimize hides it to the tray, and
    // ShutDown goes on to close it.
    if (controller_.RunningCount() > 0) {
        switch (AskShutdown(this)) {
        case TfrmShutdown::Cancel:
            return;
        case TfrmShutdown::Minimize:
            HideToTray();
            return;
        case TfrmShutdown::ShutDown:
            break;
        }
    }
    // quitting_ is set for the close that follows and cleared again if that close is refused.
    quitting_ = true;
    if (!close()) quitting_ = false;
}

void TfrmMain::ContextHelp() {
    // The page of the list or tree with the focus; the window's page for anything else.
    const QWidget* focus = QApplication::focusWidget();
    // True for the widget itself or anything inside it, and false when no widget has focus.
    const auto within = [focus](const QWidget* w) { return focus && (focus == w || w->isAncestorOf(focus)); };
    if (within(eventList_))
        ShowHelpTopic(HelpTopics::EventLog);
    else if (within(scheduledList_))
        ShowHelpTopic(HelpTopics::Schedules);
    else
        ShowHelpTopic(HelpTopics::MainWindow);
}
