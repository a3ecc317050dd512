#include "core/document.h"

#include "platform/files.h"

#include <QFileInfo>

namespace {

bool Parse(const QByteArray& text, QDomDocument& doc, QString* error, const QString& where) {
    QString message;
    int line = 0, column = 0;
    QDomDocument parsed;
    if (!parsed.setContent(text, &message, &line, &column)) {
        if (error) *error = QString("%1, line %2, column %3: %4").arg(where).arg(line).arg(column).arg(message);
        return false;
    }
    if (parsed.documentElement().isNull()) {
        if (error) *error = QString("%1: the file holds no document element").arg(where);
        return false;
    }
    doc = parsed;
    return true;
}

bool ParseFile(const QString& path, QDomDocument& doc, QString* error) {
    QByteArray text;
    if (!ReadWholeFile(path, text, error)) return false;
    return Parse(text, doc, error, "\"" + path + "\"");
}

} // namespace

QString ConfigDocument::BackupPath(const QString& path) { return path.left(path.size() - 4) + ".~ccd"; }

bool ConfigDocument::Load(const QString& path, QString* error) {
    QDomDocument doc;
    QString mainError;
    if (ParseFile(path, doc, &mainError)) {
        {
            QWriteLocker lock(&lock_);
            doc_ = doc;
            fromBackup_ = false;
        }
        // Keep a copy of the last document that loaded cleanly.
        QString ignored;
        WriteFileAtomically(BackupPath(path), ToText(), &ignored);
        return true;
    }
    QString backupError;
    if (ParseFile(BackupPath(path), doc, &backupError)) {
        QWriteLocker lock(&lock_);
        doc_ = doc;
        fromBackup_ = true;
        return true;
    }
    if (error)
        *error = QString("The configuration cannot be loaded. %1. Its backup cannot be used either: %2.")
                     .arg(mainError, backupError);
    return false;
}

bool ConfigDocument::LoadFromText(const QByteArray& text, QString* error) {
    QDomDocument doc;
    if (!Parse(text, doc, error, "configuration text")) return false;
    QWriteLocker lock(&lock_);
    doc_ = doc;
    fromBackup_ = false;
    return true;
}

QByteArray ConfigDocument::ToText() const {
    QReadLocker lock(&lock_);
    QByteArray text = doc_.toByteArray(2);
    // The file ends with the root's closing tag (process import inserts before it).
    while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
    return text;
}

bool ConfigDocument::Save(const QString& path, QString* error) const {
    return WriteFileAtomically(path, ToText(), error);
}

QDomElement ConfigDocument::FindProcess(const QString& key, bool byName) const {
    QReadLocker lock(&lock_);
    const QString attr = byName ? "name" : "guid";
    for (QDomElement p = Root().firstChildElement(); !p.isNull(); p = p.nextSiblingElement())
        if (p.attribute(attr) == key) return p;
    return {};
}
