#pragma once
#include <QString>

#include <optional>

// The default mail settings in registry.ini, section
// "HKEY_CURRENT_USER\Software\Tarnwell\Corvane\DefaultMail". The Send Email dialog fills its
// empty boxes from them; "corvane mail-settings" shows and sets them without the desktop.
// Each value is absent until set.
struct TDefaultMailSettings {
    std::optional<QString> Host;     // "host"
    std::optional<QString> UserId;   // "userid"
    std::optional<QString> Password; // "password", stored through EncryptPassword; plain here
    std::optional<int> Port;         // "port"
    std::optional<QString> Format;   // "format": "Plain Text" or "HTML"
    std::optional<QString> From;     // "from"
    std::optional<bool> Smtp;        // "SMTP": SMTP chosen, else the local mail system
    std::optional<QString> Profile;  // "profile"
    // Not set by the dialog; transport-wide choices of this installation:
    QString Sendmail; // "sendmail": the local mail system's program (empty: /usr/sbin/sendmail)
    QString Tls = QStringLiteral("auto"); // "tls": "auto" (STARTTLS when offered), "required", "none"
};

// The registry key of the default mail settings (under HKEY_CURRENT_USER).
QString DefaultMailKey();
TDefaultMailSettings ReadDefaultMailSettings();
// Writes every value that is set; false with error when registry.ini cannot be written.
bool WriteDefaultMailSettings(const TDefaultMailSettings& settings, QString& error);

// The test message of the Send Email dialog and of "corvane mail-settings --test": sent to
// address with the settings as given (no field substitution). False with error (the
// transport's LastError) on failure.
struct TTestMailSettings {
    bool Smtp = true;
    QString Host;
    int Port = 25;
    QString UserId, Password, From;
    QString Format = QStringLiteral("Plain Text");
};
bool SendTestMail(const TTestMailSettings& settings, const QString& address, QString& error);
// The subject and the body of the test message for a format.
QString TestMailSubject();
QString TestMailBody(const QString& format);
