/*
 * Process Properties dialog over one process element. ReadElement copies the element's attributes
 * into the controls when the dialog is built, and OkClicked writes them back before accepting, so
 * the element changes only on OK. The schedule type combo picks a page of a stacked widget through
 * PanelOf, and the Scheduled and Remote check boxes enable their group boxes. A start time missing
 * from the element is replaced by the next half hour after the now given to the constructor. Dates
 * and times are converted with the document's date and time text helpers in both directions.
 */
#include "ui/dialogs/processproperties.h"

#include "core/docnames.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/scheduler_dates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// These are the items of the schedule type combo. OkClicked stores the chosen text as it is in
// scheduletype, and ReadElement finds it again without regard to case.
const QStringList ScheduleTypes = {"Run Once", "Minutely", "Hourly", "Daily", "Weekly", "Monthly"};
// Index i names both check box cbDay{i} and attribute day{i}, so Sunday is day0.
const char* const DayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Panels of the schedule types, in the order of the stacked widget.
enum Panel { NoPanel, MinutelyPanel, HourlyPanel, WeeklyPanel, MonthlyPanel };

// Maps a schedule type text to its page; any other text, including Run Once and Daily, gets
// NoPanel.
int PanelOf(const QString& type) {
    if (type == "Minutely") return MinutelyPanel;
    if (type == "Hourly") return HourlyPanel;
    if (type == "Weekly") return WeeklyPanel;
    if (type == "Monthly") return MonthlyPanel;
    return NoPanel;
}

QSpinBox* Spinner(const QString& objectName, int minimum, int maximum) {
    auto* spin = new QSpinBox;
    spin->setObjectName(objectName);
    spin->setRange(minimum, maximum);
    return spin;
}

// A panel with one line: text, spinner, text.
QWidget* SpinnerPanel(const QString& before, QSpinBox* spin, const QString& after) {
    auto* panel = new QWidget;
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(before));
    row->addWidget(spin);
    row->addWidget(new QLabel(after));
    row->addStretch();
    return panel;
}

QLineEdit* Edit(const QString& objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(objectName);
    return edit;
}

// The locale's short date format with four-digit years, so a typed year keeps its century.
QString DateDisplayFormat() {
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    // For example, a format of "dd/MM/yy" becomes "dd/MM/yyyy", while one that already holds yyyy
    // is left alone.
    if (!format.contains("yyyy")) format.replace("yy", "yyyy");
    return format;
}

// The locale's long time format without the time zone, so the editor shows seconds.
QString TimeDisplayFormat() {
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Every 't' character is removed, and trimming drops the blank left where it stood; for
    // example, "HH:mm:ss t" becomes "HH:mm:ss".
    format.remove('t');
    return format.trimmed();
}

} // namespace

