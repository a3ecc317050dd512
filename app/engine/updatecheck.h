#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QThread;

// The update check: asks the update service whether a newer version exists and, when one
// does, downloads its archive, checks the archive's Ed25519 signature against the key in
// config.ini and only then extracts it into the program home, where its update.sh waits.

namespace Updates {
inline constexpr const char* NoUpdates = "There are no updates available, this software is up to date.";
inline constexpr const char* NoConnection =
    "Unable to establish a connection with the server. Please try again later.";
inline constexpr const char* MustClose =
    "Corvane must close to apply the new updates. Click OK to close Corvane now.";
inline constexpr const char* AskCheck = "Do you want Corvane to check for updates?";
inline constexpr const char* Connecting = "Checking for updates, connecting...";
inline constexpr const char* Downloading = "Updates found, downloading...";
inline constexpr const char* Extracting = "Extracting...";
// No service is run for this build; an installation names its own (see the help page).
inline constexpr const char* DefaultServiceAddress = "http://updates.corvane.invalid/check";
inline constexpr const char* ArchiveName = "update.zip";
inline constexpr const char* ScriptName = "update.sh";
} // namespace Updates

// The answer's values (lines "name=value"); a name that is absent reads as empty.
struct TUpdateAnswer {
    QString result;    // "Result"
    QString address;   // "Update": where the archive is
    QString signature; // "Signature": Base64 of the archive's Ed25519 signature
};
TUpdateAnswer ParseUpdateAnswer(const QByteArray& text);

// The registry value "Update" of the program's key, else config.ini's UpdateService, else
// the built-in address.
QString UpdateServiceAddress();
// config.ini's UpdateKey: Base64 of the Ed25519 public key updates are signed with.
QString UpdatePublicKey();
// service + "?v=" + the version (percent-encoded); "&" when service already has a query.
QString UpdateQueryAddress(const QString& service, const QString& version);

// True when signature (Base64, 64 bytes) is publicKey's (Base64, 32 bytes) Ed25519
// signature of data; otherwise false with *error saying why the update is refused.
bool VerifyUpdateSignature(const QByteArray& data, const QString& signature, const QString& publicKey,
                           QString* error);

// Extracts every entry of the archive into folder, replacing files. Nothing is written
// when any entry would land outside folder (absolute path, "..", a link); false with
// *error naming the archive and the entry.
bool ExtractUpdateArchive(const QString& archivePath, const QString& folder, QString* error);

// One run of the check, driven from the user-interface thread. Start() sends the query
// synchronously; a download runs on a thread of its own and reports back through the
// signals; finished() comes exactly once.
class TUpdateCheck final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        UpToDate,         // Result=OK
        Ready,            // update extracted; update.sh is to be started after closing
        ConnectionFailed, // no answer: Message() is the connection text, Detail() the cause
        Refused,          // signature or archive refused: Message() says why
        Cancelled,        // anything else: ends silently (Detail() may say why, for a log)
    };
    Q_ENUM(Outcome)

    explicit TUpdateCheck(QObject* parent = nullptr);
    ~TUpdateCheck() override;

    // Filled from the settings by the constructor; tests set their own.
    QString ServiceAddress;
    QString Folder;    // the program home, ending with "/"
    QString PublicKey; // Base64
    QString Version;

    void Start();
    Outcome Result() const { return outcome_; }
    QString Message() const { return message_; }
    QString Detail() const { return detail_; }
    // Path of update.sh in Folder.
    QString ScriptPath() const;

signals:
    void statusChanged(const QString& text);
    void progress(qint64 received, qint64 total);
    void finished(TUpdateCheck::Outcome outcome);

private:
    void Downloaded(bool ok, const QString& error);
    void Finish(Outcome outcome, const QString& message = {}, const QString& detail = {});

    TUpdateAnswer answer_;
    Outcome outcome_ = Outcome::Cancelled;
    QString message_, detail_;
    bool done_ = false;
    std::atomic_bool cancel_{false};
    QThread* download_ = nullptr;
};

// Starts update.sh from folder with /bin/sh, detached and without arguments, so it runs
// on while the program closes. False when it cannot be started.
bool StartUpdateScript(const QString& folder);
