#pragma once
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TRunContext;

// The state of one run of one task: what the engine tells the agent, and what the agent
// reports back. The engine owns it and passes it to every step.
class TAgentRun {
public:
    QDomElement TaskNode;       // the task element being run
    TRunContext* Run = nullptr; // the run this task belongs to; null outside the engine
    bool LogEvents = true;      // the running process's "log events" flag
    QString ProcessGuid;        // the running process's guid
    QString LogText;            // this run's log, built by AddLog
    bool HasErrors = false;     // set by the engine when the run counts as failed

    // Appends a line to LogText (CR LF between lines).
    void AddLog(const QString& text);
};

// The behaviour of a task type. The engine creates a fresh instance for every run of a
// task: Prepare, then Execute once (or once per matching parent record), then Finish. An
// agent logs the reason of a failure with AddLog and returns false.
class TAgent {
public:
    TAgent() = default;
    TAgent(const TAgent&) = delete;
    TAgent& operator=(const TAgent&) = delete;
    virtual ~TAgent() = default;

    // Reads settings and opens resources.
    [[nodiscard]] virtual bool Prepare(TAgentRun&) { return true; }
    // Performs the task once. record is the parent's record element, or null. results is
    // left empty or set to a results document (data > records > rec).
    [[nodiscard]] virtual bool Execute(TAgentRun& run, const QDomElement& record, QString& results) = 0;
    [[nodiscard]] virtual bool Finish(TAgentRun&) { return true; }
    // Called after the child tasks of one Execute have run (also when there were none, with
    // succeeded true); for a task without a parent record this comes after Finish. Monitors
    // use it to keep the changes a failed child did not handle for the next run.
    [[nodiscard]] virtual bool ChildrenDone(TAgentRun&, bool /*succeeded*/) { return true; }
};

// A failure an agent throws to end its step; message (and reason, when given, on a line of
// its own) becomes the log.
struct TAgentError {
    explicit TAgentError(QString text, QString why = {}) : message(std::move(text)), reason(std::move(why)) {}
    QString message;
    QString reason;
};

// Runs one step of an agent, the one place where failures escaping an agent are contained:
// a TAgentError is logged as it stands, anything else as "Unexpected error: <what>".
[[nodiscard]] bool RunContained(TAgentRun& run, const std::function<bool()>& step);

// One setting of a task type as it is stored in the task element, for `corvane types` and
// the configuration reference.
struct TSettingInfo {
    QString Name;    // attribute name; a child element is written "<name>"
    QString Meaning;
    QString Default; // as stored
    bool Required = false;
    bool Secret = false; // stored encrypted under the program key
};

// A task type's identity, declared once beside its agent.
struct TAgentType {
    QString Caption;  // display name and the text of a task's type attribute
    int ImageIndex = 0;
    QString Outcomes; // outcome names child tasks may filter on, separated by CR
    bool NeedsParentData = false;
    int HelpTopic = 0;
    bool Available = true; // false: this build lists the type but cannot run it
    std::function<std::unique_ptr<TAgent>()> Create;
    std::vector<TSettingInfo> Settings;
};

// The registry of task types, in the order the Task dialog lists them.
class TAgents {
public:
    void Add(const TAgentType& type);
    void Clear();
    const std::vector<const TAgentType*>& Types() const { return types_; }
    // The type whose Caption equals type exactly (letter case counts); null when none.
    const TAgentType* FindAgentType(const QString& type) const;
    // A fresh instance for one run of a task of that type; null when the type is unknown.
    std::unique_ptr<TAgent> Create(const QString& type) const;

private:
    std::vector<const TAgentType*> types_;
};

// The program-wide registry, filled once at start-up by RegisterAgents.
TAgents& AgentRegistry();
// FindAgentType on the program-wide registry.
const TAgentType* FindAgentType(const QString& type);

// The outcomes of monitors that report new, changed and deleted items.
extern const QString FileChangeOutcomes;

// Builds a results document from record lines and their outcomes (filter may be empty).
class ResultsBuilder {
public:
    ResultsBuilder();
    void AddRecord(const QStringList& values, const QString& filter = {});
    // Record line of values: each enclosed in backslash + double quote, joined by commas.
    static QString RecordLine(const QStringList& values);
    int Count() const { return count_; }
    QString ToString() const;

private:
    QDomDocument doc_;
    QDomElement records_;
    int count_ = 0;
};
