/*
 * Wraps an FTP client session for the agents. TFTP connects and logs in, either directly or
 * through one of several proxy log-in styles. It then runs file and directory operations, each
 * returning success and leaving a readable result in LastMessage, with Guarded turning any
 * exception from the client into that message and false. The free functions format a directory
 * listing as one quoted line per file, parse such lines back and compare two listings by file
 * name. ListingLines, WriteListing and CompareListing tie these to the live server, so a listing
 * can be stored and later compared for new, deleted and changed files.
 */
#include "agents/net/ftp.h"

#include "core/scheduler_dates.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString Quote = QStringLiteral("\"");

// Takes the upper-cased proxy type; only these styles send the connection to ProxyHost in Connect.
bool ProxyKnown(const QString& upper) {
    return upper == u"USER SITE" || upper == u"SITE" || upper == u"OPEN" || upper == u"USER PASS" ||
           upper == u"TRANSPARENT";
}

QString Quoted(const QString& text) {
    return Quote + text + Quote;
}

// The file name of a listing line: the text between its first pair of double quotes.
QString FirstField(const QString& line) {
    // A line that does not parse gives an empty name, so CompareListingLines treats all such lines
    // as the same name.
    const QStringList values = ListingValues(line);
    return values.isEmpty() ? QString() : values.first();
}

} // namespace

// Produces the form ListingValues parses: name, size and date, each in double quotes, separated by
// commas.
QString ListingLine(const TFtpEntry& entry) {
    return Quoted(entry.Name) + QLatin1Char(',') + Quoted(QString::number(entry.Size)) + QLatin1Char(',') +
           Quoted(DocDateTimeText(entry.Modified));
}

QStringList ListingValues(const QString& line) {
    // Size and date never hold a quote; the name may hold anything.
    const QString separator = QStringLiteral("\",\"");
    // A line must begin and end with a double quote; anything else yields no values.
    if (!line.startsWith(Quote) || !line.endsWith(Quote) || line.size() < 2) return {};
    // Both separators are found from the end, so a name that contains "," still parses. For
    // "x","5","d" (11 characters), second is 6 and first is 2, which gives x, 5 and d.
    const auto second = line.lastIndexOf(separator);
    if (second <= 0) return {};
    const auto first = line.lastIndexOf(separator, second - 1);
    if (first < 0) return {};
    return {line.mid(1, first - 1), line.mid(first + 3, second - first - 3),
            line.mid(second + 3, line.size() - second - 4)};
}

// Names compare case-insensitively. A name only in newLines is reported as N= with its new line, a
// name only in oldLines as D= with its old line, and a name in both whose lines differ as C= with
// the new line; old a size 5 against new A size 6 gives one C= entry. With duplicate names, only
// the first new line of a name is compared.
QStringList CompareListingLines(const QStringList& oldLines, const QStringList& newLines) {
    QStringList oldNames, newNames;
    for (const QString& line : oldLines)
        oldNames << FirstField(line).toLower();
    for (const QString& line : newLines)
        newNames << FirstField(line).toLower();
    QStringList changes;
    for (qsizetype i = 0; i < newLines.size(); ++i)
        if (!oldNames.contains(newNames[i])) changes << QStringLiteral("N=") + newLines[i];
    for (qsizetype i = 0; i < oldLines.size(); ++i) {
        const auto found = newNames.indexOf(oldNames[i]);
        if (found < 0) {
            changes << QStringLiteral("D=") + oldLines[i];
        } else if (newLines[found] != oldLines[i]) {
            changes << QStringLiteral("C=") + newLines[found];
        }
    }
    return changes;
}

// Rejects empty names, the dot entries, names with a slash and names with a NUL character.
bool IsSafeListedName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QLatin1Char('/')) &&
           !name.contains(QChar(0));
}

TFTP::TFTP() = default;

TFTP::~TFTP() {
    Disconnect();
}

// Returns the body's result. On any exception it stores the message, naming the host when the
// exception carries none, and returns false. Every operation that can throw runs inside it, so
// callers only ever see a bool.
bool TFTP::Guarded(const std::function<bool()>& body) {
    try {
        return body();
    } catch (const TFtpError& e) {
        LastMessage = e.message;
    } catch (const std::exception& e) {
        LastMessage = QString::fromLocal8Bit(e.what());
    } catch (...) {
        LastMessage = QStringLiteral("Unexpected error on ") + Host;
    }
    return false;
}

void TFTP::ApplySettings() {
    // The client is created once and kept across reconnects; the settings are copied onto it
    // before each Open.
    if (!client_) client_ = std::make_unique<TFtpClient>();
    client_->Passive = Passive;
    client_->Security = Security;
    client_->TrustedCertificates = TrustedCertificates;
    client_->ConnectTimeoutMs = ConnectTimeoutMs;
}

