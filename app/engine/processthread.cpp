#include "engine/processthread.h"

#include "core/agent.h"
#include "core/eventlog.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "engine/condition.h"

#include <exception>

namespace {
const QString NoneFilter = QStringLiteral("(none)");
} // namespace

// State of one call of RunTask.
struct TProcessThread::TaskRun {
    QDomElement task;
    TAgent* agent = nullptr;
    std::unique_ptr<ConditionScript> condition;
    bool conditionLoaded = false;
    QStringList parentFields; // names of the parent's fields, read once per task run
};

TProcessThread::TProcessThread(const QDomElement& process, const TAgents& agents, TEventLog* eventLog)
    : agents_(agents), eventLog_(eventLog) {
    ProcessNode = doc_.importNode(process, true).toElement();
    doc_.appendChild(ProcessNode);
    ProcessName = GetAttr(ProcessNode, "name");
}

TProcessThread::~TProcessThread() { wait(); }

QString TProcessThread::CurrentTaskName() const {
    QMutexLocker lock(&nameMutex_);
    return currentTaskName_;
}

bool TProcessThread::StartRunByGuid(const QString& guid) { return RunStarter && RunStarter(guid); }

void TProcessThread::run() {
    processErrors_ = false;
    ProcessGuid = GetAttr(ProcessNode, "guid");
    LogEvents = GetBoolAttr(ProcessNode, "logevents");
    if (LogEvents && eventLog_) ProcessLogId = eventLog_->StartProcess(ProcessName, ProcessGuid);
    const QDomElement agents = FindChild(ProcessNode, "agents");
    for (QDomElement t = agents.firstChildElement(); !t.isNull(); t = t.nextSiblingElement()) RunTask(t, {});
    if (!StopRequested() && LogEvents && eventLog_) eventLog_->EndProcess(ProcessLogId);
    if (OnFinished) OnFinished(this);
}

bool TProcessThread::RecordMatches(const QString& filter, const QDomElement& record) {
    if (filter == NoneFilter) return true;
    const QString outcome = record.attribute("filter").toUpper();
    if (outcome == filter.toUpper()) return true;
    if (!filter.contains(" + ")) return false;
    for (const QString& part : filter.split(" + "))
        if (outcome == part.toUpper()) return true;
    return false;
}

void TProcessThread::LogTask(const QDomElement& task, TAgent& agent) {
    if (agent.HasErrors) anyTaskFailed_ = true;
    if (!StopRequested() && LogEvents && eventLog_)
        eventLog_->LogTask(ProcessLogId, GetAttr(task, "name"), agent.Caption, agent.HasErrors, agent.LogText);
    if (OnTaskLogged) OnTaskLogged({GetAttr(task, "name"), agent.Caption, agent.HasErrors, agent.LogText});
}

bool TProcessThread::EvaluateCondition(TaskRun& tr, const QDomElement& record) {
    try {
        if (!tr.conditionLoaded) {
            tr.conditionLoaded = true;
            const QDomElement source = FindChild(tr.task, "source");
            if (source.isNull()) return false;
            tr.condition = ConditionScript::Create(WrapConditionCode(DecodeLines(source.text())), processErrors_);
            const QDomElement parent = tr.task.parentNode().parentNode().toElement();
            if (parent.tagName().toUpper() == "AGENT") {
                const QDomElement fields = FindChild(parent, "fields");
                for (QDomElement f = fields.firstChildElement("field"); !f.isNull(); f = f.nextSiblingElement("field"))
                    tr.parentFields << f.attribute("name");
            }
        }
        if (!tr.condition) return false;
        // The parent task's fields, resolved against the record, become script variables.
        const QStringList values = ExpandFieldNames(tr.task, tr.parentFields, record);
        for (int i = 0; i < tr.parentFields.size(); ++i) tr.condition->SetVariable(tr.parentFields[i], values[i]);
        bool execute = false;
        QString errorText;
        if (!tr.condition->Run(execute, errorText)) {
            processErrors_ = true;
            tr.agent->AddLog(errorText);
            return false;
        }
        return execute;
    } catch (const std::exception& e) {
        processErrors_ = true;
        tr.agent->AddLog(QString::fromUtf8(e.what()));
        return false;
    } catch (...) {
        processErrors_ = true;
        return false;
    }
}

