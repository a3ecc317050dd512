/*
 * Checks a configuration or process-file text and collects errors and warnings, each with a line
 * and column. Validator first indexes the raw text with XmlPositions, which also enforces the
 * nesting limit, and then parses it into a DOM. It walks that DOM in pre-order and calls Next()
 * exactly once per element, so the index into the position list always points at the element being
 * checked; Skip keeps that count for sub-trees it does not check. Process checks a process's
 * attributes, schedule and remote-start credentials, then hands its agents to Tasks. Task checks
 * type, settings, condition and filter, then recurses with itself as parent.
 * ValidateConfigurationText runs one Validator and orders the problems by place.
 */
#include "core/validate.h"

#include "core/agent.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/scheduler.h"
#include "core/scheduler_dates.h"
#include "core/xmlpositions.h"

#include <QDomDocument>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

// As deep as the loader accepts.
constexpr int MaxNesting = 256;

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Letter case and surrounding whitespace are ignored, so " true " passes, while "yes", "1" or an
// empty value fail.
bool IsBoolText(const QString& v) {
    const QString u = v.trimmed().toUpper();
    return u == QLatin1String("TRUE") || u == QLatin1String("FALSE");
}

// One Validator serves one Run: index_ and result_ are never reset, and positions_ and the DOM
// must both come from text_.
class Validator {
public:
    Validator(const QString& text, const QDateTime& now) : text_(text), now_(now) {}

