/*
 * Checks for, fetches and unpacks a program update. TUpdateCheck::Start sends the running version
 * to the update service and reads its key=value answer. When an update is offered, the archive is
 * downloaded on a worker thread. Progress and completion are posted back to the object's own
 * thread, so Downloaded and every signal run there. Downloaded checks the archive's Ed25519
 * signature against the configured key before ExtractUpdateArchive unpacks it into Folder. Finish
 * records the outcome and emits finished once, after which StartUpdateScript can hand over to the
 * unpacked script.
 */
#include "engine/updatecheck.h"

#include "agents/net/httpclient.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/profile.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <nettle/eddsa.h>
#include <sys/stat.h>
#include <zip.h>

namespace {

// Tries of a query whose connection the server closed before the answer was complete.
constexpr int QueryTries = 3;

// Reads the key from the Settings section of the configuration file and trims surrounding
// whitespace.
QString Setting(const char* key) {
    return ProfileFile(ConfigIniPath()).ReadString(QStringLiteral("Settings"), key).trimmed();
}

// Entry names that stay inside the folder: relative, no "." or ".." steps.
bool SafeEntryName(const QString& name) {
    // Example: "bin/tool" and "lib/" pass, because the empty part after the final '/' is the last
    // part; "a/../b", "./x" and "/etc/x" are refused.
    if (name.isEmpty() || name.startsWith('/')) return false;
    const QStringList parts = name.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part == ".." || part == ".") return false;
        if (part.isEmpty() && i != parts.size() - 1) return false; // "a//b"
    }
    return true;
}

// For entries made on Unix, the upper 16 bits of the external attributes hold the file mode. A
// link entry could point outside the folder, so it counts as unsafe. If the attributes cannot be
// read, the entry is not treated as a link.
bool IsLink(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && S_ISLNK((attributes >> 16) & 0xFFFF);
}

} // namespace

// Blank lines, lines without '=' and lines starting with '=' are skipped, and unknown names are
// ignored. A repeated name keeps its last value. Example: " Result = Update " sets result to
// "Update".
TUpdateAnswer ParseUpdateAnswer(const QByteArray& text) {
    TUpdateAnswer answer;
    for (const QString& raw : QString::fromUtf8(text).split('\n')) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (name == "Result")
            answer.result = value;
        else if (name == "Update")
            answer.address = value;
        else if (name == "Signature")
            answer.signature = value;
    }
    return answer;
}

// The registry value comes first, then the UpdateService setting, then the built-in default
// address.
QString UpdateServiceAddress() {
    const Registry registry(Registry::LocalMachine);
    const QString value = registry.ReadString(Registry::ProgramKey, QStringLiteral("Update")).trimmed();
    if (!value.isEmpty()) return value;
    const QString setting = Setting("UpdateService");
    return setting.isEmpty() ? QString::fromLatin1(Updates::DefaultServiceAddress) : setting;
}

QString UpdatePublicKey() {
    return Setting("UpdateKey");
}

QString UpdateQueryAddress(const QString& service, const QString& version) {
    return service + (service.contains('?') ? "&" : "?") + "v=" + EncodeStrict(version);
}

// The signature covers the whole archive as downloaded. Both the key and the signature must decode
// as strict Base64 to exactly the Ed25519 key and signature sizes. On any failure *error says why
// and false is returned.
bool VerifyUpdateSignature(const QByteArray& data, const QString& signature, const QString& publicKey,
                           QString* error) {
    const auto key =
        QByteArray::fromBase64Encoding(publicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (publicKey.isEmpty() || !key || (*key).size() != ED25519_KEY_SIZE) {
        *error = QStringLiteral("No valid key to check updates with is set (UpdateKey in %1: the Base64 text "
                                "of a 32-byte Ed25519 public key); the update was not installed.")
                     .arg(ConfigIniPath());
        return false;
    }
    const auto sig =
        QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (signature.isEmpty() || !sig || (*sig).size() != ED25519_SIGNATURE_SIZE) {
        *error = QStringLiteral(
            "The update service gave no valid signature for the update; it was not installed.");
        return false;
    }
    if (!ed25519_sha512_verify(reinterpret_cast<const uint8_t*>((*key).constData()), size_t(data.size()),
                               reinterpret_cast<const uint8_t*>(data.constData()),
                               reinterpret_cast<const uint8_t*>((*sig).constData()))) {
        *error = QStringLiteral("The downloaded update does not match its signature; it was not installed.");
        return false;
    }
    return true;
}

bool ExtractUpdateArchive(const QString& archivePath, const QString& folder, QString* error) {
    int code = 0;
    // When the archive cannot be opened, libzip's error code is turned into readable text for the
    // message.
    zip_t* zip = zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code);
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        *error = QStringLiteral("Cannot open \"%1\" as a zip archive: %2")
                     .arg(archivePath, zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return false;
    }
    // zip_discard closes the archive without writing anything back, on every return path.
    const std::unique_ptr<zip_t, void (*)(zip_t*)> guard(zip, [](zip_t* z) { zip_discard(z); });
    const QString root = QDir(folder).absolutePath();
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    // Every name is checked before anything is written.
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), 0));
        // A single bad name or link entry refuses the whole archive.
        if (!SafeEntryName(name) || IsLink(zip, zip_uint64_t(i))) {
            *error = QStringLiteral("\"%1\" holds the entry \"%2\", which would be written outside %3; "
                                    "nothing was extracted.")
                         .arg(archivePath, name, root);
            return false;
        }
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), 0));
        const QString target = root + "/" + name;
        // Names ending in '/' are folder entries; the folder is created together with any missing
        // parents.
        if (name.endsWith('/')) {
            if (!QDir().mkpath(target)) {
                *error = QStringLiteral("Cannot create the folder \"%1\".").arg(target);
                return false;
            }
            continue;
        }
        zip_stat_t st;
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (!file || zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0) {
            if (file) zip_fclose(file);
            *error = QStringLiteral("Cannot read \"%1\" from \"%2\": %3")
                         .arg(name, archivePath, zip_strerror(zip));
            return false;
        }
        // The buffer is sized from the entry's stat. A short or failed read is treated as an
        // error, not as a truncated file.
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        const zip_int64_t read = zip_fread(file, data.data(), st.size);
        zip_fclose(file);
        if (read < 0 || zip_uint64_t(read) != st.size) {
            *error = QStringLiteral("Cannot read \"%1\" from \"%2\": %3")
                         .arg(name, archivePath, zip_strerror(zip));
            return false;
        }
        // The parent folder is created here too, since a file may come before its folder entry or
        // have none. If mkpath failed, error is still empty and gets a generic message.
        if (!QDir().mkpath(QFileInfo(target).path()) || !WriteFileAtomically(target, data, error)) {
            if (error->isEmpty()) *error = QStringLiteral("Cannot create the folder of \"%1\".").arg(target);
            return false;
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Any execute bit in the stored Unix mode gives the extracted file execute permission for
        // its owner. Other bits are left as written.
        if (zip_file_get_external_attributes(zip, zip_uint64_t(i), 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111))
            QFile(target).setPermissions(QFile(target).permissions() | QFile::ExeOwner | QFile::ExeUser);
    }
    return true;
}

