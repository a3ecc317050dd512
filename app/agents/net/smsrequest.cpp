/*
 * Reads the gateway setting from config.ini and builds the full HTTP request address for one SMS.
 * The setting is checked before use, and each value is percent-encoded into the query.
 */
#include "agents/net/smsrequest.h"

#include "agents/net/httpclient.h"
#include "core/settings.h"
#include "platform/profile.h"

#include <QUrl>

QString SmsGatewaySetting() {
    return ProfileFile(ConfigIniPath()).ReadString(QStringLiteral("Settings"), Sms::GatewaySetting).trimmed();
}

bool BuildSmsAddress(const QString& gateway, const QString& user, const QString& password,
                     const QString& message, const QString& mobile, QString* address, QString* error) {
    const QString host = gateway.trimmed();
    if (host.isEmpty()) {
        *error = QStringLiteral("No SMS gateway is set: give its host (host or host:port) as %1 in the "
                                "[Settings] section of %2.")
                     .arg(Sms::GatewaySetting, ConfigIniPath());
        return false;
    }
    const QUrl url(QStringLiteral("http://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty()) {
        *error = QStringLiteral("The SMS gateway \"%1\" (%2 in %3) is not a host or host:port.")
                     .arg(host, Sms::GatewaySetting, ConfigIniPath());
        return false;
    }
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(url.host());
    base.setPort(url.port(Sms::DefaultGatewayPort));
    *address = base.toString(QUrl::FullyEncoded) + Sms::GatewayPath + "?username=" + EncodeStrict(user) +
               "&password=" + EncodeStrict(password) + "&message=" + EncodeStrict(message) +
               "&msisdn=" + EncodeStrict(mobile);
    return true;
}
