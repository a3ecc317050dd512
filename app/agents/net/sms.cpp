/*
 * Runs the Send SMS messages task and keeps its settings. Execute reads the settings from the
 * task, fills in fields from the current record, decrypts the password and has BuildSmsAddress
 * turn the values into one gateway request address. It then sends that address as an HTTP GET
 * through a client that is made once and kept. Read, Write and Describe map the four settings to
 * three attributes and the "msg" child element.
 */
#include "agents/net/sms.h"

#include "agents/net/httpclient.h"
#include "agents/net/smsrequest.h"
#include "core/docnames.h"
#include "core/passwords.h"
#include "core/substitution.h"

#include <memory>

namespace {

const QString MobileAttr = QStringLiteral("mobile");
const QString AccountIdAttr = QStringLiteral("accountid");
const QString AccountPasswordAttr = QStringLiteral("accountpassword");
const QString MessageElement = QStringLiteral("msg");
// The second timeout is six times this value: SetTimeouts(30000, 180000).
constexpr int ConnectTimeoutMs = 30000;

class TSms final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        TSmsSettings s;
        s.Read(run.TaskNode);
        const auto expand = [&](const QString& text) { return ExpandFields(run.TaskNode, text, record); };
        const QString account = expand(s.AccountId);
        // The password is decrypted before fields are filled in, so a field written in the
        // password is expanded too.
        const QString password = expand(DecryptPassword(s.AccountPassword));
        const QString mobile = expand(s.Mobile);
        const QString message = expand(s.Message);
        // Checked after expansion, so a field that expands to nothing also fails the task.
        if (mobile.isEmpty()) {
            run.AddLog(QStringLiteral("No mobile number specified."));
            return false;
        }
        QString address, error;
        if (!BuildSmsAddress(SmsGatewaySetting(), account, password, message, mobile, &address, &error)) {
            run.AddLog(error);
            return false;
        }
        // The client is made on the first send and kept for every later Execute of this object.
        if (!http_) {
            http_ = std::make_unique<THttpClient>();
            http_->SetTimeouts(ConnectTimeoutMs, ConnectTimeoutMs * 6);
        }
        // The status alone decides: a gateway may answer 200 with a refusal in the body.
        const THttpResult r = http_->Get(address);
        if (r.status == 200) {
            run.AddLog(QStringLiteral("SMS OK. Sent -> ") + mobile);
            return true;
        }
        // A positive status means the gateway answered. Only its host is logged, because the query
        // of the address holds the password.
        if (r.status > 0) {
            run.AddLog(QStringLiteral("SMS failed. Unexpected server response."));
            run.AddLog(QStringLiteral("%1 answered with status %2.").arg(HostOf(address)).arg(r.status));
        } else {
            run.AddLog(r.error); // names the gateway only: the address holds the password
        }
        return false;
    }

private:
    std::unique_ptr<THttpClient> http_;
};

} // namespace

// The reset means a reused object keeps no value from an earlier read.
void TSmsSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, MobileAttr, Mobile);
    ReadSetting(task, AccountIdAttr, AccountId);
    ReadSetting(task, AccountPasswordAttr, AccountPassword);
    ReadElementSetting(task, MessageElement, Message);
}

void TSmsSettings::Write(QDomElement& task) const {
    WriteSetting(task, MobileAttr, Mobile);
    WriteSetting(task, AccountIdAttr, AccountId);
    WriteSetting(task, AccountPasswordAttr, AccountPassword);
    WriteElementSetting(task, MessageElement, Message);
}

std::vector<TSettingInfo> TSmsSettings::Describe() {
    // The defaults in the list come from a default-built object, so they always match the member
    // initialisers.
    const TSmsSettings d;
    return {
        {MobileAttr, "The mobile number in the form the gateway expects; fields allowed", d.Mobile, true},
        {AccountIdAttr, "User name of the gateway account; fields allowed", d.AccountId},
        {AccountPasswordAttr, "Password of the gateway account, stored encrypted", d.AccountPassword, false,
         true},
        {"<" + MessageElement + ">", "Element: the message (lines joined by @+@); fields allowed", d.Message},
    };
}

const TAgentType& SmsType() {
    // A function-local static is built once, on the first call, and shared after that.
    static const TAgentType type{
        "Send SMS messages",     39, {}, false, 34, true, [] { return std::make_unique<TSms>(); },
        TSmsSettings::Describe()};
    return type;
}
