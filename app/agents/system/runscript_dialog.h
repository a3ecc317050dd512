#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class TfrmScriptEditor;

// The program of a Run Script task.
class TfrmRunScriptConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmRunScriptConfigure(QWidget* parent, QDomElement task);

    // What a new task's editor starts with.
    static QString DefaultScript();

protected:
    void OkClicked() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QDomElement task_;
    TfrmScriptEditor* editor_;
};

bool ConfigureRunScript(QWidget* parent, QDomElement task);
