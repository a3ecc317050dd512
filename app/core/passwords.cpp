#include "core/passwords.h"

#include "core/settings.h"

#include "nest.h"

namespace {
QMutex nestMutex;
QByteArray programKey = Settings::DefaultPasswordKey;

QString CallWithProgramKey(const char* (*fn)(const char*), const QString& text) {
    if (text.isEmpty()) return {};
    const QByteArray input = text.toUtf8();
    QMutexLocker lock(&nestMutex);
    NE_SetKey(programKey.constData());
    // The library owns the result until its next call: copy it while the lock is held.
    return QString::fromUtf8(fn(input.constData()));
}
} // namespace

QMutex& NestLock() { return nestMutex; }

void SetProgramKey(const QString& key) {
    QMutexLocker lock(&nestMutex);
    programKey = key.toUtf8();
}

QString EncryptPassword(const QString& plain) { return CallWithProgramKey(&NE_EncryptString, plain); }

QString DecryptPassword(const QString& stored) { return CallWithProgramKey(&NE_DecryptString, stored); }
