#pragma once
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <optional>

// Global fields: named values every process can refer to as {name}. They live in the
// section "Globals" of globals.ini, one "key=value" line each. A password field is stored
// under the key "*" + name with its value encrypted; the "*" is a flag, not part of the name.

// One entry of the "Globals" section.
struct GlobalField {
    QString name;          // without the "*" flag
    QString stored;        // the value as in the file: encrypted for a password field
    bool password = false; // stored under "*" + name

    // The value as the user typed it: decrypted for a password field.
    QString PlainValue() const;
    // What lists show: "********" for a password field, else the value.
    QString ShownValue() const;
};

// The "Globals" section as read once: many look-ups for the price of one file read.
class GlobalsSnapshot {
public:
    // The plain key equal to name (letter case ignored), else the decrypted key "*" + name;
    // nothing when neither exists.
    std::optional<QString> Lookup(const QString& name) const;

private:
    friend class GlobalFields;
    QHash<QString, QString> values_; // case-folded key -> value of its first line
};

// The global-fields store. Nothing is cached: every call reads or rewrites the file as it
// is then, so edits by other programs are seen on the next call, and a missing file reads
// as an empty section. Reads are safe from any thread; each write rewrites the whole file
// through a temporary file and a rename, so readers see the old or the new file, never a
// mix. Writes return false with *error saying what failed and where.
class GlobalFields {
public:
    // globals.ini in the program home, wherever the home is at the time of each call.
    GlobalFields() = default;
    explicit GlobalFields(QString path);

    QString Path() const;

    // Every field in file order; other sections are ignored.
    QList<GlobalField> List() const;
    GlobalsSnapshot Snapshot() const;
    // GlobalsSnapshot::Lookup on the file as it is now.
    std::optional<QString> Lookup(const QString& name) const;
    // The field as the Edit dialog opens it: the password key "*" + name wins over a plain
    // key of the same name.
    std::optional<GlobalField> Find(const QString& name) const;
    // True when the key name or "*" + name exists.
    bool Contains(const QString& name) const;

    // Adds a field at the end of the section, encrypting the value of a password field.
    // Refused when the name is taken, as a plain or a password field.
    bool Add(const QString& name, const QString& value, bool password, QString* error = nullptr);
    // Sets the value of a field, keeping its password flag (the flag never changes).
    bool Edit(const QString& name, const QString& value, QString* error = nullptr);
    // Gives a field another name in place, keeping its value and flag.
    bool Rename(const QString& name, const QString& newName, QString* error = nullptr);
    // Deletes the plain key name, or when there is none the key "*" + name.
    bool Delete(const QString& name, QString* error = nullptr);

    // Empty when name can be stored as a key, else the reason it cannot.
    static QString CheckName(const QString& name);

private:
    QString path_;
    // Makes each check-then-write of this object one step for the other threads.
    QMutex writeMutex_;
};

// The program-wide store on globals.ini in the program home.
GlobalFields& Globals();
