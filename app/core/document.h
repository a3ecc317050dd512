#pragma once
#include <QDomDocument>
#include <QReadWriteLock>
#include <QString>

// The configuration document: processes > process > agents > agent (nested through their
// own agents child). Run threads read it under a read lock; the user interface edits it
// under the write lock and saves it whole.
class ConfigDocument {
public:
    // Loads path; when it cannot be parsed, its ".~ccd" backup is loaded instead, and the
    // damaged file is first copied to "<path>.damaged-<date-time>" (see Notice). A good
    // load refreshes the backup with the document's own mode. Documents nested deeper than
    // 256 levels, and files that are not regular files, are refused. When neither can be read, returns false with
    // *error naming the file(s) and the parser's reason, and changes nothing on disk.
    bool Load(const QString& path, QString* error);
    // Loads path again, for a program that already runs a document: when it cannot be read
    // the document stays as it was (no backup is loaded) and *error says why.
    bool Reload(const QString& path, QString* error);
    // Parses XML text; false with *error (line and column) when it is not a document.
    bool LoadFromText(const QByteArray& text, QString* error);
    // Saves the whole document through a temporary file and a rename.
    bool Save(const QString& path, QString* error) const;
    QByteArray ToText() const;

    QDomDocument& Dom() { return doc_; }
    const QDomDocument& Dom() const { return doc_; }
    QDomElement Root() const { return doc_.documentElement(); }
    // True when Load fell back to the backup.
    bool LoadedFromBackup() const { return fromBackup_; }
    // After a load from the backup: what failed and where the damaged file was kept.
    const QString& Notice() const { return notice_; }

    QReadWriteLock& Lock() const { return lock_; }

    // The backup path: the document's path with its last four characters replaced by ".~ccd".
    static QString BackupPath(const QString& path);

    // The process element with that guid (or, when byName, that name), null when none.
    QDomElement FindProcess(const QString& key, bool byName = false) const;

private:
    void Adopt(const QDomDocument& doc, const QString& path);
    QDomDocument doc_;
    bool fromBackup_ = false;
    QString notice_;
    mutable QReadWriteLock lock_{QReadWriteLock::Recursive};
};
