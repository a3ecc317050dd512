#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TPostGetHttpSettings {
    QString Url;
    QString Method; // "Get", "Post" or "Post File (Submit File)"; the dialog shows "Get" for none
    QString Response;
    QString UserId;
    QString Password; // as stored: encrypted under the program key
    QString SubmitFile;
    bool ReplaceFields = false;
    bool ReplaceFieldsSet = false; // read: the task names it (the dialog checks the box when not)
    QString Data;                  // held in the task's "data" child element

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

namespace HttpMethods {
inline const QString Get = QStringLiteral("Get");
inline const QString Post = QStringLiteral("Post");
inline const QString PostFile = QStringLiteral("Post File (Submit File)");
} // namespace HttpMethods

// Sends one request (a Get with query items, a form Post or a file Post)
// and stores the answer in a file; the requests of one task run share a connection.
const TAgentType& PostGetHttpType();