    ValidationResult Run() {
        QString reason;
        qsizetype at = 0;
        // Text the stream reader rejects, or that nests past MaxNesting, gives a single error at
        // the reader's offset, and wellFormed stays false.
        if (!positions_.Build(text_, MaxNesting, &reason, &at)) {
            result_.problems.push_back({positions_.Line(at), positions_.Column(at), reason, false});
            return result_;
        }
        QDomDocument doc;
        if (!doc.setContent(text_)) { // the reader accepted it; the DOM parser agrees
            result_.problems.push_back({1, 1, QStringLiteral("the file cannot be parsed"), false});
            return result_;
        }
        result_.wellFormed = true;
        const QDomElement root = doc.documentElement();
        // The root takes the first position entry; every later Next call must follow the same
        // pre-order as the DOM walk.
        const XmlElementPosition& rootPos = Next();
        if (root.tagName() == DocNames::Process) {
            result_.processFile = true;
            Process(root, rootPos);
        } else if (root.tagName() == DocNames::Processes) {
            // Each child takes its own position before it is judged, and an unexpected one is
            // skipped so that its descendants' positions are used up too.
            for (QDomElement c = root.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
                const XmlElementPosition& pos = Next();
                if (c.tagName() == DocNames::Process) {
                    Process(c, pos);
                } else {
                    Error(pos.start, QStringLiteral("unexpected element <%1> in <processes>; only <process> "
                                                    "elements belong there")
                                         .arg(c.tagName()));
                    Skip(c);
                }
            }
        } else {
            // With a wrong root nothing below it is walked, and no later position is read, so the
            // index needs no catching up.
            Error(rootPos.start, QStringLiteral("the root element is <%1>; a configuration has <processes>, a "
                                                "process file one <process>")
                                     .arg(root.tagName()));
        }
        return result_;
    }

private:
    // Hands out the position of the next element in document order and advances index_. A missing
    // or extra call shifts every later message onto the wrong element.
    const XmlElementPosition& Next() { return positions_.Elements()[index_++]; }
    // Steps over the sub-tree of e, which is not checked.
    void Skip(const QDomElement& e) {
        // Depth-first, one Next per descendant: for <a><b/><c><d/></c></a>, with a's own position
        // already taken, it uses up b, c and d in that order.
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            Next();
            Skip(c);
        }
    }
    // Converts a character offset into the 1-based line and column stored with the message.
    void Add(qsizetype offset, const QString& message, bool warning) {
        result_.problems.push_back({positions_.Line(offset), positions_.Column(offset), message, warning});
    }
    void Error(qsizetype offset, const QString& message) { Add(offset, message, false); }
    void Warning(qsizetype offset, const QString& message) { Add(offset, message, true); }
    // The attribute's place, else the element's.
    static qsizetype At(const XmlElementPosition& pos, const QString& attr) {
        // Falls back to the element's "<" when the attribute is absent, for example a required
        // setting that is missing.
        const XmlAttrPosition* a = pos.Attribute(attr);
        return a ? a->nameOffset : pos.start;
    }

    void CheckBool(const QDomElement& e, const XmlElementPosition& pos, const QString& who, const QString& attr) {
        // An absent attribute passes; any text other than True or False is an error, placed at the
        // attribute's name.
        if (!e.hasAttribute(attr) || IsBoolText(e.attribute(attr))) return;
        Error(At(pos, attr), QStringLiteral("%1: %2=%3 reads as False; write True or False")
                                 .arg(who, attr, Quoted(e.attribute(attr))));
    }

    void CheckInt(const QDomElement& e, const XmlElementPosition& pos, const QString& who, const QString& attr,
                  int low, int high) {
        // The trimmed text must convert to int and lie in the closed range [low, high]. With
        // hourly 0..59, " 5 " passes, while "60", "5.0" or a number too large for int fail.
        if (!e.hasAttribute(attr)) return;
        bool ok = false;
        const int v = e.attribute(attr).trimmed().toInt(&ok);
        if (ok && v >= low && v <= high) return;
        Error(At(pos, attr), QStringLiteral("%1: %2=%3 must be a whole number from %4 to %5")
                                 .arg(who, attr, Quoted(e.attribute(attr)))
                                 .arg(low)
                                 .arg(high));
    }

    void Schedule(const QDomElement& p, const XmlElementPosition& pos, const QString& who) {
        QString problem;
        // The reader yields an item, or null with problem set; the type defaults to Hourly, the
        // same default used for the range checks below.
        const auto item = ReadScheduleItem(p, now_, &problem);
        const QString type = GetAttr(p, QStringLiteral("scheduletype"), QStringLiteral("Hourly"));
        if (!problem.isEmpty()) {
            // The same order of checks as the reader's, to point at the attribute at fault.
            qsizetype at = At(pos, QStringLiteral("scheduletype"));
            // The empty branch leaves the error on scheduletype when an item was produced anyway
            // or the type itself cannot be created. Otherwise an unparsable start time, default
            // "12:00 AM", points at starttime, and anything else at startdate.
            if (item || !CreateScheduleItem(type, now_)) {
            } else if (!ParseDocTime(GetAttr(p, QStringLiteral("starttime"), QStringLiteral("12:00 AM")))) {
                at = At(pos, QStringLiteral("starttime"));
            } else {
                at = At(pos, QStringLiteral("startdate"));
            }
            Error(at, problem);
        }
        // Without an item, the per-type range checks would only repeat the schedule error.
        if (!item) return;
        // Each type checks only its own attribute; Weekly reads day0 to day6 as booleans.
        if (type == QLatin1String("Minutely")) CheckInt(p, pos, who, QStringLiteral("minutely"), 1, 1000000);
        if (type == QLatin1String("Hourly")) CheckInt(p, pos, who, QStringLiteral("hourly"), 0, 59);
        if (type == QLatin1String("Monthly")) CheckInt(p, pos, who, QStringLiteral("day"), 1, 31);
        if (type == QLatin1String("Weekly"))
            for (int i = 0; i < 7; ++i) CheckBool(p, pos, who, QStringLiteral("day") + QString::number(i));
    }

    void Process(const QDomElement& p, const XmlElementPosition& pos) {
        // Every <process> counts, including duplicates and those with errors.
        ++result_.processes;
        const QString who = QStringLiteral("process ") + Quoted(p.attribute(DocNames::Name));
        const QString guid = p.attribute(DocNames::Guid);
        // An empty guid is never compared. The first process with a guid is remembered with its
        // name and line, and each later one with the same guid gets a warning naming that first
        // one.
        if (!guid.isEmpty()) {
            if (processGuids_.contains(guid))
                Warning(At(pos, DocNames::Guid),
                        QStringLiteral("%1 has the guid %2 of process %3 (line %4); a schedule of either starts both")
                            .arg(who, guid, Quoted(processGuids_[guid].first))
                            .arg(processGuids_[guid].second));
            else
                processGuids_.insert(guid, {p.attribute(DocNames::Name), positions_.Line(pos.start)});
        }
        // The three flags of a process are read as booleans, so each must be True or False when
        // present.
        for (const QString& attr : {DocNames::Scheduled, DocNames::LogEvents, DocNames::RemoteEnabled})
            CheckBool(p, pos, who, attr);
        Schedule(p, pos, who);
        const QString password = p.attribute(DocNames::Password);
        // An empty password is not checked; a non-empty one must be in stored form.
        if (!password.isEmpty() && !IsStoredSecret(password))
            Error(At(pos, DocNames::Password),
                  who + QStringLiteral(": the remote-start password is not in its stored (encrypted) form, so "
                                       "remote starts are refused; store what `corvane secret` prints"));
        // A remote start sends alias, user id and password as the words of one line: with a
        // space in one of them the process can never be started remotely.
        if (!p.attribute(DocNames::Alias).isEmpty()) {
            // QChar::isSpace also counts tabs and other Unicode spaces, not only ' '.
            const auto spaced = [](const QString& v) { return std::any_of(v.begin(), v.end(), [](QChar c) { return c.isSpace(); }); };
            // Alias and user id are checked only when an alias is set.
            for (const QString& attr : {DocNames::Alias, DocNames::UserId})
                if (spaced(p.attribute(attr)))
                    Error(At(pos, attr), QStringLiteral("%1: the %2 \"%3\" holds a space, but a remote start sends it as "
                                                        "one word of its RUNPROC line, so it can never match")
                                             .arg(who, attr, p.attribute(attr)));
            // IsStoredSecret is tested first, so DecryptPassword only ever receives a value in
            // stored form.
            if (!password.isEmpty() && IsStoredSecret(password) && spaced(DecryptPassword(password)))
                Error(At(pos, DocNames::Password),
                      who + QStringLiteral(": the remote-start password holds a space, but a remote start sends it as "
                                           "one word of its RUNPROC line, so it can never match; store one without"));
        }
        // Of a process's children only <agents> is walked for tasks, with no parent; every child
        // takes its position first, whichever branch it goes to.
        for (QDomElement c = p.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            Next();
            if (c.tagName() == DocNames::Agents)
                Tasks(c, QDomElement());
            else
                Skip(c);
        }
    }

    void Tasks(const QDomElement& agents, const QDomElement& parent) {
        for (QDomElement t = agents.firstChildElement(); !t.isNull(); t = t.nextSiblingElement()) {
            const XmlElementPosition& pos = Next();
            if (t.tagName() == DocNames::Agent) {
                Task(t, pos, parent);
            } else {
                Error(pos.start, QStringLiteral("unexpected element <%1> in <agents>; only <agent> elements "
                                                "(tasks) belong there")
                                     .arg(t.tagName()));
                Skip(t);
            }
        }
    }

    // Outcomes is split on '\r' into outcomes, and each outcome on " + " into parts, compared
    // upper-cased; names keeps the first spelling of each part for the message. Outcomes
    // "Found\rFound + New" give {FOUND, NEW}: the filter "new" passes, while "Found + Old" gives
    // one error for Old.
    void Filter(const QDomElement& t, const XmlElementPosition& pos, const QString& who, const QDomElement& parent) {
        const QString filter = GetAttr(t, DocNames::Filter, QStringLiteral("(none)"));
        // A missing filter reads as (none); top-level tasks and (none) filters are never checked.
        if (parent.isNull() || filter == QLatin1String("(none)")) return;
        const TAgentType* parentType = FindAgentType(parent.attribute(DocNames::Type));
        if (!parentType) return; // reported at the parent
        const QString parentWho = QStringLiteral("task %1 [%2]").arg(Quoted(parent.attribute(DocNames::Name)), parentType->Caption);
        QSet<QString> produced;
        QStringList names;
        for (const QString& outcome : parentType->Outcomes.split(QLatin1Char('\r'), Qt::SkipEmptyParts))
            for (const QString& part : outcome.split(QStringLiteral(" + "))) {
                if (!produced.contains(part.toUpper())) names << part;
                produced.insert(part.toUpper());
            }
        // The parent names no outcome at all: only the empty filter matches its records.
        if (produced.isEmpty()) {
            if (filter.isEmpty()) return; // records without an outcome match the empty filter
            Error(At(pos, DocNames::Filter),
                  QStringLiteral("%1: the filter %2 names an outcome, but %3 hands on records without outcomes, so "
                                 "the task never runs; write (none)")
                      .arg(who, Quoted(filter), parentWho));
            return;
        }
        // The parent does produce outcomes, so an empty filter would match none of its records.
        if (filter.isEmpty()) {
            Error(At(pos, DocNames::Filter),
                  QStringLiteral("%1: the empty filter matches no record of %2; write (none) for every record")
                      .arg(who, parentWho));
            return;
        }
        // Each part of the filter is checked on its own, so a filter can get several errors.
        for (const QString& part : filter.split(QStringLiteral(" + ")))
            if (!produced.contains(part.toUpper()))
                Error(At(pos, DocNames::Filter),
                      QStringLiteral("%1: the filter %2 names the outcome %3, which %4 does not produce (it produces "
                                     "%5)")
                          .arg(who, Quoted(filter), Quoted(part), parentWho, names.join(QStringLiteral(", "))));
    }

    void Task(const QDomElement& t, const XmlElementPosition& pos, const QDomElement& parent) {
        ++result_.tasks;
        const QString typeText = t.attribute(DocNames::Type);
        const TAgentType* type = FindAgentType(typeText);
        QString who = QStringLiteral("task ") + Quoted(t.attribute(DocNames::Name));
        // With an unknown or missing type the settings are not checked, but the condition, the
        // filter and the child tasks still are.
        if (!type) {
            Error(At(pos, DocNames::Type),
                  t.hasAttribute(DocNames::Type)
                      ? QStringLiteral("%1: unknown task type %2; `corvane types` lists the types").arg(who, Quoted(typeText))
                      : QStringLiteral("%1 has no type attribute; `corvane types` lists the types").arg(who));
        } else {
            who += QStringLiteral(" [%1]").arg(type->Caption);
            // A type this build cannot run gives only a warning: the document loads, and the task
            // fails when it runs.
            if (!type->Available)
                Warning(At(pos, DocNames::Type),
                        QStringLiteral("%1: this build cannot run the task type; the task fails when it runs").arg(who));
            // Reported at the element, since no single attribute is at fault.
            if (type->NeedsParentData && parent.isNull())
                Error(pos.start, QStringLiteral("%1: this task type runs only under a task that hands on records").arg(who));
            Settings(t, pos, who, *type);
        }
        // A missing condition reads as "0". The trimmed text must be 0 to 3: " 2 " passes, while
        // "4" or "x" fail. Condition 3 also needs a <source> child.
        const QString condition = GetAttr(t, DocNames::Condition, QStringLiteral("0")).trimmed();
        bool numeric = false;
        const int c = condition.toInt(&numeric);
        if (!numeric || c < 0 || c > 3)
            Error(At(pos, DocNames::Condition),
                  QStringLiteral("%1: condition=%2 must be 0 (always), 1 (when no process errors), 2 (when process "
                                 "errors) or 3 (custom condition)")
                      .arg(who, Quoted(condition)));
        else if (c == 3 && FindChild(t, DocNames::Source).isNull())
            Error(At(pos, DocNames::Condition),
                  QStringLiteral("%1: condition=\"3\" (custom condition) needs a <source> child with the script").arg(who));
        // Run after the condition, with the enclosing task as parent (null at top level).
        Filter(t, pos, who, parent);

        // Nested <agents> get this task as their parent; every child takes its position before the
        // branch.
        for (QDomElement c2 = t.firstChildElement(); !c2.isNull(); c2 = c2.nextSiblingElement()) {
            Next();
            if (c2.tagName() == DocNames::Agents)
                Tasks(c2, t);
            else
                Skip(c2);
        }
    }

    // A setting named in angle brackets, such as "<source>", stands for a child element; mid(1,
    // size - 2) strips the brackets, giving "source".
    void Settings(const QDomElement& t, const XmlElementPosition& pos, const QString& who, const TAgentType& type) {
        for (const TSettingInfo& s : type.Settings) {
            const bool element = s.Name.startsWith(QLatin1Char('<'));
            const QString name = element ? s.Name.mid(1, s.Name.size() - 2) : s.Name;
            const bool present = element ? !FindChild(t, name).isNull() : t.hasAttribute(name);
            // A child element counts as set with text or with elements of its own (field lists).
            QString value = element ? FindChild(t, name).text() : t.attribute(name);
            // A child element whose text is blank but that holds elements is given a placeholder
            // value, so the required check counts it as set.
            if (element && value.trimmed().isEmpty() && !FindChild(t, name).firstChildElement().isNull())
                value = QStringLiteral("<%1>").arg(name);
            // An absent setting reads as its default, which may satisfy the requirement.
            if (s.Required && value.trimmed().isEmpty() && (present || s.Default.isEmpty())) {
                // A blank value fails when the setting is present, or absent with no default.
                // Absent with the default "5" passes; present as "" fails even with a default.
                Error(At(pos, name), QStringLiteral("%1: the required setting %2 is %3")
                                         .arg(who, Quoted(name), present ? QStringLiteral("empty") : QStringLiteral("missing")));
                // A setting already reported is not checked again as a secret or boolean.
                continue;
            }
            // An empty value is not a secret in the clear; a non-empty one must be in stored form.
            if (s.Secret && !value.isEmpty() && !IsStoredSecret(value))
                Error(At(pos, name), QStringLiteral("%1: the setting %2 is a secret in the clear; store what `corvane "
                                                    "secret` prints instead")
                                         .arg(who, Quoted(name)));
            // Attribute settings whose default is True or False are treated as booleans.
            if (!element && (s.Default == QLatin1String("True") || s.Default == QLatin1String("False")))
                CheckBool(t, pos, who, name);
        }
    }

    QString text_;
    QDateTime now_;
    // The position index of text_, walked in step with the DOM through index_.
    XmlPositions positions_;
    size_t index_ = 0;
    ValidationResult result_;
    // Maps a guid to the name and line of the first process that had it.
    QHash<QString, QPair<QString, int>> processGuids_;
};

} // namespace

// Only errors count; warnings are left out.
int ValidationResult::Errors() const {
    int n = 0;
    for (const ValidationProblem& p : problems)
        if (!p.warning) ++n;
    return n;
}

ValidationResult ValidateConfigurationText(const QByteArray& text, const QDateTime& now) {
    ValidationResult result = Validator(QString::fromUtf8(text), now).Run();
    // stable_sort orders by line, then column, and problems at the same place keep the order in
    // which they were found.
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const ValidationProblem& a, const ValidationProblem& b) {
                         return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
    return result;
}
