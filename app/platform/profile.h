#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// An INI-style profile file ("[Section]" and "key=value" lines). Section and key names
// compare without regard to case. Nothing is cached: every read parses the file as it is
// now, so edits by other programs are seen at once. Writes rewrite the file through a
// temporary file and a rename, keeping every other line (order, comments) as it was.
class ProfileFile {
public:
    explicit ProfileFile(QString path);

    const QString& Path() const { return path_; }
    bool Exists() const;

    QString ReadString(const QString& section, const QString& key, const QString& def = {}) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    std::optional<QString> Find(const QString& section, const QString& key) const;
    // Keys of a section in file order (the spelling of the file).
    QStringList ReadSection(const QString& section) const;
    // Key and value pairs of a section in file order, from one reading of the file.
    QList<std::pair<QString, QString>> ReadSectionValues(const QString& section) const;
    QStringList ReadSections() const;
    bool SectionExists(const QString& section) const;

    // Each write returns false with ErrorText() set when the file cannot be written.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool DeleteKey(const QString& section, const QString& key);
    // Gives a key another name in place, keeping its value and position; false when absent.
    bool RenameKey(const QString& section, const QString& key, const QString& newKey);
    bool EraseSection(const QString& section);
    QString ErrorText() const { return error_; }

private:
    QStringList ReadLines() const;
    bool WriteLines(const QStringList& lines);
    QString path_;
    QString error_;
};
