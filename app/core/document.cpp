/*
 * Loads, parses, saves and backs up the configuration XML held by ConfigDocument. Each parse first
 * counts element depth with a streaming reader and then builds a DOM into a local document, so a
 * failed parse leaves the held document as it was. Load falls back to the backup file when the
 * main file will not parse; Reload and LoadFromText do not. Adopt swaps a freshly parsed document
 * in under the write lock and then rewrites the backup from it.
 */
#include "core/document.h"

#include "platform/files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <sys/stat.h>

namespace {

// Far above any real configuration; deeper documents would exhaust the stack of the
// recursive DOM code (parsing, saving, freeing).
constexpr int MaxNesting = 256;

// Counts nesting with the streaming reader, which needs no recursion.
bool NestingWithinLimit(const QByteArray& text, QString* error, const QString& where) {
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // Depth is checked on each start tag, so the 257th nested start fails even when the rest
        // of the text is well formed.
        if (token == QXmlStreamReader::StartElement && ++depth > MaxNesting) {
            if (error)
                *error = QString("%1, line %2: elements are nested more than %3 levels deep")
                             .arg(where)
                             .arg(reader.lineNumber())
                             .arg(MaxNesting);
            return false;
        }
        // On ill-formed text the reader's atEnd turns true at the error and the loop ends; the DOM
        // parser below then reports the fault with its line and column.
        if (token == QXmlStreamReader::EndElement) --depth;
    }
    return true; // syntax errors are reported by the parser
}

bool Parse(const QByteArray& text, QDomDocument& doc, QString* error, const QString& where) {
    if (!NestingWithinLimit(text, error, where)) return false;
    QString message;
    int line = 0, column = 0;
    QDomDocument parsed;
    // Parsing into a local document keeps the caller's doc untouched when the text is refused.
    if (!parsed.setContent(text, &message, &line, &column)) {
        if (error) *error = QString("%1, line %2, column %3: %4").arg(where).arg(line).arg(column).arg(message);
        return false;
    }
    // Text with no root element parses without error; refusing it means a successful parse yields
    // a document with a root.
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

// Cuts the last four characters: "cfg/main.ccd" gives "cfg/main.~ccd".
QString ConfigDocument::BackupPath(const QString& path) { return path.left(path.size() - 4) + ".~ccd"; }

// The write lock covers only the swap; ToText takes its own read lock afterwards. The backup gets
// the document file's permission bits (masked with 07777), or 0600 when stat fails. Any failure to
// write the backup is ignored and the load still counts as good. Clearing notice_ drops the
// message of an earlier fallback load.
void ConfigDocument::Adopt(const QDomDocument& doc, const QString& path) {
    {
        QWriteLocker lock(&lock_);
        doc_ = doc;
        fromBackup_ = false;
    }
    // Keep a copy of the last document that loaded cleanly, as private as the document.
    struct stat st {};
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0600;
    QString ignored;
    TAtomicFile backup(BackupPath(path));
    const QByteArray backupText = ToText();
    if (backup.Open(ignored, mode)) {
        backup.SetMode(mode);
        // Commit runs only after the whole text was written.
        if (backup.Write(backupText, ignored)) (void)backup.Commit(ignored);
    }
    notice_.clear();
}

bool ConfigDocument::Reload(const QString& path, QString* error) {
    QDomDocument doc;
    if (!ParseFile(path, doc, error)) return false;
    Adopt(doc, path);
    return true;
}

// The main file's error is kept apart from the caller's error, so that both reasons can be
// reported when the backup fails too.
bool ConfigDocument::Load(const QString& path, QString* error) {
    QDomDocument doc;
    QString mainError;
    if (ParseFile(path, doc, &mainError)) {
        Adopt(doc, path);
        return true;
    }
    QString backupError;
    if (ParseFile(BackupPath(path), doc, &backupError)) {
        // The next save replaces the damaged file: keep it aside first, it may hold newer work.
        const QString kept = path + ".damaged-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
        QString keepError;
        // Copying is tried only for a regular file. A missing file gives no keepError and, through
        // the condition below, the first message form; a file that exists but could not be copied
        // gives the first form with the "could not be kept aside" sentence.
        if (!QFileInfo(path).isFile() || !QFile::copy(path, kept))
            keepError = QFileInfo(path).isFile() ? QString(" It could not be kept aside as \"%1\".").arg(kept)
                                                 : QString();
        if (!keepError.isEmpty() || !QFileInfo(path).isFile())
            notice_ = QString("The configuration could not be loaded: %1. The last good copy \"%2\" was "
                              "loaded instead.%3")
                          .arg(mainError, BackupPath(path), keepError);
        else
            notice_ = QString("The configuration could not be loaded: %1. It was kept as \"%2\"; the last good "
                              "copy \"%3\" was loaded instead.")
                          .arg(mainError, kept, BackupPath(path));
        // Unlike Adopt, this path does not rewrite the backup, so the good copy stays the file
        // just loaded, and notice_ stays set for the caller.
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

// Touches no file and no backup, and leaves notice_ as it was.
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
    // Indented by two spaces per nesting level.
    QByteArray text = doc_.toByteArray(2);
    // The file ends with the root's closing tag (process import inserts before it).
    while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
    return text;
}

bool ConfigDocument::Save(const QString& path, QString* error) const {
    // Written with mode 0600 through the atomic file helper.
    return WriteFileAtomically(path, ToText(), error, 0600);
}

// Only the root's direct child elements are compared, and the first match is returned.
QDomElement ConfigDocument::FindProcess(const QString& key, bool byName) const {
    QReadLocker lock(&lock_);
    const QString attr = byName ? "name" : "guid";
    for (QDomElement p = Root().firstChildElement(); !p.isNull(); p = p.nextSiblingElement())
        if (p.attribute(attr) == key) return p;
    return {};
}
