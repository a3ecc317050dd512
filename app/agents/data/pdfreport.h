#pragma once
#include "report/renderer.h"

#include <QDomElement>
#include <QString>

// The work of a PDF document task: the table of its parent's records and the
// report made of it at the end of the run.
class TPdfReport {
public:
    // The columns are the fields of the parent task (two levels up from task), blanks
    // removed from their names; "Empty" when the parent has none.
    explicit TPdfReport(const QDomElement& task);

    const TReportData& Data() const { return data_; }
    // One row from a parent record: each field's value from the record line, in order;
    // fields the line has no value for stay empty. A null record adds nothing.
    void AddRecord(const QDomElement& record);
    // Renders the rows through the template into the PDF file, both paths taken from the
    // task with their field references expanded. log is the task's log line either way.
    bool Finish(QString& log);

private:
    QDomElement task_;
    int fieldCount_ = 0;
    TReportData data_;
};
