#pragma once
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TRunContext;

// The contract between a task type and the rest of the program. The engine creates a
// fresh instance for every run of a task: Prepare, then Execute once (or once per
// matching parent record), then Finish. Failures never escape: an agent logs the reason
// with AddLog and returns false.
class TAgent {
public:
    TAgent() = default;
    TAgent(const TAgent&) = delete;
    TAgent& operator=(const TAgent&) = delete;
    virtual ~TAgent() = default;

    QString Caption;            // display name; also the text of a task's type attribute
    QString Description = "...";
    int ImageIndex = 0;
    bool HasErrors = false;     // set by the engine when the run counts as failed
    QString LogText;            // this run's log, built by AddLog
    bool LogEvents = true;      // the running process's "log events" flag
    QString ProcessGuid;        // the running process's guid
    bool NeedsParentData = false;
    QDomElement TaskNode;       // the task element being run
    TRunContext* Run = nullptr; // the run this instance belongs to (set by the engine)

    // Outcome names child tasks may filter on, separated by CR; empty when none.
    virtual QString GetOutcomes() const { return {}; }
    // Binds the task element and reads settings / opens resources.
    virtual bool Prepare(const QDomElement& task) {
        TaskNode = task;
        return true;
    }
    // Performs the task once. record is the parent's record element, or null. results is
    // left empty or set to a results document (data > records > rec).
    virtual bool Execute(const QDomElement& record, QString& results) = 0;
    virtual bool Finish() { return true; }

    // Appends a line to LogText (CR LF between lines).
    void AddLog(const QString& text);
};

// The registry of task types: one prototype of each, in the order the Task dialog lists them.
class TAgents {
public:
    using Factory = std::function<std::unique_ptr<TAgent>()>;

    void Add(Factory factory);
    void Clear();
    // Prototypes in registry order. They are only asked for identity and outcomes, never run.
    std::vector<const TAgent*> Prototypes() const;
    // The prototype whose Caption equals type exactly (letter case counts); null when none.
    const TAgent* FindAgentType(const QString& type) const;
    // A fresh instance for one run of a task of that type; null when the type is unknown.
    std::unique_ptr<TAgent> Create(const QString& type) const;

private:
    struct Entry {
        Factory factory;
        std::unique_ptr<TAgent> prototype;
    };
    std::vector<Entry> entries_;
};

// The program-wide registry, filled once at start-up by RegisterAgents.
TAgents& AgentRegistry();
// FindAgentType on the program-wide registry.
const TAgent* FindAgentType(const QString& type);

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
