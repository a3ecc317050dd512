#pragma once
#include <QByteArray>
#include <QDomElement>
#include <QString>
#include <QStringList>

// Process files (Export Process / Import Process), shared by the desktop and the command line.

// The text Export Process writes: the element as one line of XML followed by CR LF.
QByteArray ExportProcessText(const QDomElement& process);

// Import Process at text level: the configuration's lines joined with CR LF, cut before
// the root's closing tag (an empty root written as one tag is opened again), then the
// imported text and the closing tag. The imported text stays exactly as written. False
// with *error when the configuration has no root to insert into, or when the result
// would not be a configuration document; nothing is to be written then.
bool InsertProcessText(const QByteArray& configText, const QByteArray& processText, QByteArray* result,
                       QString* error);

// What ImportProcessText added.
struct ImportedProcess {
    QString name;
    QString guid;           // the guid it has in the configuration
    bool guidRenewed = false; // the file's guid was taken or missing
    QString clashedGuid;      // the file's guid, when taken
    QString clashedWith;      // the name of the process that has it
    int tasks = 0;          // tasks in the process, sub-tasks included
    int renewedTaskGuids = 0;
};

// Import Process: the file must hold one process element (text before it, such as an XML
// declaration, is left out). The process gets a fresh guid when the configuration already
// has a process with its guid or it has none; so does each task whose guid another task
// of the configuration (or of the file) already has. A task type that stores a reference
// in its guid (a setting named "guid") keeps it. Everything else stays as written; then
// InsertProcessText.
bool ImportProcessText(const QByteArray& configText, const QByteArray& processText, QByteArray* result,
                       ImportedProcess* imported, QString* error);

// Deletes the state files (<guid>.dat and <guid>.bak in dataDir) of the element and every
// element under it. Returns the files that exist but could not be deleted.
QStringList DeleteStateFiles(const QDomElement& e, const QString& dataDir);
