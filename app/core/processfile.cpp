/*
 * Moves single processes between files of their own and the configuration text. Export copies a
 * process element into a document of its own and writes it with no added indentation, ending in CR
 * LF. Import checks the file with XmlPositions, which keeps the text offsets of each element, and
 * gives the process and each task a new guid when theirs is empty or already used in the
 * configuration. It applies those changes as edits to the file's own text, so all other formatting
 * stays. InsertProcessText then splices the result before </processes> and parses the whole text
 * to accept it.
 */
#include "core/processfile.h"

#include "core/agent.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/xmlpositions.h"

#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

// A task whose type keeps another element's guid in its own guid attribute (Run Process).
bool GuidIsReference(const QDomElement& task) {
    // The type's settings decide it: only a type that lists a setting named guid makes the
    // attribute a reference; an unknown type keeps the guid as its own.
    const TAgentType* type = FindAgentType(task.attribute(DocNames::Type));
    if (!type) return false;
    return std::any_of(type->Settings.begin(), type->Settings.end(),
                       [](const TSettingInfo& s) { return s.Name == DocNames::Guid; });
}

// Descends to every depth, so nested tasks are collected too; empty guids and referenced ones are
// left out, because they do not name the task itself.
void CollectTaskGuids(const QDomElement& e, QSet<QString>& guids) {
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        if (c.tagName() == DocNames::Agent && !GuidIsReference(c) && !c.attribute(DocNames::Guid).isEmpty())
            guids.insert(c.attribute(DocNames::Guid));
        CollectTaskGuids(c, guids);
    }
}

// One splice of the text: remove characters at offset, then insert the new text there.
struct TextEdit {
    qsizetype offset;
    qsizetype remove;
    QString insert;
};

// Sets the guid of the element at position e: replaces its value, or adds the attribute
// right after the tag name.
TextEdit GuidEdit(const XmlElementPosition& e, const QString& guid) {
    // An existing value has only the characters between its quotes replaced; a missing attribute
    // is inserted just past "<" and the tag name, so for a five-character tag starting at offset
    // 10 it goes in at 16.
    if (const XmlAttrPosition* a = e.Attribute(DocNames::Guid)) return {a->valueOffset, a->valueLength, guid};
    return {e.start + 1 + e.tag.size(), 0, QStringLiteral(" guid=\"%1\"").arg(guid)};
}

} // namespace

QByteArray ExportProcessText(const QDomElement& process) {
    QDomDocument copy;
    copy.appendChild(copy.importNode(process, true));
    // Indent -1 adds no indentation; trailing line breaks are trimmed so that exactly one CR LF
    // ends the text.
    QByteArray text = copy.toByteArray(-1);
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    return text + "\r\n";
}

bool InsertProcessText(const QByteArray& configText, const QByteArray& processText, QByteArray* result,
                       QString* error) {
    // The configuration's lines, each followed by CR LF.
    QByteArray text;
    text.reserve(configText.size() + processText.size() + 64);
    // Every line is rewritten to end in CR LF, whatever the configuration used: "a\nb\n" splits
    // into "a", "b" and "", giving "a\r\nb\r\n\r\n", and the chop below drops the extra pair,
    // leaving "a\r\nb\r\n".
    for (QByteArray line : configText.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        text += line + "\r\n";
    }
    if (configText.endsWith('\n')) text.chop(2); // split() gives an empty last piece

    const QByteArray closing = "</processes>";
    // The last closing tag is used; it and everything after it are dropped and replaced by the
    // process followed by a bare </processes>.
    const qsizetype at = text.lastIndexOf(closing);
    if (at >= 0) {
        text.truncate(at);
    } else {
        // An empty root written as one tag: open it again.
        static const QRegularExpression emptyRoot(QStringLiteral("<processes(\\s[^>]*)?/>"));
        const QString asText = QString::fromUtf8(text);
        const QRegularExpressionMatch m = emptyRoot.match(asText);
        if (!m.hasMatch()) {
            *error =
                QStringLiteral("the configuration has no <processes> root element to add the process to");
            return false;
        }
        // Only the text before the match is kept; whatever followed the self-closing root is
        // dropped.
        text = (asText.left(m.capturedStart()) + "<processes" + m.captured(1) + ">").toUtf8();
    }
    text += processText;
    text += closing;

    QDomDocument check;
    QString message;
    int line = 0, column = 0;
    // Parsing the whole result is the acceptance test; on failure *result is left untouched.
    if (!check.setContent(text, &message, &line, &column)) {
        *error = QStringLiteral("the file is not a process (line %1, column %2 of the result: %3)")
                     .arg(line)
                     .arg(column)
                     .arg(message);
        return false;
    }
    *result = text;
    return true;
}

