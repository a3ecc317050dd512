#include "agents/system/plugins.h"

TPlugins::TPlugins() {
    Caption = QStringLiteral("Run a plugin");
    ImageIndex = 29;
}

bool TPlugins::Execute(const QDomElement&, QString&) {
    AddLog(QStringLiteral("No configured plugins."));
    return false;
}
