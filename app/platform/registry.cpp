/*
 * Maps a key tree onto one ProfileFile. Section turns hive and key path into a section name, and
 * values become keys of that section. Sub-keys are found by prefix over section names, without
 * regard to case.
 */
#include "platform/registry.h"

#include "platform/home.h"

#include <QSet>

namespace {
const char* HiveName(Registry::Hive hive) {
    // Any hive other than LocalMachine maps to HKEY_CURRENT_USER.
    return hive == Registry::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}
} // namespace

Registry::Registry(Hive hive) : Registry(hive, HomePath("registry.ini")) {}

Registry::Registry(Hive hive, const QString& iniPath) : hive_(hive), file_(iniPath) {}

QString Registry::Section(const QString& key) const {
    QString k = key;
    while (k.startsWith('\\')) k.remove(0, 1);
    while (k.endsWith('\\')) k.chop(1);
    // Outer backslashes are stripped, so "\Software\X\" under CurrentUser becomes
    // "HKEY_CURRENT_USER\Software\X".
    return QString(HiveName(hive_)) + "\\" + k;
}

bool Registry::KeyExists(const QString& key) const {
    const QString prefix = Section(key).toLower();
    for (const QString& s : file_.ReadSections()) {
        const QString lower = s.toLower();
        // A key exists when its own section or any deeper section does, even when no section is
        // named for the key itself.
        if (lower == prefix || lower.startsWith(prefix + "\\")) return true;
    }
    return false;
}

bool Registry::ValueExists(const QString& key, const QString& name) const {
    return file_.Find(Section(key), name).has_value();
}

QString Registry::ReadString(const QString& key, const QString& name, const QString& def) const {
    return file_.ReadString(Section(key), name, def);
}

bool Registry::ReadBool(const QString& key, const QString& name, bool def) const {
    const auto v = file_.Find(Section(key), name);
    if (!v) return def;
    const QString t = v->trimmed().toUpper();
    // Only "1" and "true" in any case read as true; any other stored text reads as false, not as
    // def.
    return t == "1" || t == "TRUE";
}

bool Registry::WriteString(const QString& key, const QString& name, const QString& value) {
    return file_.WriteString(Section(key), name, value);
}

bool Registry::WriteBool(const QString& key, const QString& name, bool value) {
    return file_.WriteString(Section(key), name, value ? "1" : "0");
}

QStringList Registry::ValueNames(const QString& key) const { return file_.ReadSection(Section(key)); }

QStringList Registry::SubKeys(const QString& key) const {
    const QString prefix = Section(key) + "\\";
    QStringList names;
    QSet<QString> seen;
    for (const QString& s : file_.ReadSections()) {
        if (!s.startsWith(prefix, Qt::CaseInsensitive)) continue;
        // Only the first path part after the prefix is taken, so section "A\B\C" under key A gives
        // "B"; names that differ only in case keep the first spelling.
        const QString child = s.mid(prefix.size()).section('\\', 0, 0);
        if (!child.isEmpty() && !seen.contains(child.toLower())) {
            seen.insert(child.toLower());
            names << child;
        }
    }
    return names;
}

bool Registry::DeleteKey(const QString& key) {
    const QString self = Section(key);
    for (const QString& s : file_.ReadSections()) {
        // Each erase rereads and rewrites the file; the first failure stops the loop and leaves
        // sections erased before it gone.
        if (s.compare(self, Qt::CaseInsensitive) == 0 || s.startsWith(self + "\\", Qt::CaseInsensitive))
            if (!file_.EraseSection(s)) return false;
    }
    return true;
}
