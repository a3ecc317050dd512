#include "core/agent.h"

#include "core/helpers.h"

void TAgent::AddLog(const QString& text) {
    if (LogText.isEmpty())
        LogText = text;
    else
        LogText += QLatin1String("\r\n") + text;
}

void TAgents::Add(Factory factory) {
    Entry e{std::move(factory), nullptr};
    e.prototype = e.factory();
    entries_.push_back(std::move(e));
}

void TAgents::Clear() { entries_.clear(); }

std::vector<const TAgent*> TAgents::Prototypes() const {
    std::vector<const TAgent*> list;
    list.reserve(entries_.size());
    for (const Entry& e : entries_) list.push_back(e.prototype.get());
    return list;
}

const TAgent* TAgents::FindAgentType(const QString& type) const {
    for (const Entry& e : entries_)
        if (e.prototype->Caption == type) return e.prototype.get();
    return nullptr;
}

std::unique_ptr<TAgent> TAgents::Create(const QString& type) const {
    for (const Entry& e : entries_)
        if (e.prototype->Caption == type) return e.factory();
    return nullptr;
}

TAgents& AgentRegistry() {
    static TAgents registry;
    return registry;
}

const TAgent* FindAgentType(const QString& type) { return AgentRegistry().FindAgentType(type); }

const QString FileChangeOutcomes =
    QStringLiteral("New\rChanged\rDeleted\rNew + Changed\rChanged + Deleted\rNew + Deleted");

ResultsBuilder::ResultsBuilder() {
    QDomElement root = doc_.createElement("data");
    doc_.appendChild(root);
    records_ = doc_.createElement("records");
    root.appendChild(records_);
}

QString ResultsBuilder::RecordLine(const QStringList& values) {
    QString line;
    for (int i = 0; i < values.size(); ++i) {
        if (i) line += ',';
        line += RecordMarker + values[i] + RecordMarker;
    }
    return line;
}

void ResultsBuilder::AddRecord(const QStringList& values, const QString& filter) {
    QDomElement rec = doc_.createElement("rec");
    if (!filter.isEmpty()) rec.setAttribute("filter", filter);
    rec.appendChild(doc_.createTextNode(RecordLine(values)));
    records_.appendChild(rec);
    ++count_;
}

QString ResultsBuilder::ToString() const { return doc_.toString(-1); }
