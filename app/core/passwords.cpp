#include "core/passwords.h"

#include "core/settings.h"

#include "nest.h"

#include <QCryptographicHash>
#include <QHash>

namespace {
QMutex nestMutex;
// Digests of decrypted stored passwords by stored text, under the current program key.
QMutex digestMutex;
QHash<QString, QByteArray> storedDigests;
constexpr qsizetype MaxStoredDigests = 4096;

QByteArray Digest(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}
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
    {
        QMutexLocker lock(&nestMutex);
        programKey = key.toUtf8();
    }
    QMutexLocker lock(&digestMutex);
    storedDigests.clear();
}

bool StoredPasswordMatches(const QString& stored, const QString& given) {
    QByteArray expected;
    {
        QMutexLocker lock(&digestMutex);
        expected = storedDigests.value(stored);
    }
    if (expected.isEmpty()) {
        expected = Digest(DecryptPassword(stored));
        QMutexLocker lock(&digestMutex);
        if (storedDigests.size() >= MaxStoredDigests) storedDigests.clear();
        storedDigests.insert(stored, expected);
    }
    // Digests of equal length: compared without an early exit.
    const QByteArray actual = Digest(given);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < actual.size(); ++i) diff |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return diff == 0;
}

QString EncryptPassword(const QString& plain) { return CallWithProgramKey(&NE_EncryptString, plain); }

QString DecryptPassword(const QString& stored) { return CallWithProgramKey(&NE_DecryptString, stored); }

bool IsStoredSecret(const QString& value) {
    if (value.isEmpty() || value.size() % 4 != 0) return false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        // Padding only in the last two places.
        if (!alphabet && !(c == '=' && i >= value.size() - 2 && (i == value.size() - 1 || value[i + 1] == '=')))
            return false;
    }
    const QString plain = DecryptPassword(value);
    if (plain.isEmpty()) return false;
    // Bytes that are not UTF-8 come back as replacement characters; control characters
    // do not occur in a typed secret.
    for (const QChar c : plain)
        if (c == QChar::ReplacementCharacter || c.category() == QChar::Other_Control) return false;
    return EncryptPassword(plain) == value;
}
