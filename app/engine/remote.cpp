#include "engine/remote.h"

#include "core/passwords.h"

namespace {

const QString ProcessElement = QStringLiteral("process");
const QString AliasAttr = QStringLiteral("processalias");
const QString UserIdAttr = QStringLiteral("userid");
const QString PasswordAttr = QStringLiteral("password");
const QString RemoteEnabledAttr = QStringLiteral("remoteenabled");

const QString OkReply = QStringLiteral("OK");
const QString FailedReply = QStringLiteral("Failed. Unidentified process.");
const QString BusyReply = QStringLiteral("ERROR. Busy");

} // namespace

QString MatchRemoteStart(const QDomElement& processesRoot, const QString& alias, const QString& userId,
                         const QString& password,
                         const std::function<bool(const QDomElement& process)>& startRun) {
    // A process without an alias has not been made reachable remotely.
    if (alias.isEmpty()) return FailedReply;
    const QString upperAlias = alias.toUpper();
    for (QDomElement p = processesRoot.firstChildElement(); !p.isNull(); p = p.nextSiblingElement()) {
        if (p.tagName().compare(ProcessElement, Qt::CaseInsensitive) != 0) continue;
        if (p.attribute(AliasAttr).toUpper() != upperAlias) continue;
        // Switched off in the process's properties: the kept alias and password no longer
        // open it. Documents without the attribute predate the switch and stay reachable.
        if (p.hasAttribute(RemoteEnabledAttr) &&
            p.attribute(RemoteEnabledAttr).compare(QLatin1String("True"), Qt::CaseInsensitive) != 0)
            return FailedReply;
        if (p.attribute(UserIdAttr) != userId) return FailedReply;
        if (!StoredPasswordMatches(p.attribute(PasswordAttr), password)) return FailedReply;
        return startRun(p) ? OkReply : BusyReply;
    }
    return FailedReply;
}
