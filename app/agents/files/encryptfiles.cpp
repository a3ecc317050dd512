#include "agents/files/encryptfiles.h"

#include "core/helpers.h"
#include "core/passwords.h"
#include "core/substitution.h"

#include "nest.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

const QString EncryptAttr = QStringLiteral("encrypt");
const QString InputAttr = QStringLiteral("input");
const QString OutputAttr = QStringLiteral("output");
const QString SecretAttr = QStringLiteral("secret");

struct NestResult {
    bool ok;
    QString error; // the library's reason when it failed
};

// The key is library-wide: no other caller may set another between the two calls.
NestResult RunNest(bool encrypt, const QString& key, const QString& input, const QString& output) {
    const QByteArray keyBytes = key.toUtf8();
    const QByteArray source = QFile::encodeName(input);
    const QByteArray destination = QFile::encodeName(output);
    QMutexLocker lock(&NestLock());
    NE_SetKey(keyBytes.constData());
    const bool ok = (encrypt ? NE_Encrypt : NE_Decrypt)(source.constData(), destination.constData()) == 1;
    return {ok, ok ? QString() : QString::fromUtf8(NE_LastError())};
}

bool SameFile(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

} // namespace

TEncryptFiles::TEncryptFiles() {
    Caption = QStringLiteral("Encrypt and Decrypt Files (AES)");
    ImageIndex = 20;
}

bool TEncryptFiles::Execute(const QDomElement& record, QString&) {
    QString input;
    try {
        const QString stored = GetAttr(TaskNode, SecretAttr);
        const QString plainKey = DecryptPassword(stored);
        const QString key = ExpandFields(TaskNode, plainKey, record);
        input = ExpandFields(TaskNode, GetAttr(TaskNode, InputAttr), record);
        const QString output = ExpandFields(TaskNode, GetAttr(TaskNode, OutputAttr), record);
        if (!QFileInfo(input).isFile()) {
            AddLog("File " + input + " does not exist.");
            return false;
        }
        if (output.isEmpty()) {
            AddLog(QStringLiteral("No output file specified."));
            return false;
        }
        if (SameFile(input, output)) {
            AddLog("The output file " + output + " is the input file; choose another output file.");
            return false;
        }
        // A stored key that does not decrypt would otherwise turn into the empty key.
        if (key.isEmpty()) {
            AddLog(stored.isEmpty() || !plainKey.isEmpty()
                       ? QStringLiteral("No secret key specified.")
                       : QStringLiteral("The stored secret key cannot be read."));
            return false;
        }
        const bool encrypt = GetBoolAttr(TaskNode, EncryptAttr, true);
        const NestResult result = RunNest(encrypt, key, input, output);
        if (encrypt && result.ok) {
            AddLog("File " + input + " successfully encrypted to " + output);
            return true;
        }
        if (!encrypt && result.ok) {
            // An encrypted empty file decrypts to an empty file: that is a success too.
            AddLog(input + " successfully decrypted to " + output);
            return true;
        }
        // The library leaves an empty output when the check block does not match the key.
        const QFileInfo written(output);
        if (!encrypt && written.isFile() && written.size() == 0 && QFileInfo(input).size() >= 32)
            AddLog("Unable to decrypt file " + input + ". Incorrect secret key.");
        else
            AddLog("Unable to perform encrypt/decryption on the file " + input);
        if (!result.error.isEmpty()) AddLog(result.error);
        return false;
    } catch (...) {
        AddLog("Unable to perform encrypt/decryption on the file " + input);
    }
    return false;
}
