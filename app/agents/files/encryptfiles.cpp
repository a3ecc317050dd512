/*
 * Encrypts or decrypts one file into another through the nest library, as a task type run per
 * record. Execute reads the task's settings, decrypts the stored secret, and expands field
 * references in the key and both paths against the record. It then checks the input, the output
 * and the key, clears stale temporaries beside the output, and calls RunNest, which holds the
 * shared lock across setting the key and running. The settings struct maps four attributes to and
 * from the task element, Describe lists them with their defaults, and EncryptFilesType registers
 * the type with a factory.
 */
#include "agents/files/encryptfiles.h"

#include "core/docnames.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/substitution.h"
#include "platform/files.h"

#include "nest.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// Attribute names shared by Read, Write and Describe.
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
    // encodeName gives the file names in the local 8-bit form the library's char pointers take.
    const QByteArray source = QFile::encodeName(input);
    const QByteArray destination = QFile::encodeName(output);
    // Held until return, so the key set here is the one Encrypt or Decrypt uses. The library's
    // last error is also read before another caller can replace it.
    QMutexLocker lock(&NestLock());
    NE_SetKey(keyBytes.constData());
    // Success means a return value of exactly 1.
    const bool ok = (encrypt ? NE_Encrypt : NE_Decrypt)(source.constData(), destination.constData()) == 1;
    return {ok, ok ? QString() : QString::fromUtf8(NE_LastError())};
}

// True only when both files exist and resolve to the same canonical path, so an output that does
// not exist yet never counts as the input.
bool SameFile(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

class TEncryptFiles final : public TAgent {
public:
        bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        TEncryptFilesSettings settings;
        settings.Read(run.TaskNode);
        QString input;
        // Any exception ends in the generic failure message. The input path is empty in that
        // message if the throw came before the input was expanded.
        try {
            const QString stored = settings.Secret;
            const QString plainKey = DecryptPassword(stored);
            // Expanded after decryption, so the stored key itself may hold field references.
            const QString key = ExpandFields(run.TaskNode, plainKey, record);
            input = ExpandFields(run.TaskNode, settings.Input, record);
            const QString output = ExpandFields(run.TaskNode, settings.Output, record);
            if (!QFileInfo(input).isFile()) {
                run.AddLog("File " + input + " does not exist.");
                return false;
            }
            if (output.isEmpty()) {
                run.AddLog(QStringLiteral("No output file specified."));
                return false;
            }
            if (SameFile(input, output)) {
                run.AddLog("The output file " + output + " is the input file; choose another output file.");
                return false;
            }
            // A stored key that does not decrypt would otherwise turn into the empty key.
            if (key.isEmpty()) {
                // A stored empty secret, or one that decrypted to text but expanded to nothing,
                // means no key was given. A non-empty stored secret that decrypts to nothing
                // cannot be read.
                run.AddLog(stored.isEmpty() || !plainKey.isEmpty()
                           ? QStringLiteral("No secret key specified.")
                           : QStringLiteral("The stored secret key cannot be read."));
                return false;
            }
            const bool encrypt = settings.Encrypt;
            // What a killed run left beside the output.
            RemoveStaleTemporaries(QFileInfo(output).absolutePath());
            const NestResult result = RunNest(encrypt, key, input, output);
            if (encrypt && result.ok) {
                run.AddLog("File " + input + " successfully encrypted to " + output);
                return true;
            }
            if (!encrypt && result.ok) {
                // An encrypted empty file decrypts to an empty file: that is a success too.
                run.AddLog(input + " successfully decrypted to " + output);
                return true;
            }
            // The library leaves an empty output when the check block does not match the key.
            const QFileInfo written(output);
            // An empty output from an input of at least 32 bytes is reported as a wrong key.
            // Smaller inputs fall to the generic message.
            if (!encrypt && written.isFile() && written.size() == 0 && QFileInfo(input).size() >= 32)
                run.AddLog("Unable to decrypt file " + input + ". Incorrect secret key.");
            else
                run.AddLog("Unable to perform encrypt/decryption on the file " + input);
            // The library's own reason follows as a second log line when there is one.
            if (!result.error.isEmpty()) run.AddLog(result.error);
            return false;
        } catch (...) {
            run.AddLog("Unable to perform encrypt/decryption on the file " + input);
        }
        return false;
    }
};

} // namespace

void TEncryptFilesSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, EncryptAttr, Encrypt);
    ReadSetting(task, InputAttr, Input);
    ReadSetting(task, OutputAttr, Output);
    ReadSetting(task, SecretAttr, Secret);
}

void TEncryptFilesSettings::Write(QDomElement& task) const {
    WriteSetting(task, EncryptAttr, Encrypt);
    WriteSetting(task, InputAttr, Input);
    WriteSetting(task, OutputAttr, Output);
    WriteSetting(task, SecretAttr, Secret);
}

std::vector<TSettingInfo> TEncryptFilesSettings::Describe() {
    // A default-constructed instance supplies the default shown for each setting.
    const TEncryptFilesSettings d;
    return {
        {EncryptAttr, "True encrypts the input file, False decrypts it", SettingDefault(d.Encrypt)},
        {InputAttr, "The file to read; fields allowed", d.Input, true},
        {OutputAttr, "The file to write (never the input file); fields allowed", d.Output, true},
        {SecretAttr, "The secret key, stored encrypted (the value `corvane secret` prints)", d.Secret, true, true},
    };
}

const TAgentType& EncryptFilesType() {
    // Built once on first call. The factory makes a new TEncryptFiles each time it is called.
    static const TAgentType type{"Encrypt and Decrypt Files (AES)", 20, {}, false, 7, true,
                                 [] { return std::make_unique<TEncryptFiles>(); },
                                 TEncryptFilesSettings::Describe()};
    return type;
}
