/*
 * Defines the PDF document task type and reads and writes its template and pdf settings. Each run
 * gets a TPdfReport built from the task element: Prepare creates it, Execute adds each incoming
 * record to it, and Finish has the report produce its output, appends the report's log to the run
 * and frees the collected rows. Execute and Finish each create the report when none exists, so
 * Finish works even on a run with no records, or when Prepare was not called.
 */
#include "agents/data/pdfdocument.h"

#include "agents/data/pdfreport.h"
#include "core/docnames.h"

namespace {

const QString TemplateAttr = QStringLiteral("template");
const QString PdfAttr = QStringLiteral("pdf");

// Collects a row per parent record and makes the PDF when the parent's records are done.
class TPdfDocument final : public TAgent {
public:
    bool Prepare(TAgentRun& run) override {
        report_ = std::make_unique<TPdfReport>(run.TaskNode);
        return true;
    }
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        if (!report_) report_ = std::make_unique<TPdfReport>(run.TaskNode);
        report_->AddRecord(record);
        return true;
    }
    bool Finish(TAgentRun& run) override {
        if (!report_) report_ = std::make_unique<TPdfReport>(run.TaskNode);
        QString log;
        const bool ok = report_->Finish(log);
        report_.reset(); // the rows can be many: free them with the run's end
        run.AddLog(log);
        return ok;
    }

private:
    std::unique_ptr<TPdfReport> report_;
};

} // namespace

void TPdfDocumentSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, TemplateAttr, Template);
    ReadSetting(task, PdfAttr, Pdf);
}

void TPdfDocumentSettings::Write(QDomElement& task) const {
    WriteSetting(task, TemplateAttr, Template);
    WriteSetting(task, PdfAttr, Pdf);
}

std::vector<TSettingInfo> TPdfDocumentSettings::Describe() {
    // A default-constructed instance supplies the defaults, so Describe always follows the member
    // initializers.
    const TPdfDocumentSettings d;
    return {
        {TemplateAttr, "The report template file (*.crt); global fields and date tokens allowed", d.Template,
         true},
        {PdfAttr, "The PDF file written, replaced when it exists; global fields and date tokens allowed",
         d.Pdf, true},
    };
}

const TAgentType& PdfDocumentType() {
    // Built once, on the first call; its factory makes a new TPdfDocument each time it is called.
    static const TAgentType type{"Create a PDF Document",
                                 38,
                                 {},
                                 false,
                                 26,
                                 true,
                                 [] { return std::make_unique<TPdfDocument>(); },
                                 TPdfDocumentSettings::Describe()};
    return type;
}