TfrmProcess::TfrmProcess(QWidget* parent, QDomElement process, const QDateTime& now)
    : TfrmBaseForm(parent), process_(process), now_(now) {
    setObjectName("frmProcess");
    setWindowTitle("Process Properties");

    txtName_ = Edit("txtName");
    txtName_->setMinimumWidth(280);
    cbLogEvents_ = new QCheckBox("Log Events");
    cbLogEvents_->setObjectName("cbLogEvents");
    cbScheduled_ = new QCheckBox("Scheduled");
    cbScheduled_->setObjectName("cbScheduled");
    // With several machines sharing one event log server, a scheduled start runs on one of them.
    cbFleetOnce_ = new QCheckBox("Run on one machine only");
    cbFleetOnce_->setObjectName("cbFleetOnce");
    cbRemote_ = new QCheckBox("Allow Remote Initiation");
    cbRemote_->setObjectName("cbRemote");
    auto* gbProcess = new QGroupBox("Process");
    auto* processForm = new QFormLayout(gbProcess);
    processForm->addRow("Process Name", txtName_);
    auto* checks = new QHBoxLayout;
    checks->addWidget(cbLogEvents_);
    checks->addWidget(cbScheduled_);
    checks->addWidget(cbFleetOnce_);
    checks->addWidget(cbRemote_);
    checks->addStretch();
    processForm->addRow(checks);

    cbScheduleType_ = new QComboBox;
    cbScheduleType_->setObjectName("cbScheduleType");
    cbScheduleType_->addItems(ScheduleTypes);
    dtStartDate_ = new QDateEdit;
    dtStartDate_->setObjectName("dtStartDate");
    dtStartDate_->setCalendarPopup(true);
    dtStartDate_->setDisplayFormat(DateDisplayFormat());
    dtStartTime_ = new QTimeEdit;
    dtStartTime_->setObjectName("dtStartTime");
    dtStartTime_->setDisplayFormat(TimeDisplayFormat());

    // The ranges bound what can be stored: every 1 to 99999 minutes, minute 0 to 59 past the hour,
    // or day 1 to 31 of the month.
    seMinutely_ = Spinner("seMinutely", 1, 99999);
    seHourly_ = Spinner("seHourly", 0, 59);
    seMonthly_ = Spinner("seMonthly", 1, 31);
    auto* weekly = new QWidget;
    auto* days = new QGridLayout(weekly);
    days->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 7; ++i) {
        cbDays_[i] = new QCheckBox(DayNames[i]);
        cbDays_[i]->setObjectName(QStringLiteral("cbDay%1").arg(i));
        // The grid holds four boxes per row, so Sunday to Wednesday fill the first row and
        // Thursday to Saturday the second.
        days->addWidget(cbDays_[i], i / 4, i % 4);
    }
    panels_ = new QStackedWidget;
    panels_->setObjectName("panels");
    // The page order must match the Panel enum: the empty page, then minutely, hourly, weekly and
    // monthly.
    panels_->addWidget(new QWidget);
    panels_->addWidget(SpinnerPanel("Every", seMinutely_, "minutes"));
    panels_->addWidget(SpinnerPanel("Every", seHourly_, "minutes after the hour"));
    panels_->addWidget(weekly);
    panels_->addWidget(SpinnerPanel("On the", seMonthly_, "day of month"));

    gbSchedule_ = new QGroupBox("Schedule");
    gbSchedule_->setObjectName("gbSchedule");
    auto* scheduleForm = new QFormLayout(gbSchedule_);
    scheduleForm->addRow("Schedule Type", cbScheduleType_);
    scheduleForm->addRow("Start Date", dtStartDate_);
    scheduleForm->addRow("Start Time", dtStartTime_);
    scheduleForm->addRow(panels_);

    txtAlias_ = Edit("txtAlias");
    txtUserId_ = Edit("txtUserId");
    txtPassword_ = Edit("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    gbRemote_ = new QGroupBox("Remote Process Initiation");
    gbRemote_->setObjectName("gbRemote");
    auto* remoteForm = new QFormLayout(gbRemote_);
    remoteForm->addRow("Process Alias", txtAlias_);
    remoteForm->addRow("User ID", txtUserId_);
    remoteForm->addRow("Password", txtPassword_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbProcess);
    layout->addWidget(gbSchedule_);
    layout->addWidget(gbRemote_);
    layout->addLayout(StandardButtons());
    FixSize();

    // setChecked emits toggled only when the state changes, so ReadElement also sets the enabled
    // states of both groups directly.
    connect(cbScheduled_, &QCheckBox::toggled, gbSchedule_, &QWidget::setEnabled);
    connect(cbRemote_, &QCheckBox::toggled, gbRemote_, &QWidget::setEnabled);
    connect(cbScheduleType_, &QComboBox::currentIndexChanged, this, &TfrmProcess::ShowSchedulePanel);
    // ReadElement runs last so that every control it fills already exists.
    ReadElement();
}

// For example, 10:15 gives 10:30 on the same day, 10:45 gives 11:00, and 23:40 gives 00:00 on the
// next day; seconds are dropped.
QDateTime TfrmProcess::NextHalfHour(const QDateTime& now) {
    const QTime t = now.time();
    if (t.minute() < 30) return QDateTime(now.date(), QTime(t.hour(), 30));
    if (t.hour() < 23) return QDateTime(now.date(), QTime(t.hour() + 1, 0));
    // Midnight of today would lie in the past.
    return QDateTime(now.date().addDays(1), QTime(0, 0));
}