// Throws TFtpError when a log-in is refused, and Connect's Guarded turns that into LastMessage.
// USER SITE logs into the proxy and then sends user@host. SITE and OPEN name the host in a command
// before a plain log-in. USER PASS packs both accounts into one USER and one PASS. TRANSPARENT
// logs in twice without naming the host.
void TFTP::Login() {
    // USER, then PASS only when the server asks for a password (331).
    auto logIn = [this](const QString& user, const QString& password) {
        TFtpClient::Reply reply = client_->Send(QStringLiteral("USER ") + user);
        if (reply.code == 331) reply = client_->Send(QStringLiteral("PASS ") + password);
        // Anything but a 2xx reply to the last command sent fails the log-in, including a reply to
        // PASS that asks for more.
        if (reply.code / 100 != 2)
            throw TFtpError{client_->Host() + QStringLiteral(": ") + client_->ErrorText(reply)};
    };
    auto proxyLogIn = [&] {
        // The proxy account is optional: with no proxy user name, the proxy log-in is skipped.
        if (!ProxyUserName.isEmpty()) logIn(ProxyUserName, ProxyPassword);
    };
    const QString type = ProxyType.toUpper();
    if (type == u"USER SITE") {
        proxyLogIn();
        logIn(UserName + QLatin1Char('@') + Host, Password);
    } else if (type == u"SITE") {
        proxyLogIn();
        client_->Expect(QStringLiteral("SITE ") + Host, QStringLiteral("23"));
        logIn(UserName, Password);
    } else if (type == u"OPEN") {
        proxyLogIn();
        client_->Expect(QStringLiteral("OPEN ") + Host, QStringLiteral("23"));
        logIn(UserName, Password);
    } else if (type == u"USER PASS") {
        // User u, proxy user p and host h give USER u@p@h. The password gets @ and the proxy
        // password appended only when a proxy password is set.
        logIn(UserName + QLatin1Char('@') + ProxyUserName + QLatin1Char('@') + Host,
              ProxyPassword.isEmpty() ? Password : Password + QLatin1Char('@') + ProxyPassword);
    } else if (type == u"TRANSPARENT") {
        proxyLogIn();
        logIn(UserName, Password);
    } else {
        logIn(UserName, Password);
    }
}

bool TFTP::Connect() {
    const bool connected = Guarded([this] {
        ApplySettings();
        const QString type = ProxyType.toUpper();
        // This proxy style is refused before any connection is tried.
        if (type == u"HTTP PROXY WITH FTP") throw TFtpError{QStringLiteral("Command not supported.")};
        // A known proxy style with no proxy host connects straight to Host, but Login still sends
        // that style's commands.
        const bool viaProxy = ProxyKnown(type) && !ProxyHost.isEmpty();
        client_->Open(viaProxy ? ProxyHost : Host, viaProxy ? ProxyPort : Port);
        Login();
        // Binary mode is asked for when TransferType equals Binary in any letter case; any other
        // value passes false.
        client_->AfterLogin(TransferType.compare(QLatin1String("Binary"), Qt::CaseInsensitive) == 0);
        if (!InitialPath.isEmpty()) client_->ChangeDirectory(InitialPath);
        return true;
    });
    // Half a log-in is no connection: later operations must see "not connected".
    if (!connected && client_) client_->Close();
    return connected;
}

void TFTP::Disconnect() {
    if (client_) client_->Close();
}

bool TFTP::Connected() const {
    return client_ && client_->IsOpen();
}

bool TFTP::Encrypted() const {
    return client_ && client_->IsEncrypted();
}

// Existence is judged by the server answering a size query. Errors count as missing and leave
// LastMessage untouched, so callers write their own message.
bool TFTP::RemoteFileExists(const QString& name) {
    if (!Connected()) return false;
    try {
        return client_->Size(name).has_value();
    } catch (const TFtpError&) {
        return false;
    }
}

bool TFTP::RemoteDirectoryExists(const QString& name) {
    // Tests a directory by changing into it and back, which leaves the working directory as it was
    // when both changes succeed.
    return Guarded([&] {
        if (!Connected()) throw TFtpError{Host + QStringLiteral(": not connected.")};
        const QString current = client_->CurrentDirectory();
        client_->ChangeDirectory(name);
        client_->ChangeDirectory(current);
        return true;
    });
}

bool TFTP::MakeDirectory(const QString& name) {
    // An existing directory makes this fail with its own message, before MKD is sent.
    if (RemoteDirectoryExists(name)) {
        LastMessage = QStringLiteral("Another Directory or File with the name ") + name +
                      QStringLiteral(" already exists.");
        return false;
    }
    return Guarded([&] {
        client_->Expect(QStringLiteral("MKD ") + name, QStringLiteral("2"));
        LastMessage = QStringLiteral("Directory ") + name + QStringLiteral("\" was successfully created.");
        return true;
    });
}

