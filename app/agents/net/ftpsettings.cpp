/*
 * Moves the FTP connection settings between a task's DOM element and a TFtpSettings, describes
 * each setting for the settings list, and copies them into a TFTP session when a task runs. Read
 * starts from the member defaults and then reads every attribute, and Write together with
 * WriteAdvanced writes the same attributes back. ApplyFtpSettings is where stored text becomes
 * typed values: fields are expanded, passwords decrypted, port texts parsed and the TLS text
 * mapped to TFtpSecurity. Read, Write and Describe share the attribute name constants below, so
 * renaming one changes which attribute existing task elements are read from.
 */
#include "agents/net/ftpsettings.h"

#include "agents/net/ftp.h"
#include "core/docnames.h"
#include "core/passwords.h"
#include "core/substitution.h"

namespace {

// Attribute names in the task element; user id and password use the shared DocNames names instead.
const QString HostAttr = QStringLiteral("host");
const QString PortAttr = QStringLiteral("port");
const QString PathAttr = QStringLiteral("path");
const QString TransferTypeAttr = QStringLiteral("transfertype");
const QString PassiveAttr = QStringLiteral("passive");
const QString ProxyTypeAttr = QStringLiteral("proxytype");
const QString ProxyHostAttr = QStringLiteral("proxyhost");
const QString ProxyPortAttr = QStringLiteral("proxyport");
const QString ProxyUserNameAttr = QStringLiteral("proxyusername");
const QString ProxyPasswordAttr = QStringLiteral("proxypassword");
const QString TlsAttr = QStringLiteral("tls");

// Trims blanks before parsing, so " 21 " reads as 21; what names the setting in the message. There
// is no range check, so "0" or "70000" pass through unchanged. An empty text is not a number and
// throws.
int PortNumber(const QString& text, const QString& what) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok) throw TAgentError(QStringLiteral("The %1 \"%2\" is not a number.").arg(what, text));
    return port;
}

} // namespace

void TFtpSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, HostAttr, Host);
    ReadSetting(task, PortAttr, Port);
    ReadSetting(task, DocNames::UserId, UserId);
    ReadSetting(task, DocNames::Password, Password);
    ReadSetting(task, PathAttr, Path);
    ReadSetting(task, TransferTypeAttr, TransferType);
    // Absent reads as false, unlike most booleans.
    ReadSetting(task, PassiveAttr, Passive);
    ReadSetting(task, ProxyTypeAttr, ProxyType);
    ReadSetting(task, ProxyHostAttr, ProxyHost);
    ReadSetting(task, ProxyPortAttr, ProxyPort);
    ReadSetting(task, ProxyUserNameAttr, ProxyUserName);
    ReadSetting(task, ProxyPasswordAttr, ProxyPassword);
    ReadSetting(task, TlsAttr, Tls);
}

void TFtpSettings::Write(QDomElement& task) const {
    // Write covers the five basic values and hands the rest to WriteAdvanced; between them they
    // write every attribute Read reads, with no overlap.
    WriteSetting(task, HostAttr, Host);
    WriteSetting(task, PortAttr, Port);
    WriteSetting(task, DocNames::UserId, UserId);
    WriteSetting(task, DocNames::Password, Password);
    WriteSetting(task, PathAttr, Path);
    WriteAdvanced(task);
}

void TFtpSettings::WriteAdvanced(QDomElement& task) const {
    WriteSetting(task, TransferTypeAttr, TransferType);
    WriteSetting(task, ProxyHostAttr, ProxyHost);
    WriteSetting(task, ProxyUserNameAttr, ProxyUserName);
    WriteSetting(task, ProxyPasswordAttr, ProxyPassword);
    WriteSetting(task, PassiveAttr, Passive);
    WriteSetting(task, ProxyTypeAttr, ProxyType);
    WriteSetting(task, ProxyPortAttr, ProxyPort);
    WriteSetting(task, TlsAttr, Tls);
}

std::vector<TSettingInfo> TFtpSettings::Describe(bool recordFields) {
    // A default-constructed instance supplies each entry's default, so the list always matches the
    // member initializers.
    const TFtpSettings d;
    // The suffix is appended only to the host, user and path descriptions, the three values
    // ApplyFtpSettings expands.
    const QString fields = recordFields ? QStringLiteral("; fields allowed")
                                        : QStringLiteral("; global fields and date tokens allowed");
    // The host entry and the two password entries set extra TSettingInfo fields; Passive's default
    // goes through SettingDefault because it is a bool, not text.
    return {
        {HostAttr, "FTP server name or address" + fields, d.Host, true},
        {PortAttr, "Server port", d.Port},
        {DocNames::UserId, "Login user" + fields, d.UserId},
        {DocNames::Password, "Login password, stored encrypted", d.Password, false, true},
        {PathAttr, "Remote directory to change to after login (empty: the login directory)" + fields, d.Path},
        {TransferTypeAttr, "Binary, or ASCII (line ends converted)", d.TransferType},
        {PassiveAttr, "TRUE: the program opens the data connections (passive mode)",
         SettingDefault(d.Passive)},
        {ProxyTypeAttr,
         "None, User Site, Site, Open, User Pass, Transparent or Http Proxy With FTP (not supported)",
         d.ProxyType},
        {ProxyHostAttr, "FTP proxy host; connected to instead of the server when set", d.ProxyHost},
        {ProxyPortAttr, "FTP proxy port", d.ProxyPort},
        {ProxyUserNameAttr, "Proxy login user", d.ProxyUserName},
        {ProxyPasswordAttr, "Proxy login password, stored encrypted", d.ProxyPassword, false, true},
        {TlsAttr, "Auto: TLS when the server offers it; Required: only with TLS; Off: never", d.Tls},
    };
}

// Built once on first call and returned by reference; the order is the dialog's.
const QStringList& FtpProxyTypes() {
    static const QStringList types = {"None",        "User Site",          "Site", "Open", "User Pass",
                                      "Transparent", "Http Proxy With FTP"};
    return types;
}

const QStringList& FtpTlsModes() {
    static const QStringList modes = {"Auto", "Required", "Off"};
    return modes;
}

void ApplyFtpSettings(const TFtpSettings& settings, const QDomElement& task, const QDomElement& record,
                      TFTP& ftp) {
    // Only host, user and path are expanded against task and record; proxy host and proxy user are
    // copied as stored.
    ftp.Host = ExpandFields(task, settings.Host, record);
    // Both ports go through PortNumber, so either one that is not a number throws TAgentError
    // before anything else is set. The default proxy port "0" passes.
    ftp.Port = PortNumber(settings.Port, QStringLiteral("port number"));
    ftp.UserName = ExpandFields(task, settings.UserId, record);
    ftp.Password = DecryptPassword(settings.Password);
    ftp.InitialPath = ExpandFields(task, settings.Path, record);
    ftp.TransferType = settings.TransferType;
    ftp.ProxyType = settings.ProxyType;
    ftp.ProxyHost = settings.ProxyHost;
    ftp.ProxyUserName = settings.ProxyUserName;
    ftp.ProxyPassword = DecryptPassword(settings.ProxyPassword);
    ftp.ProxyPort = PortNumber(settings.ProxyPort, QStringLiteral("proxy port"));
    ftp.Passive = settings.Passive;
    // The comparison ignores case, and any other text, empty included, gives Auto. For example,
    // "required" gives Required and "Yes" gives Auto.
    const QString tls = settings.Tls.toUpper();
    ftp.Security = tls == u"REQUIRED" ? TFtpSecurity::Required
                   : tls == u"OFF"    ? TFtpSecurity::Off
                                      : TFtpSecurity::Auto;
}