void TfrmProcess::ReadElement() {
    const QDomElement& e = process_;
    cbScheduled_->setChecked(GetBoolAttr(e, "scheduled"));
    cbLogEvents_->setChecked(GetBoolAttr(e, "logevents"));
    cbFleetOnce_->setChecked(GetBoolAttr(e, DocNames::FleetOnce, false));
    txtName_->setText(GetAttr(e, "name"));
    txtName_->selectAll(); // typing replaces a name such as "New Process"
    cbScheduleType_->setCurrentIndex(
        qMax(0, cbScheduleType_->findText(GetAttr(e, "scheduletype"), Qt::MatchFixedString)));

    std::optional<QDate> date = ParseDocDate(GetAttr(e, "startdate"));
    std::optional<QTime> time = ParseDocTime(GetAttr(e, "starttime"));
    // Without a valid start time, both the date and the time are replaced, so a stored date on its
    // own is not kept. The date falls back to today only when a time exists but the date does not
    // parse.
    if (!time) {
        const QDateTime next = NextHalfHour(now_);
        date = next.date();
        time = next.time();
    }
    dtStartDate_->setDate(date.value_or(now_.date()));
    dtStartTime_->setTime(*time);

    // setValue clamps a stored value that lies outside the spinner's range; for example, a
    // minutely of 0 shows as 1.
    seMinutely_->setValue(GetIntAttr(e, "minutely", 30));
    seHourly_->setValue(GetIntAttr(e, "hourly", 0));
    seMonthly_->setValue(GetIntAttr(e, "day", 1));
    for (int i = 0; i < 7; ++i)
        cbDays_[i]->setChecked(GetAttr(e, QStringLiteral("day%1").arg(i)).toUpper() == QLatin1String("TRUE"));

    cbRemote_->setChecked(GetAttr(e, "remoteenabled").toUpper() == QLatin1String("TRUE"));
    txtAlias_->setText(GetAttr(e, "processalias"));
    txtUserId_->setText(GetAttr(e, "userid"));
    // The password is stored encrypted and shown decrypted; OkClicked encrypts it again.
    txtPassword_->setText(DecryptPassword(GetAttr(e, "password")));

    gbSchedule_->setEnabled(cbScheduled_->isChecked());
    gbRemote_->setEnabled(cbRemote_->isChecked());
    // This sets the page even when reading left the combo's index unchanged, in which case
    // currentIndexChanged was not emitted.
    ShowSchedulePanel();
}

void TfrmProcess::ShowSchedulePanel() {
    panels_->setCurrentIndex(PanelOf(cbScheduleType_->currentText()));
}

// The schedule attributes are written whether or not their group is enabled, so turning Scheduled
// off keeps the schedule settings for later.
void TfrmProcess::OkClicked() {
    QDomElement& e = process_;
    e.setAttribute("scheduled", BoolText(cbScheduled_->isChecked()));
    e.setAttribute("logevents", BoolText(cbLogEvents_->isChecked()));
    // Written only when set, so documents of lone machines stay as they were.
    if (cbFleetOnce_->isChecked() || e.hasAttribute(DocNames::FleetOnce))
        e.setAttribute(DocNames::FleetOnce, BoolText(cbFleetOnce_->isChecked()));
    e.setAttribute("name", txtName_->text());
    e.setAttribute("scheduletype", cbScheduleType_->currentText());
    // The date and time are stored through DocDateText and DocTimeText, the counterparts of the
    // parsers used in ReadElement, not in the locale format the editors show.
    e.setAttribute("startdate", DocDateText(dtStartDate_->date()));
    e.setAttribute("starttime", DocTimeText(dtStartTime_->time()));
    e.setAttribute("minutely", QString::number(seMinutely_->value()));
    e.setAttribute("hourly", QString::number(seHourly_->value()));
    e.setAttribute("day", QString::number(seMonthly_->value()));
    for (int i = 0; i < 7; ++i)
        e.setAttribute(QStringLiteral("day%1").arg(i), BoolText(cbDays_[i]->isChecked()));
    e.setAttribute("remoteenabled", BoolText(cbRemote_->isChecked()));
    // Switching remote start off keeps the credentials stored before.
    if (cbRemote_->isChecked()) {
        e.setAttribute("processalias", txtAlias_->text());
        e.setAttribute("userid", txtUserId_->text());
        e.setAttribute("password", EncryptPassword(txtPassword_->text()));
    }
    // Nothing is saved here; only the DOM element has been changed by this point.
    accept();
}