bool TFTP::RemoveDirectory(const QString& name) {
    if (!RemoteDirectoryExists(name)) {
        LastMessage = QStringLiteral("Directory ") + name + QStringLiteral(" does not exist.");
        return false;
    }
    return Guarded([&] {
        client_->Expect(QStringLiteral("RMD ") + name, QStringLiteral("2"));
        LastMessage = QStringLiteral("Directory ") + name + QStringLiteral(" was successfully removed.");
        return true;
    });
}

bool TFTP::DeleteFile(const QString& name) {
    // A missing file counts as done: the result is true, and the message says the file does not
    // exist.
    if (!RemoteFileExists(name)) {
        LastMessage = QStringLiteral("File ") + name + QStringLiteral(" does not exist.");
        return true;
    }
    return Guarded([&] {
        client_->Expect(QStringLiteral("DELE ") + name, QStringLiteral("2"));
        LastMessage = QStringLiteral("File ") + name + QStringLiteral(" was successfully deleted.");
        return true;
    });
}

bool TFTP::RenameFile(const QString& oldName, const QString& newName) {
    if (!RemoteFileExists(oldName)) {
        LastMessage = QStringLiteral("File ") + oldName + QStringLiteral(" does not exist.");
        return false;
    }
    // An existing file under the new name is never overwritten; the rename fails instead.
    if (RemoteFileExists(newName)) {
        LastMessage =
            QStringLiteral("Another File with name ") + newName + QStringLiteral(" already exists.");
        return false;
    }
    return Guarded([&] {
        // RNFR names the source and RNTO the target, so they are sent in this order on the same
        // session.
        client_->Expect(QStringLiteral("RNFR ") + oldName, QStringLiteral("3"));
        client_->Expect(QStringLiteral("RNTO ") + newName, QStringLiteral("2"));
        LastMessage =
            QStringLiteral("File ") + oldName + QStringLiteral(" successfully renamed to ") + newName;
        return true;
    });
}

namespace {

// Fetches name into path through a temporary file, so an existing file is only replaced
// by a complete download.
void FetchInto(TFtpClient& client, const QString& name, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw TFtpError{QStringLiteral("Could not write the local file ") + path + QStringLiteral(": ") +
                        file.errorString()};
    client.Retrieve(name, file);
    if (!file.commit())
        throw TFtpError{QStringLiteral("Could not write the local file ") + path + QStringLiteral(": ") +
                        file.errorString()};
}

void MakeFolder(const QString& folder) {
    // An empty folder name means there is nothing to create; mkpath also succeeds when the folder
    // already exists.
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        throw TFtpError{QStringLiteral("Could not create the local folder ") + folder + QStringLiteral(".")};
}

} // namespace

bool TFTP::DownloadFile(const QString& remote, const QString& local) {
    if (!RemoteFileExists(remote)) {
        LastMessage = QStringLiteral("File ") + remote + QStringLiteral(" does not exist.");
        return false;
    }
    return Guarded([&] {
        // The local file's folder is created first, so a download into a new path does not fail on
        // a missing folder.
        MakeFolder(QFileInfo(local).absolutePath());
        FetchInto(*client_, remote, local);
        LastMessage =
            QStringLiteral("File ") + remote + QStringLiteral(" successfully downloaded to ") + local;
        return true;
    });
}

bool TFTP::UploadFile(const QString& remote, const QString& local) {
    // Only a regular local file is uploaded; a missing path or a directory fails before the server
    // is contacted.
    if (!QFileInfo(local).isFile()) {
        LastMessage = QStringLiteral("Local File ") + local + QStringLiteral(" does not exist.");
        return false;
    }
    return Guarded([&] {
        if (!Connected()) throw TFtpError{Host + QStringLiteral(": not connected.")};
        QFile file(local);
        if (!file.open(QIODevice::ReadOnly))
            throw TFtpError{QStringLiteral("Could not read the local file ") + local + QStringLiteral(": ") +
                            file.errorString()};
        // With no remote name the server picks one; the message names what it picked.
        const QString stored = client_->Store(remote, file);
        LastMessage = local + QStringLiteral(" successfully uploaded to ") + stored;
        return true;
    });
}

