#include "agents/unavailable.h"

TUnavailableAgent::TUnavailableAgent(const QString& caption, int imageIndex, const QString& outcomes,
                                     bool needsParentData)
    : outcomes_(outcomes) {
    Caption = caption;
    ImageIndex = imageIndex;
    NeedsParentData = needsParentData;
}

bool TUnavailableAgent::Execute(const QDomElement&, QString&) {
    AddLog(QString("The task type \"%1\" is not available in this build.").arg(Caption));
    return false;
}
