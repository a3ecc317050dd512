#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
struct TAgentType;

// "Task Properties": type, name, record filter and execute condition of a task element, and
// the way to the type's own configuration dialog.
class TfrmTask final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmTask(QWidget* parent, QDomElement task);

    // The tip of a task type from agenttips.ini, its icon number put in for AGENTICON.
    static QString AgentTip(const QString& caption, int imageIndex);
    // The type as the agent list shows it: marked when this build cannot run it.
    static QString AgentListText(const TAgentType& type);
    // What the dialog says when such a type is chosen.
    static QString UnavailableMessage(const QString& caption);
    // Opens the selected type's configuration dialog (Configure Agent...); true when it was
    // confirmed.
    bool ConfigureSelected();
    QWidget* TipBalloon() const;

protected:
    void OkClicked() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void TypeChanged();
    QString SelectedCaption() const;
    void ShowTip();
    void HideTip();

    QDomElement task_;
    bool shown_ = false;
    QComboBox* cbAgent_;
    QLabel* lblUnavailable_;
    QLineEdit* txtName_;
    QLabel* lblFilter_;
    QComboBox* cbFilter_;
    QPushButton* cmdConfigure_;
    QButtonGroup* rgCondition_;
    QPushButton* cmdEditCondition_;
    QWidget* tip_;
    QTextBrowser* tipText_;
};