bool TFTP::DownloadDirectory(const QString& remote, const QString& localFolder) {
    // An empty remote name downloads the current remote directory.
    if (!remote.isEmpty()) {
        if (!RemoteDirectoryExists(remote)) {
            LastMessage = QStringLiteral("Directory ") + remote + QStringLiteral(" does not exist.");
            return false;
        }
    }
    return Guarded([&] {
        if (!Connected()) throw TFtpError{Host + QStringLiteral(": not connected.")};
        // Changing into remote is not undone, so the session stays in that directory after the
        // download.
        if (!remote.isEmpty()) client_->ChangeDirectory(remote);
        // Only regular files of this one directory are fetched; subdirectories and other entries
        // are skipped.
        const QList<TFtpEntry> entries = client_->List();
        QString folder = localFolder;
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        MakeFolder(folder);
        // A listed name is the server's word: one that could point outside the folder is
        // not written, and the others still are.
        QStringList refused;
        for (const TFtpEntry& entry : entries) {
            if (entry.Type != TFtpEntry::Kind::File) continue;
            if (!IsSafeListedName(entry.Name)) {
                refused << QStringLiteral("Refused the listed name ") + Quoted(entry.Name) +
                               QStringLiteral(": it would be written outside ") + folder;
                continue;
            }
            // A failing fetch throws and ends the whole download, and the files fetched before it
            // stay on disk.
            FetchInto(*client_, entry.Name, folder + entry.Name);
        }
        if (!refused.isEmpty()) {
            // The other files are still downloaded, but the result is false. The count is taken
            // before this line is added, so two refusals read "without 2 refused file(s)".
            refused << QStringLiteral("Directory ") + remote + QStringLiteral(" was downloaded to ") +
                           localFolder + QStringLiteral(" without %1 refused file(s).").arg(refused.size());
            LastMessage = refused.join(QStringLiteral("\r\n"));
            return false;
        }
        LastMessage = QStringLiteral("Directory ") + remote + QStringLiteral(" successfully downloaded to ") +
                      localFolder;
        return true;
    });
}

bool TFTP::UploadDirectory(const QString& localFolder) {
    if (!QFileInfo(localFolder).isDir()) {
        LastMessage = QStringLiteral("Directory ") + localFolder + QStringLiteral(" does not exist.");
        return false;
    }
    return Guarded([&] {
        if (!Connected()) throw TFtpError{Host + QStringLiteral(": not connected.")};
        // Hidden files and special files (sockets, devices) stay behind; so do subfolders.
        const QFileInfoList files = QDir(localFolder).entryInfoList(QDir::Files, QDir::Unsorted);
        for (const QFileInfo& info : files) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                throw TFtpError{QStringLiteral("Could not read the local file ") + info.filePath() +
                                QStringLiteral(": ") + file.errorString()};
            // Each file is stored under its bare name in the current remote directory; a failure
            // stops the files after it.
            client_->Store(info.fileName(), file);
        }
        LastMessage = QStringLiteral("Directory ") + localFolder + QStringLiteral(" successfully uploaded.");
        return true;
    });
}

bool TFTP::ListingLines(const QStringList& entries, QStringList& lines) {
    return Guarded([&] {
        if (!Connected()) throw TFtpError{Host + QStringLiteral(": not connected.")};
        // The current remote directory is listed once per wanted entry. An entry ending in a slash
        // takes every file. Otherwise only the text after its last slash is used, as a
        // case-sensitive substring, so logs/err matches err.txt and myerr in the current
        // directory. A file that matches two entries gives two lines.
        for (const QString& wanted : entries) {
            const bool whole = wanted.endsWith(QLatin1Char('/'));
            const QString namePart = wanted.mid(wanted.lastIndexOf(QLatin1Char('/')) + 1);
            for (const TFtpEntry& entry : client_->List()) {
                if (!whole && !entry.Name.contains(namePart)) continue;
                if (entry.Name == u"." || entry.Name == u".." || entry.Type != TFtpEntry::Kind::File)
                    continue;
                lines << ListingLine(entry);
            }
        }
        return true;
    });
}

bool TFTP::WriteListing(const QString& fileName, const QStringList& entries) {
    QStringList lines;
    // The file is written even when listing failed, holding whatever lines were gathered. A write
    // error replaces both the listing's message and its result.
    const bool listed = ListingLines(entries, lines);
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    QString error;
    if (!WriteFileAtomically(fileName, text.toUtf8(), &error)) {
        LastMessage = error;
        return false;
    }
    return listed;
}

bool TFTP::CompareListing(const QString& oldFileName, const QStringList& entries, QStringList& changes,
                          QStringList* currentLines) {
    // The current listing stays in memory: no temporary file to clean up or collide on.
    QStringList current;
    if (!ListingLines(entries, current)) return false;
    // currentLines is filled before the old file is read, so a caller gets the fresh listing even
    // when the old listing cannot be read.
    if (currentLines) *currentLines = current;
    QByteArray old;
    QString error;
    if (!ReadWholeFile(oldFileName, old, &error)) {
        LastMessage = error;
        return false;
    }
    // Any line-ending style is accepted, and empty lines, including the one after the final CRLF,
    // are dropped.
    QStringList oldLines = QString::fromUtf8(old).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    oldLines.removeAll(QString());
    changes = CompareListingLines(oldLines, current);
    return true;
}
