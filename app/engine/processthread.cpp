/*
 * Executes one run of a process on its own thread over a private copy of the process element.
 * Execute opens the log entry, walks the top-level tasks through RunTask until a stop is
 * requested, adds a failed stop row unless abandoned, closes the entry and calls OnFinished.
 * RunTask recurses: a task given a results root runs once per matching record, and its sub-tasks
 * receive the records parsed from what it produced. processErrors_ carries the error state from
 * task to task for the IfErrors and IfNoErrors conditions, while nameMutex_ guards the current
 * task name and the stop reason.
 */
#include "engine/processthread.h"

#include "core/agent.h"
#include "core/docnames.h"
#include "core/eventlog.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "engine/condition.h"

#include <QElapsedTimer>
#include <exception>

namespace {
const QString NoneFilter = QStringLiteral("(none)");
// The name of the row that ends a stopped run.
const QString StoppedRowName = QStringLiteral("Run stopped");
} // namespace

// State of one call of RunTask.
struct TProcessThread::TaskRun {
    QDomElement task;
    TAgentRun* run = nullptr;
    std::unique_ptr<ConditionScript> condition;
    bool conditionLoaded = false;
    QStringList parentFields; // names of the parent's fields, read once per task run
};

TProcessThread::TProcessThread(const QDomElement& process, const TAgents& agents, TEventLog* eventLog)
    : agents_(agents), eventLog_(eventLog) {
    // importNode deep-copies the element into this run's own document, so later changes to the
    // configuration do not reach a run in progress.
    ProcessNode = doc_.importNode(process, true).toElement();
    doc_.appendChild(ProcessNode);
    ProcessName = GetAttr(ProcessNode, DocNames::Name);
}

TProcessThread::~TProcessThread() {
    // Blocks until run() has returned, so deleting the object never frees state the thread still
    // uses.
    wait();
}

QString TProcessThread::CurrentTaskName() const {
    QMutexLocker lock(&nameMutex_);
    return currentTaskName_;
}

void TProcessThread::RequestStop(const QString& reason) {
    {
        QMutexLocker lock(&nameMutex_);
        // Only the first reason is kept; a later request does not overwrite it.
        if (stopReason_.isEmpty()) stopReason_ = reason;
    }
    stopRequested_ = true;
}

void TProcessThread::Abandon() {
    // An abandoned run also counts as stopped, so the loops end, but LogTask, the stop row and
    // EndProcess all skip the event log.
    abandoned_ = true;
    stopRequested_ = true;
}

TRunContext::StartResult TProcessThread::StartRunByGuid(const QString& guid, QString& reason) {
    // The started run is one level deeper; with no RunStarter set nothing can be started and the
    // result is NotFound.
    return RunStarter ? RunStarter(guid, Depth + 1, reason) : StartResult::NotFound;
}

void TProcessThread::run() { Execute(); }

void TProcessThread::Execute() {
    QElapsedTimer clock;
    clock.start();
    processErrors_ = false;
    ProcessGuid = GetAttr(ProcessNode, DocNames::Guid);
    LogEvents = GetBoolAttr(ProcessNode, DocNames::LogEvents);
    if (LogEvents && eventLog_) ProcessLogId = eventLog_->StartProcess(ProcessName, ProcessGuid);
    const QDomElement agents = FindChild(ProcessNode, DocNames::Agents);
    for (QDomElement t = agents.firstChildElement(); !t.isNull() && !StopRequested(); t = t.nextSiblingElement())
        RunTask(t, {});
    if (StopRequested() && !abandoned_) {
        // The stop is the run's last row, so the run shows as failed and says why.
        TAgentRun stopped;
        {
            QMutexLocker lock(&nameMutex_);
            stopped.AddLog(stopReason_.isEmpty() ? QStringLiteral("The run was stopped.") : stopReason_);
        }
        stopped.HasErrors = true;
        // A null task element makes LogTask name the row StoppedRowName.
        LogTask(QDomElement(), {}, stopped);
    }
    if (!abandoned_ && LogEvents && eventLog_) eventLog_->EndProcess(ProcessLogId);
    DurationMs = clock.elapsed();
    // Called last, after DurationMs is set, on the thread that executed the run.
    if (OnFinished) OnFinished(this);
}