namespace {

// Agents must not let errors escape; when one does anyway, the task fails with its text
// and the run goes on.
template <class Fn> bool Guarded(TAgent& agent, Fn fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        agent.AddLog(QString("Unexpected error: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        agent.AddLog("Unexpected error.");
    }
    return false;
}

// The record elements of a results document's root.
QDomElement FirstRecord(const QDomElement& root) { return root.firstChildElement().firstChildElement(); }

} // namespace

bool TProcessThread::RunTask(const QDomElement& task, const QDomElement& resultsRoot) {
    bool status = true;
    const int c = GetAttr(task, "condition", "0").toInt();
    if (!(c == 0 || (c == 1 && !processErrors_) || (c == 2 && processErrors_) || c == 3)) return true;
    const QString filter = GetAttr(task, "filter", NoneFilter);
    {
        QMutexLocker lock(&nameMutex_);
        currentTaskName_ = GetAttr(task, "name");
    }
    if (OnTaskStart) OnTaskStart(this);

    const QString type = GetAttr(task, "type");
    std::unique_ptr<TAgent> agent = agents_.Create(type);
    if (!agent) {
        // A type this build does not know: the task counts as failed, and says why.
        struct Unknown final : TAgent {
            bool Execute(const QDomElement&, QString&) override { return false; }
        } unknown;
        unknown.Caption = type;
        unknown.HasErrors = true;
        unknown.AddLog(FillMarkers("Unexpected Error. Agent %s not supported.", {type}));
        processErrors_ = true;
        LogTask(task, unknown);
        return false;
    }
    agent->LogEvents = LogEvents;
    agent->ProcessGuid = ProcessGuid;
    agent->Run = this;

    TaskRun tr{task, agent.get(), nullptr, false, {}};
    QString results;
    bool executed = false;
    bool noRecord = true;
    const QDomElement subTasks = FindChild(task, "agents");

    if (resultsRoot.isNull()) {
        if (c == 3 && !EvaluateCondition(tr, {})) return true;
        if (!Guarded(*agent, [&] { return agent->Prepare(task); })) {
            status = false;
        } else {
            status = Guarded(*agent, [&] { return agent->Execute({}, results); });
            const bool finished = Guarded(*agent, [&] { return agent->Finish(); });
            if (status) status = finished;
        }
        processErrors_ = !status;
        executed = true;
    } else {
        status = Guarded(*agent, [&] { return agent->Prepare(task); }) && status;
        for (QDomElement r = FirstRecord(resultsRoot); !r.isNull(); r = r.nextSiblingElement()) {
            if (!RecordMatches(filter, r)) continue;
            if (c == 3 && !EvaluateCondition(tr, r)) continue;
            status = Guarded(*agent, [&] { return agent->Execute(r, results); }) && status;
            if (!processErrors_) processErrors_ = !status;
            executed = true;
            if (!subTasks.isNull()) {
                QDomDocument parsed;
                QDomElement root;
                if (!results.isEmpty() && parsed.setContent(results)) root = parsed.documentElement();
                for (QDomElement s = subTasks.firstChildElement(); !s.isNull(); s = s.nextSiblingElement())
                    status = RunTask(s, root) && status;
            }
            noRecord = false;
        }
        status = Guarded(*agent, [&] { return agent->Finish(); }) && status;
    }

    if (executed) {
        if (noRecord && !subTasks.isNull()) {
            if (!status) agent->HasErrors = true;
            LogTask(task, *agent);
            QDomDocument parsed;
            QDomElement root;
            if (!results.isEmpty() && parsed.setContent(results)) root = parsed.documentElement();
            // Sub-tasks run only when the task produced at least one record.
            for (QDomElement s = subTasks.firstChildElement(); !s.isNull(); s = s.nextSiblingElement())
                if (!root.isNull() && !FirstRecord(root).isNull()) status = RunTask(s, root);
        } else {
            if (!status) agent->HasErrors = true;
            LogTask(task, *agent);
        }
    }
    return status;
}
