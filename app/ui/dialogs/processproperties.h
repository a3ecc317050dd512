#pragma once
#include "ui/dialogs/baseform.h"

#include <QDateTime>
#include <QDomElement>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

// "Process Properties": name, logging, schedule and remote start of a process element.
class TfrmProcess final : public TfrmBaseForm {
    Q_OBJECT
public:
    // now: the moment a new schedule's start is counted from.
    TfrmProcess(QWidget* parent, QDomElement process, const QDateTime& now = QDateTime::currentDateTime());

    // The start time a new schedule gets: the next half hour after now (00:00 of the next
    // day after 23:30).
    static QDateTime NextHalfHour(const QDateTime& now);

protected:
    void OkClicked() override;

private:
    void ReadElement();
    void ShowSchedulePanel();

    QDomElement process_;
    QDateTime now_;
    QLineEdit* txtName_;
    QCheckBox* cbLogEvents_;
    QCheckBox* cbScheduled_;
    QCheckBox* cbFleetOnce_;
    QCheckBox* cbRemote_;
    QGroupBox* gbSchedule_;
    QComboBox* cbScheduleType_;
    QDateEdit* dtStartDate_;
    QTimeEdit* dtStartTime_;
    QStackedWidget* panels_;
    QSpinBox* seMinutely_;
    QSpinBox* seHourly_;
    QSpinBox* seMonthly_;
    QCheckBox* cbDays_[7];
    QGroupBox* gbRemote_;
    QLineEdit* txtAlias_;
    QLineEdit* txtUserId_;
    QLineEdit* txtPassword_;
};
