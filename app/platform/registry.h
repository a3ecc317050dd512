#pragma once
#include "platform/profile.h"

#include <QString>
#include <QStringList>

// The program's registry: both hives live in registry.ini in the program home, one
// section per key, named by hive and key path ("HKEY_LOCAL_MACHINE\Software\...").
class Registry {
public:
    enum Hive { LocalMachine, CurrentUser };
    // The program's own key, under which tips, mail and update settings live.
    static constexpr const char* ProgramKey = "Software\\Tarnwell\\Corvane";

    explicit Registry(Hive hive = LocalMachine);
    // Uses another file than registry.ini in the program home (tests).
    Registry(Hive hive, const QString& iniPath);

    bool KeyExists(const QString& key) const;
    bool ValueExists(const QString& key, const QString& name) const;
    QString ReadString(const QString& key, const QString& name, const QString& def = {}) const;
    bool ReadBool(const QString& key, const QString& name, bool def) const;
    bool WriteString(const QString& key, const QString& name, const QString& value);
    bool WriteBool(const QString& key, const QString& name, bool value);
    // Names of the values of a key, in file order.
    QStringList ValueNames(const QString& key) const;
    // Names of the direct sub-keys of a key, in file order.
    QStringList SubKeys(const QString& key) const;
    // Deletes a key with its values and all its sub-keys.
    bool DeleteKey(const QString& key);
    QString ErrorText() const { return file_.ErrorText(); }

private:
    QString Section(const QString& key) const;
    Hive hive_;
    ProfileFile file_;
};
