#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TPdfDocumentSettings {
    QString Template; // report template file (*.crt); fields expanded at the end of the run
    QString Pdf;      // PDF file to write; fields expanded likewise

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Prints the parent task's records through a report template into
// a PDF file.
const TAgentType& PdfDocumentType();
