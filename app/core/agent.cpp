/*
 * Shared task-type machinery. TAgentRun collects a run's log, and RunContained turns anything an
 * agent step throws into log lines and a false result. The TAgents registry finds types by exact
 * caption and creates agents through them, and ResultsBuilder assembles a data > records > rec
 * document from value lists.
 */
#include "core/agent.h"

#include "core/docnames.h"
#include "core/helpers.h"

#include <exception>

void TAgentRun::AddLog(const QString& text) {
    if (LogText.isEmpty())
        LogText = text;
    else
        LogText += QLatin1String("\r\n") + text;
}

// A step that does not throw gives its own result; any exception gives false after logging, so
// callers treat a thrown failure exactly like a returned false.
bool RunContained(TAgentRun& run, const std::function<bool()>& step) {
    try {
        return step();
    } catch (const TAgentError& e) {
        // An empty message or reason adds no line, so TAgentError("") leaves the log unchanged.
        if (!e.message.isEmpty()) run.AddLog(e.message);
        if (!e.reason.isEmpty()) run.AddLog(e.reason);
    } catch (const std::exception& e) {
        run.AddLog(QStringLiteral("Unexpected error: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        run.AddLog(QStringLiteral("Unexpected error."));
    }
    return false;
}

// Only the address is stored, so a registered TAgentType must stay alive for as long as it is
// registered.
void TAgents::Add(const TAgentType& type) { types_.push_back(&type); }

void TAgents::Clear() { types_.clear(); }

const TAgentType* TAgents::FindAgentType(const QString& type) const {
    // A linear search; if two types share a caption, the one registered first is found.
    for (const TAgentType* t : types_)
        if (t->Caption == type) return t;
    return nullptr;
}

std::unique_ptr<TAgent> TAgents::Create(const QString& type) const {
    const TAgentType* t = FindAgentType(type);
    return t ? t->Create() : nullptr;
}

TAgents& AgentRegistry() {
    static TAgents registry;
    return registry;
}

const TAgentType* FindAgentType(const QString& type) { return AgentRegistry().FindAgentType(type); }

const QString FileChangeOutcomes =
    QStringLiteral("New\rChanged\rDeleted\rNew + Changed\rChanged + Deleted\rNew + Deleted");

ResultsBuilder::ResultsBuilder() {
    QDomElement root = doc_.createElement(DocNames::Data);
    doc_.appendChild(root);
    records_ = doc_.createElement(DocNames::Records);
    root.appendChild(records_);
}

QString ResultsBuilder::RecordLine(const QStringList& values) {
    QString line;
    for (int i = 0; i < values.size(); ++i) {
        // Every value is enclosed in RecordMarker on both sides and values are joined by commas;
        // an empty list gives an empty line.
        if (i) line += ',';
        line += RecordMarker + values[i] + RecordMarker;
    }
    return line;
}

void ResultsBuilder::AddRecord(const QStringList& values, const QString& filter) {
    QDomElement rec = doc_.createElement(DocNames::Rec);
    if (!filter.isEmpty()) rec.setAttribute(DocNames::Filter, filter);
    rec.appendChild(doc_.createTextNode(RecordLine(values)));
    records_.appendChild(rec);
    // count_ counts every AddRecord call, so Count reports the number of rec elements added.
    ++count_;
}

// An indent of -1 writes the document without line breaks or indentation between elements.
QString ResultsBuilder::ToString() const { return doc_.toString(-1); }