bool ImportProcessText(const QByteArray& configText, const QByteArray& processText, QByteArray* result,
                       ImportedProcess* imported, QString* error) {
    const QString text = QString::fromUtf8(processText);
    XmlPositions positions;
    QString reason;
    qsizetype at = 0;
    // The offset of the first problem is turned into a line and a column for the message.
    if (!positions.Build(text, 256, &reason, &at)) {
        *error = QStringLiteral("line %1, column %2: %3").arg(positions.Line(at)).arg(positions.Column(at)).arg(reason);
        return false;
    }
    // Build succeeded, so at least one element exists, and the first in the list is the root.
    const XmlElementPosition& root = positions.Elements().front();
    if (root.tag != DocNames::Process) {
        *error = QStringLiteral("it holds a <%1> element, not a <process>").arg(root.tag);
        return false;
    }
    QDomDocument process;
    QDomDocument config;
    // The text is parsed a second time with QDomDocument for the walk below, whose element order
    // must match the positions.
    if (!process.setContent(text) || !config.setContent(configText)) {
        *error = QStringLiteral("the configuration is not a document");
        return false;
    }

    QHash<QString, QString> processGuids; // guid -> name
    // Only direct process children of the root are read; when two share a guid, the first one's
    // name is kept for the message.
    for (QDomElement p = config.documentElement().firstChildElement(DocNames::Process); !p.isNull();
         p = p.nextSiblingElement(DocNames::Process))
        if (!processGuids.contains(p.attribute(DocNames::Guid)))
            processGuids.insert(p.attribute(DocNames::Guid), p.attribute(DocNames::Name));
    QSet<QString> taskGuids;
    CollectTaskGuids(config.documentElement(), taskGuids);

    ImportedProcess out;
    std::vector<TextEdit> edits;
    const QDomElement p = process.documentElement();
    out.name = p.attribute(DocNames::Name);
    out.guid = p.attribute(DocNames::Guid);
    // clashedWith stays empty when the old guid was empty rather than taken.
    if (out.guid.isEmpty() || processGuids.contains(out.guid)) {
        out.guidRenewed = true;
        out.clashedGuid = out.guid;
        out.clashedWith = processGuids.value(out.guid);
        out.guid = NewGuid();
        edits.push_back(GuidEdit(root, out.guid));
    }
    // Elements in document order match the positions one to one.
    size_t index = 0;
    // index advances once per element in document order, the same order the positions were built
    // in, so pos is the position of e.
    std::function<void(const QDomElement&)> walk = [&](const QDomElement& e) {
        const XmlElementPosition& pos = positions.Elements()[index++];
        if (e.tagName() == DocNames::Agent) {
            ++out.tasks;
            const QString guid = e.attribute(DocNames::Guid);
            if (!GuidIsReference(e)) {
                // Every new and every kept guid joins taskGuids, so a guid used twice inside the
                // imported process is renewed from its second use on.
                if (guid.isEmpty() || taskGuids.contains(guid)) {
                    const QString fresh = NewGuid();
                    edits.push_back(GuidEdit(pos, fresh));
                    taskGuids.insert(fresh);
                    ++out.renewedTaskGuids;
                } else {
                    taskGuids.insert(guid);
                }
            }
        }
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            walk(c);
    };
    walk(p);

    QString edited = text;
    // Edits are applied from the highest offset down, so each splice leaves the offsets of the
    // earlier ones valid; front to back, the first insertion would shift every later offset.
    std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.offset > b.offset; });
    for (const TextEdit& e : edits)
        edited.replace(e.offset, e.remove, e.insert);
    // What stands before the process (a declaration, comments) has no place inside the root.
    edited.remove(0, root.start);
    if (!InsertProcessText(configText, edited.toUtf8(), result, error)) return false;
    if (imported) *imported = out;
    return true;
}

// Recurses through the whole tree; failures of the children follow those of the element itself.
QStringList DeleteStateFiles(const QDomElement& e, const QString& dataDir) {
    QStringList failed;
    const QString guid = e.attribute(DocNames::Guid);
    // A guid is a file name here: one that names another folder is not followed.
    if (!guid.isEmpty() && !guid.contains(QLatin1Char('/')) && guid != QLatin1String("..")) {
        // dataDir is joined to the guid with no separator, so it must end with "/"; a file that
        // does not exist is not a failure.
        for (const char* ext : {".bak", ".dat", ".next", ".lock"}) {
            QFile file(dataDir + guid + ext);
            if (file.exists() && !file.remove()) failed << file.fileName() + ": " + file.errorString();
        }
    }
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        failed << DeleteStateFiles(c, dataDir);
    return failed;
}
