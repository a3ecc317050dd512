/*
 * Implements the global-fields store on top of ProfileFile, reading the Globals section afresh on
 * each call and writing one key per call. A password field differs from a plain one only by the
 * leading "*" on its key. List strips that flag, while Lookup, Find, Edit, Rename and Delete add
 * it back when the plain key is absent or a password field is meant. Name and value checks run
 * before writeMutex_ is taken, and each check against the file's current contents runs under the
 * mutex together with the write that depends on it.
 */
#include "core/globals.h"

#include "core/helpers.h"
#include "core/passwords.h"
#include "platform/home.h"
#include "platform/profile.h"

namespace {

const QString Section = QStringLiteral("Globals");
// Prefix of a password field's key. CheckName refuses names that start with it, so a plain key can
// never read back as a password key.
const QString PasswordFlag = QStringLiteral("*");

// Lets every caller pass a null error pointer.
void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

QString DuplicateMessage(const QString& name) {
    return FillMarkers(QStringLiteral("Another field with the name \"%s\" already exists."), {name});
}

// Writes a field's line, encrypting the value of a password field.
bool WriteField(const QString& path, const QString& name, const QString& value, bool password,
                QString* error) {
    ProfileFile file(path);
    // A password field is written only in encrypted form, under the flagged key.
    const bool written = password ? file.WriteString(Section, PasswordFlag + name, EncryptPassword(value))
                                  : file.WriteString(Section, name, value);
    if (!written) SetError(error, file.ErrorText());
    return written;
}

// False with *error set when name or value cannot be stored.
bool CheckEntry(const QString& name, const QString& value, QString* error) {
    // Name rules come first, so a bad name is reported before a bad value.
    QString problem = GlobalFields::CheckName(name);
    // A line break would split the entry into lines of their own.
    if (problem.isEmpty() && (value.contains('\n') || value.contains('\r')))
        problem = QString("The value of the field \"%1\" cannot contain a line break.").arg(name);
    if (problem.isEmpty()) return true;
    SetError(error, problem);
    return false;
}

} // namespace

// Decrypts on each call; stored keeps the encrypted text.
QString GlobalField::PlainValue() const {
    return password ? DecryptPassword(stored) : stored;
}

QString GlobalField::ShownValue() const {
    return password ? QStringLiteral("********") : stored;
}

std::optional<QString> GlobalsSnapshot::Lookup(const QString& name) const {
    if (auto it = values_.constFind(name.toCaseFolded()); it != values_.constEnd()) return *it;
    if (auto it = values_.constFind((PasswordFlag + name).toCaseFolded()); it != values_.constEnd())
        return DecryptPassword(*it);
    return std::nullopt;
}

GlobalFields::GlobalFields(QString path) : path_(std::move(path)) {}

QString GlobalFields::Path() const {
    // An empty path means globals.ini in the program home, resolved again on each call.
    return path_.isEmpty() ? HomePath(QStringLiteral("globals.ini")) : path_;
}

QList<GlobalField> GlobalFields::List() const {
    QList<GlobalField> fields;
    for (const auto& [key, value] : ProfileFile(Path()).ReadSectionValues(Section)) {
        // The flag is one character, so mid(1) strips it.
        const bool password = key.startsWith(PasswordFlag);
        fields.append({password ? key.mid(1) : key, value, password});
    }
    return fields;
}

GlobalsSnapshot GlobalFields::Snapshot() const {
    GlobalsSnapshot snapshot;
    // The first line of a key wins, as it does for single reads of the file.
    for (const auto& [key, value] : ProfileFile(Path()).ReadSectionValues(Section)) {
        // The "*" stays in the folded key, so a plain key and its password twin are both kept for
        // Lookup.
        const QString folded = key.toCaseFolded();
        if (!snapshot.values_.contains(folded)) snapshot.values_.insert(folded, value);
    }
    return snapshot;
}

