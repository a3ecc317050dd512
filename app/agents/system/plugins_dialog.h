#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

// "Run a Plugin": a choice of plug-ins that stays empty; nothing is stored.
class TfrmPluginsConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmPluginsConfigure(QWidget* parent);
};

bool ConfigurePlugins(QWidget* parent, QDomElement task);