TUpdateCheck::TUpdateCheck(QObject* parent)
    : QObject(parent), ServiceAddress(UpdateServiceAddress()), Folder(HomeDir()),
      PublicKey(UpdatePublicKey()), Version(GetVersionText()) {}

// cancel_ is the stop flag handed to Download. The thread is waited for before deletion because
// its lambda uses this object.
TUpdateCheck::~TUpdateCheck() {
    cancel_ = true;
    if (download_) {
        download_->wait();
        delete download_;
    }
}

QString TUpdateCheck::ScriptPath() const {
    return QDir(Folder).filePath(Updates::ScriptName);
}

// The query runs synchronously on the calling thread. It is retried, up to QueryTries times, only
// when the server closed the connection before the answer was complete.
void TUpdateCheck::Start() {
    emit statusChanged(Updates::Connecting);
    THttpResult reply;
    {
        THttpClient http;
        const QString query = UpdateQueryAddress(ServiceAddress, Version);
        for (int i = 0; i < QueryTries; ++i) {
            reply = http.Get(query);
            if (!reply.closedEarly) break;
        }
    }
    if (!reply.ok) return Finish(Outcome::ConnectionFailed, Updates::NoConnection, reply.error);
    answer_ = ParseUpdateAnswer(reply.body);
    // The result is compared without regard to case. "OK" means up to date, and any value other
    // than "UPDATE" cancels the check with the service's own text as detail.
    const QString result = answer_.result.toUpper();
    if (result == "OK") return Finish(Outcome::UpToDate, Updates::NoUpdates);
    if (result != "UPDATE")
        return Finish(Outcome::Cancelled, {},
                      QStringLiteral("The update service answered \"%1\".").arg(answer_.result));
    if (answer_.address.isEmpty())
        return Finish(Outcome::Cancelled, {},
                      QStringLiteral("The update service named no address for the update."));
    emit statusChanged(Updates::Downloading);
    const QString url = answer_.address;
    const QString path = QDir(Folder).filePath(Updates::ArchiveName);
    // url and path are captured by value, so the thread does not depend on answer_ staying
    // unchanged.
    download_ = QThread::create([this, url, path] {
        THttpClient http;
        const THttpResult r = http.Download(
            url, path,
            [this](qint64 received, qint64 total) {
                // Queued to this object's thread, so progress is emitted there rather than on the
                // download thread.
                QMetaObject::invokeMethod(
                    this, [this, received, total] { emit progress(received, total); }, Qt::QueuedConnection);
            },
            &cancel_);
        QMetaObject::invokeMethod(
            this, [this, ok = r.ok, error = r.error] { Downloaded(ok, error); }, Qt::QueuedConnection);
    });
    download_->start();
}

// Runs on the object's thread once the download thread has posted its result. The file is read
// back, verified, then extracted; a failure at any step finishes the check without going further.
void TUpdateCheck::Downloaded(bool ok, const QString& error) {
    if (!ok) return Finish(Outcome::Cancelled, {}, error);
    emit statusChanged(Updates::Extracting);
    const QString path = QDir(Folder).filePath(Updates::ArchiveName);
    QByteArray data;
    QString problem;
    if (!ReadWholeFile(path, data, &problem)) return Finish(Outcome::Cancelled, {}, problem);
    // Nothing downloaded is unpacked, let alone run, before its signature is checked.
    if (!VerifyUpdateSignature(data, answer_.signature, PublicKey, &problem))
        return Finish(Outcome::Refused, problem, problem);
    if (!ExtractUpdateArchive(path, Folder, &problem)) return Finish(Outcome::Refused, problem, problem);
    Finish(Outcome::Ready);
}

// Only the first call counts, so finished is emitted at most once even if several paths reach
// here.
void TUpdateCheck::Finish(Outcome outcome, const QString& message, const QString& detail) {
    if (done_) return;
    done_ = true;
    outcome_ = outcome;
    message_ = message;
    detail_ = detail;
    emit finished(outcome);
}

// Runs the unpacked script with /bin/sh, detached and with folder as its working directory.
// Returns whether the process could be started.
bool StartUpdateScript(const QString& folder) {
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {QDir(folder).filePath(Updates::ScriptName)},
                                   folder);
}
