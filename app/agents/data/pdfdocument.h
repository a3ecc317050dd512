#pragma once
#include <QDomElement>
#include <QString>

// "Create a PDF Document": prints the parent task's records through a report template
// (*.crt) into a PDF file.

// The task's settings, as its element stores them.
struct TPdfDocumentSettings {
    QString Template; // report template file; field references expanded at the end of the run
    QString Pdf;      // PDF file to write; field references expanded likewise

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
};
