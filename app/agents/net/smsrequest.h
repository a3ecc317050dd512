#pragma once
#include <QString>

// The SMS gateway's request. The gateway host is config.ini's SMSGateway ("host" or
// "host:port"); the port is 5567 when absent.
namespace Sms {
inline constexpr int DefaultGatewayPort = 5567;
inline constexpr const char* GatewaySetting = "SMSGateway";
inline constexpr const char* GatewayPath = "/eapi/submission/send_sms/2/2.0";
} // namespace Sms

// The SMSGateway setting of config.ini in the program home (empty when not set).
QString SmsGatewaySetting();

// The gateway's request address for one message. Each value is percent-encoded, so
// a message holding "&", "#", blanks or line breaks arrives as it is. False with *error
// (naming the setting and config.ini) when gateway is empty or not a host[:port].
bool BuildSmsAddress(const QString& gateway, const QString& user, const QString& password,
                     const QString& message, const QString& mobile, QString* address, QString* error);