std::optional<QString> GlobalFields::Lookup(const QString& name) const {
    return Snapshot().Lookup(name);
}

// A password match returns at once, while a plain match is held in case a password key of the same
// name comes later. Example: lines Pass=x then *pass=y give the password field.
std::optional<GlobalField> GlobalFields::Find(const QString& name) const {
    std::optional<GlobalField> plain;
    for (const GlobalField& f : List()) {
        if (f.name.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (f.password) return f;
        if (!plain) plain = f;
    }
    return plain;
}

// List has already stripped the flag, so one comparison covers both the plain and the password
// key.
bool GlobalFields::Contains(const QString& name) const {
    for (const GlobalField& f : List())
        if (f.name.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The checks run in order, and only the first problem found is reported.
QString GlobalFields::CheckName(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("You must specify the name of the field.");
    // Each of these would make the line read back as another key, a section or a comment.
    if (name.contains('=') || name.contains('\n') || name.contains('\r'))
        return QString("The field name \"%1\" cannot contain \"=\" or a line break.").arg(name);
    // A leading "*" would read back as a password field, "[" would start a section, and ";" or "#"
    // would start a comment.
    for (const QChar c : {QChar('*'), QChar('['), QChar(';'), QChar('#')})
        if (name.startsWith(c))
            return QString("The field name \"%1\" cannot begin with \"%2\".").arg(name, c);
    if (name.trimmed() != name)
        return QString("The field name \"%1\" cannot begin or end with a blank.").arg(name);
    return {};
}

// Contains is checked under the mutex, so two threads cannot both add the same name through this
// object.
bool GlobalFields::Add(const QString& name, const QString& value, bool password, QString* error) {
    if (!CheckEntry(name, value, error)) return false;
    QMutexLocker lock(&writeMutex_);
    if (Contains(name)) {
        SetError(error, DuplicateMessage(name));
        return false;
    }
    return WriteField(Path(), name, value, password, error);
}

bool GlobalFields::Edit(const QString& name, const QString& value, QString* error) {
    if (!CheckEntry(name, value, error)) return false;
    QMutexLocker lock(&writeMutex_);
    // The flag is taken from the file rather than from the caller, so an edit never changes it.
    const bool password = ProfileFile(Path()).Find(Section, PasswordFlag + name).has_value();
    return WriteField(Path(), name, value, password, error);
}

bool GlobalFields::Rename(const QString& name, const QString& newName, QString* error) {
    if (const QString problem = CheckName(newName); !problem.isEmpty()) {
        SetError(error, problem);
        return false;
    }
    QMutexLocker lock(&writeMutex_);
    // Find prefers the password key when both exist, so the rename moves that one.
    const std::optional<GlobalField> field = Find(name);
    if (!field) {
        SetError(error, QString("There is no field named \"%1\" in \"%2\".").arg(name, Path()));
        return false;
    }
    // A change of letter case only renames the field onto itself.
    if (newName.compare(name, Qt::CaseInsensitive) != 0 && Contains(newName)) {
        SetError(error, DuplicateMessage(newName));
        return false;
    }
    const QString flag = field->password ? PasswordFlag : QString();
    ProfileFile file(Path());
    // The key is renamed using the letter case found in the file and keeps its flag.
    if (file.RenameKey(Section, flag + field->name, flag + newName)) return true;
    SetError(error, file.ErrorText());
    return false;
}

bool GlobalFields::Delete(const QString& name, QString* error) {
    QMutexLocker lock(&writeMutex_);
    ProfileFile file(Path());
    // The plain key is preferred; the flagged key is named only when no plain key exists.
    const QString key = file.Find(Section, name) ? name : PasswordFlag + name;
    if (file.DeleteKey(Section, key)) return true;
    SetError(error, file.ErrorText());
    return false;
}

GlobalFields& Globals() {
    // Made on first use; C++ makes the initialisation of a function-local static happen once even
    // across threads.
    static GlobalFields globals;
    return globals;
}
