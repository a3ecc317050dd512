/*
 * Shows the "Run a Plugin" form: a combo box with no entries, a Configure button and the standard
 * buttons. Nothing is read from or written to the task.
 */
#include "agents/system/plugins_dialog.h"

#include "agents/system/plugins.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmPluginsConfigure::TfrmPluginsConfigure(QWidget* parent) : TfrmBaseForm(parent) {
    setObjectName("frmPluginsConfigure");
    setWindowTitle("Run a Plugin");
    SetHelpTopic(PluginsType().HelpTopic);
    auto* cbPlugins = new QComboBox;
    cbPlugins->setObjectName("cbPlugins");
    cbPlugins->setMinimumWidth(240);
    auto* group = new QGroupBox("Settings");
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel("Use Plugin:"));
    row->addWidget(cbPlugins, 1);
    AddButton(row, "cmdConfigure", "&Configure");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(StandardButtons());
    FixSize();
}

bool ConfigurePlugins(QWidget* parent, QDomElement) {
    // The task element is ignored, so a true result changes nothing in the document.
    TfrmPluginsConfigure dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}
