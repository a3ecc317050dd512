/*
 * Reads and writes the default mail settings in the registry under DefaultMailKey, and sends the
 * test message through a TSendMailDM. Reading leaves an optional empty when its value is absent,
 * so callers can tell unset from empty. Writing stores only the values that are set, encrypts the
 * password, and does nothing more once a write fails. SendTestMail chooses SMTP or the local mail
 * system from Smtp and closes the SMTP session afterwards in both cases.
 */
#include "agents/net/mailsettings.h"

#include "agents/net/sendmail.h"
#include "core/passwords.h"
#include "platform/registry.h"

QString DefaultMailKey() {
    return QString::fromLatin1(Registry::ProgramKey) + QStringLiteral("\\DefaultMail");
}

TDefaultMailSettings ReadDefaultMailSettings() {
    const Registry reg(Registry::CurrentUser);
    const QString key = DefaultMailKey();
    TDefaultMailSettings s;
    // Returns nothing for an absent value, so a stored empty string still counts as set.
    auto text = [&](const char* name) -> std::optional<QString> {
        if (!reg.ValueExists(key, QLatin1String(name))) return std::nullopt;
        return reg.ReadString(key, QLatin1String(name));
    };
    s.Host = text("host");
    s.UserId = text("userid");
    if (auto p = text("password")) s.Password = DecryptPassword(*p);
    // A stored port that is not a number is ignored and leaves Port unset.
    if (auto p = text("port")) {
        bool ok = false;
        const int port = p->trimmed().toInt(&ok);
        if (ok) s.Port = port;
    }
    s.Format = text("format");
    s.From = text("from");
    if (reg.ValueExists(key, QStringLiteral("SMTP")))
        s.Smtp = reg.ReadBool(key, QStringLiteral("SMTP"), true);
    s.Profile = text("profile");
    s.Sendmail = text("sendmail").value_or(QString()).trimmed();
    // Only "required" and "none", in any case and with blanks trimmed, replace the default "auto";
    // any other text reads as auto.
    const QString tls = text("tls").value_or(QString()).trimmed().toLower();
    if (tls == QLatin1String("required") || tls == QLatin1String("none")) s.Tls = tls;
    return s;
}

bool WriteDefaultMailSettings(const TDefaultMailSettings& s, QString& error) {
    Registry reg(Registry::CurrentUser);
    const QString key = DefaultMailKey();
    bool ok = true;
    auto put = [&](const char* name, const std::optional<QString>& value) {
        // After the first failure later puts do nothing, so error reports that first failure.
        if (value && ok) ok = reg.WriteString(key, QLatin1String(name), *value);
    };
    put("host", s.Host);
    put("userid", s.UserId);
    if (s.Password) put("password", EncryptPassword(*s.Password));
    if (s.Port) put("port", QString::number(*s.Port));
    put("format", s.Format);
    put("from", s.From);
    if (s.Smtp && ok) ok = reg.WriteBool(key, QStringLiteral("SMTP"), *s.Smtp);
    put("profile", s.Profile);
    if (!s.Sendmail.isEmpty()) put("sendmail", s.Sendmail);
    // tls is written when it is not auto, or to set an existing entry back to auto. If it was
    // never set and is auto, no entry is created.
    if (s.Tls != QLatin1String("auto") || reg.ValueExists(key, QStringLiteral("tls"))) put("tls", s.Tls);
    if (!ok) error = reg.ErrorText();
    return ok;
}

QString TestMailSubject() {
    return QStringLiteral("Corvane Test E-mail");
}

QString TestMailBody(const QString& format) {
    if (format == QLatin1String("HTML"))
        return QStringLiteral(
            "Hello,<p>This is an <b>html</b> <i>formatted</il> test message.<p>If you can read "
            "this your E-mail settings are correct!");
    return QStringLiteral("Hello,\r\rThis is a plain text test message.\r\rIf you can read this your E-mail "
                          "settings are correct!");
}

bool SendTestMail(const TTestMailSettings& s, const QString& address, QString& error) {
    TSendMailDM mailer;
    const bool ok = s.Smtp
                        ? mailer.SendSMTP(s.Host, s.Port, s.UserId, s.Password, address, s.From, {},
                                          TestMailSubject(), TestMailBody(s.Format), {}, s.Format)
                        : mailer.SendMAPI(address, s.From, {}, TestMailSubject(), TestMailBody(s.Format), {});
    // Called after either transport, whichever was used.
    mailer.CloseSMTP();
    if (!ok) error = mailer.LastError;
    return ok;
}