bool TProcessThread::RecordMatches(const QString& filter, const QDomElement& record) {
    // "(none)" accepts every record; otherwise the record's Filter attribute is compared
    // case-insensitively, first with the whole filter, then with each " + " part: filter "Ok +
    // Error" and outcome "error" fail the whole match but match the part "ERROR".
    if (filter == NoneFilter) return true;
    const QString outcome = record.attribute(DocNames::Filter).toUpper();
    if (outcome == filter.toUpper()) return true;
    if (!filter.contains(" + ")) return false;
    for (const QString& part : filter.split(" + "))
        if (outcome == part.toUpper()) return true;
    return false;
}

void TProcessThread::LogTask(const QDomElement& task, const QString& type, const TAgentRun& run) {
    // Once set by a failed row, anyTaskFailed_ is not cleared here.
    if (run.HasErrors) anyTaskFailed_ = true;
    const QString name = task.isNull() ? StoppedRowName : GetAttr(task, DocNames::Name);
    if (!abandoned_ && LogEvents && eventLog_)
        eventLog_->LogTask(ProcessLogId, name, type, run.HasErrors, run.LogText);
    // Called for every row, even when the event log is off or the run was abandoned.
    if (OnTaskLogged) OnTaskLogged({name, type, run.HasErrors, run.LogText});
}

bool TProcessThread::EvaluateCondition(TaskRun& tr, const QDomElement& record) {
    try {
        // The script and field names are built on the first call only, so a task run over many
        // records compiles once; the flag is set first, so a missing Source or a failed Create is
        // not retried and every later record also returns false.
        if (!tr.conditionLoaded) {
            tr.conditionLoaded = true;
            const QDomElement source = FindChild(tr.task, DocNames::Source);
            if (source.isNull()) return false;
            tr.condition =
                ConditionScript::Create(WrapConditionCode(DecodeLines(source.text())), processErrors_);
            // A task sits inside its parent's Agents element, so two parentNode steps reach the
            // parent; only an Agent element supplies fields.
            const QDomElement parent = tr.task.parentNode().parentNode().toElement();
            if (parent.tagName().compare(DocNames::Agent, Qt::CaseInsensitive) == 0) {
                const QDomElement fields = FindChild(parent, DocNames::Fields);
                for (QDomElement f = fields.firstChildElement(DocNames::Field); !f.isNull();
                     f = f.nextSiblingElement(DocNames::Field))
                    tr.parentFields << f.attribute(DocNames::Name);
            }
        }
        if (!tr.condition) return false;
        // The parent task's fields, resolved against the record, become script variables.
        const QStringList values = ExpandFieldNames(tr.task, tr.parentFields, record);
        for (int i = 0; i < tr.parentFields.size(); ++i)
            tr.condition->SetVariable(tr.parentFields[i], values[i]);
        bool execute = false;
        QString errorText;
        // A script error sets processErrors_, adds its text to the task's log, and the task does
        // not run for this record.
        if (!tr.condition->Run(execute, errorText)) {
            processErrors_ = true;
            tr.run->AddLog(errorText);
            return false;
        }
        return execute;
    } catch (const std::exception& e) {
        processErrors_ = true;
        tr.run->AddLog(QString::fromUtf8(e.what()));
        return false;
    } catch (...) {
        processErrors_ = true;
        return false;
    }
}

namespace {

// The record elements of a results document's root.
QDomElement FirstRecord(const QDomElement& root) {
    // The root's first child element holds the records, so this returns that child's first child.
    return root.firstChildElement().firstChildElement();
}

} // namespace

