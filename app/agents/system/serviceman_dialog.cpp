/*
 * Edits a Service Manager task. The constructor fills the service list from ListServices, showing
 * each service's description while keeping its key name as the item's data. It then selects the
 * stored service, operation and time-out. OkClicked writes the chosen key name, operation text and
 * time-out back into the task. A stored service that is missing from this machine's list is added
 * as its own entry, so saving keeps it.
 */
#include "agents/system/serviceman_dialog.h"

#include "agents/system/serviceman.h"
#include "platform/servicecontrol.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QVBoxLayout>

TfrmServiceManagerConfigure::TfrmServiceManagerConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmServiceManagerConfigure");
    setWindowTitle(ServiceManType().Caption);
    SetHelpTopic(ServiceManType().HelpTopic);

    cbServices_ = new QComboBox;
    cbServices_->setObjectName("cbServices");
    cbServices_->setMinimumWidth(320);
    cbOperation_ = new QComboBox;
    cbOperation_->setObjectName("cbOperation");
    cbOperation_->addItems(TServiceManSettings::Operations());
    spTimeout_ = new QSpinBox;
    spTimeout_->setObjectName("spTimeout");
    // The lower bound of 1 matches Read, which replaces any time-out below 1 with the default.
    spTimeout_->setRange(1, 86400);
    spTimeout_->setSuffix(" s");

    auto* settings = new QGroupBox("Settings");
    auto* form = new QFormLayout(settings);
    form->addRow("Service Name:", cbServices_);
    form->addRow("Operation:", cbOperation_);
    form->addRow("Wait at most:", spTimeout_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    layout->addLayout(StandardButtons());

    // The list shows descriptions; each entry keeps its key name, which is what is stored.
    const TServiceList services = ListServices();
    for (const QString& line : services.Lines) {
        // For "a.service=Alpha" the key is "a.service" and the shown text is "Alpha"; a line
        // without '=' gives eq -1, so left and mid both return the whole line.
        const qsizetype eq = line.indexOf(u'=');
        const QString key = line.left(eq);
        const QString description = line.mid(eq + 1);
        cbServices_->addItem(description.isEmpty() ? key : description, key);
    }
    // The placeholder shows the listing error while no service is selected.
    if (!services.Error.isEmpty()) cbServices_->setPlaceholderText(services.Error);
    FixSize();

    TServiceManSettings s;
    s.Read(task_);
    // The stored name is mapped to its unit name first, so a bare stored name still finds the
    // listed unit.
    int index = cbServices_->findData(ServiceUnitName(s.ServiceName));
    // A service this machine does not know (the task came from another one) stays chosen.
    if (index < 0 && !s.ServiceName.isEmpty()) {
        cbServices_->addItem(s.ServiceName, s.ServiceName);
        index = cbServices_->count() - 1;
    }
    // With no stored service the index stays -1 and nothing is selected.
    cbServices_->setCurrentIndex(index);
    // An operation not in the list falls back to the first entry, Start.
    cbOperation_->setCurrentIndex(std::max(0, cbOperation_->findText(s.Operation)));
    spTimeout_->setValue(s.Timeout);
}

void TfrmServiceManagerConfigure::OkClicked() {
    TServiceManSettings s;
    s.Read(task_);
    // With no selection, the name Read loaded is kept.
    if (cbServices_->currentIndex() >= 0) s.ServiceName = cbServices_->currentData().toString();
    s.Operation = cbOperation_->currentText();
    s.Timeout = spTimeout_->value();
    s.Write(task_);
    accept();
}

bool ConfigureServiceManager(QWidget* parent, QDomElement task) {
    TfrmServiceManagerConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
