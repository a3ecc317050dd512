#pragma once
#include <QDomElement>
#include <QString>
#include <functional>

// The reply to a remote start request: "OK" after startRun (true: started or queued; false:
// "ERROR. Busy") was called for the first process
// whose processalias equals alias without regard to case, when its userid equals userId and
// its stored password decrypts to password (both exactly); otherwise "Failed. Unidentified
// process." and nothing is started. Only the first process with the alias is tried; an empty
// alias never matches, nor does a process whose remoteenabled is present and not "True". The
// caller holds the document's read lock.
QString MatchRemoteStart(const QDomElement& processesRoot, const QString& alias, const QString& userId,
                         const QString& password,
                         const std::function<bool(const QDomElement& process)>& startRun);