bool TProcessThread::RunTask(const QDomElement& task, const QDomElement& resultsRoot) {
    if (StopRequested()) return false; // a stopped run starts no further task
    bool status = true;
    // A missing Condition counts as "0"; Custom tasks pass this check and are decided per record
    // by EvaluateCondition.
    const auto c = static_cast<TCondition>(GetAttr(task, DocNames::Condition, "0").toInt());
    const bool runs = c == TCondition::Always || (c == TCondition::IfNoErrors && !processErrors_) ||
                      (c == TCondition::IfErrors && processErrors_) || c == TCondition::Custom;
    // A skipped task writes no row and returns true, so it does not count against its parent's
    // childrenOk.
    if (!runs) return true;
    const QString filter = GetAttr(task, DocNames::Filter, NoneFilter);
    {
        QMutexLocker lock(&nameMutex_);
        // Written under the lock because CurrentTaskName reads it under the same lock.
        currentTaskName_ = GetAttr(task, DocNames::Name);
    }
    if (OnTaskStart) OnTaskStart(this);

    const QString type = GetAttr(task, DocNames::Type);
    TAgentRun run;
    run.TaskNode = task;
    run.Run = this;
    run.LogEvents = LogEvents;
    run.ProcessGuid = ProcessGuid;
    std::unique_ptr<TAgent> agent = agents_.Create(type);
    if (!agent) {
        // A type this build does not know: the task counts as failed, and says why.
        run.HasErrors = true;
        run.AddLog(FillMarkers("Unexpected Error. Agent %s not supported.", {type}));
        processErrors_ = true;
        LogTask(task, type, run);
        return false;
    }

    TaskRun tr{task, &run, nullptr, false, {}};
    QString results;
    bool executed = false;
    bool noRecord = true;
    const QDomElement subTasks = FindChild(task, DocNames::Agents);

    if (resultsRoot.isNull()) {
        // No results root: a Custom condition is checked once with no record, and false skips the
        // task without a row. A failed Prepare skips Execute and Finish; Finish runs even after a
        // failed Execute, but its result counts only when Execute succeeded.
        if (c == TCondition::Custom && !EvaluateCondition(tr, {})) return true;
        if (!RunContained(run, [&] { return agent->Prepare(run); })) {
            status = false;
        } else {
            status = RunContained(run, [&] { return agent->Execute(run, {}, results); });
            const bool finished = RunContained(run, [&] { return agent->Finish(run); });
            if (status) status = finished;
        }
        // Here processErrors_ takes this task's outcome, so a successful task sets it back to
        // false; the record path below only ever sets it.
        processErrors_ = !status;
        executed = true;
    } else {
        // The call sits left of "&& status" so it always runs, while an earlier failure still
        // keeps status false.
        status = RunContained(run, [&] { return agent->Prepare(run); }) && status;
        for (QDomElement r = FirstRecord(resultsRoot); !r.isNull() && !StopRequested(); r = r.nextSiblingElement()) {
            if (!RecordMatches(filter, r)) continue;
            if (c == TCondition::Custom && !EvaluateCondition(tr, r)) continue;
            status = RunContained(run, [&] { return agent->Execute(run, r, results); }) && status;
            if (!processErrors_) processErrors_ = !status;
            executed = true;
            bool childrenOk = true;
            if (!subTasks.isNull()) {
                QDomDocument parsed;
                QDomElement root;
                // Empty or unparsable results give a null root, with which each sub-task takes the
                // no-record path and runs once.
                if (!results.isEmpty() && parsed.setContent(results)) root = parsed.documentElement();
                for (QDomElement s = subTasks.firstChildElement(); !s.isNull(); s = s.nextSiblingElement())
                    childrenOk = RunTask(s, root) && childrenOk;
                status = childrenOk && status;
            }
            status = RunContained(run, [&] { return agent->ChildrenDone(run, childrenOk); }) && status;
            noRecord = false;
        }
        status = RunContained(run, [&] { return agent->Finish(run); }) && status;
    }

    if (executed) {
        // Reached only on the no-record path with sub-tasks, because a record path that executed
        // has cleared noRecord; the task's row is written before its sub-tasks run.
        if (noRecord && !subTasks.isNull()) {
            if (!status) run.HasErrors = true;
            LogTask(task, type, run);
            QDomDocument parsed;
            QDomElement root;
            if (!results.isEmpty() && parsed.setContent(results)) root = parsed.documentElement();
            // Sub-tasks run only when the task produced at least one record.
            bool childrenOk = true;
            for (QDomElement s = subTasks.firstChildElement(); !s.isNull(); s = s.nextSiblingElement())
                if (!root.isNull() && !FirstRecord(root).isNull()) {
                    status = RunTask(s, root);
                    childrenOk = status && childrenOk;
                }
            // The task's row is written already: a failure here gets a row of its own.
            run.LogText.clear();
            if (!RunContained(run, [&] { return agent->ChildrenDone(run, childrenOk); })) {
                status = false;
                processErrors_ = true;
                run.HasErrors = true;
                LogTask(task, type, run);
            }
        } else {
            // Without sub-tasks, a top-level task calls ChildrenDone(true) here; tasks run over
            // records have already called it once per record.
            if (resultsRoot.isNull() && !RunContained(run, [&] { return agent->ChildrenDone(run, true); })) {
                status = false;
                processErrors_ = true;
            }
            if (!status) run.HasErrors = true;
            LogTask(task, type, run);
        }
    }
    return status;
}
