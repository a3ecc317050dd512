#pragma once
#include "core/agent.h"

#include <vector>

// Where Export Data writes and Import Data reads.
inline const QString MsAccessSource = QStringLiteral("MS Access");
inline const QString TextFileSource = QStringLiteral("Text or CSV File");
inline const QString DataSourceSource = QStringLiteral("Other Data Source");

// Settings of this task type; the columns are in the "fields" element (TExportField).
struct TExportDataSettings {
    QString Source = TextFileSource; // destination type
    QString Path;                    // text file or Access file; global fields and dates allowed
    QString Profile;                 // data source name
    QString Tables;                  // destination table
    bool Delimited = true;
    QString Qualifier = QStringLiteral("\""); // present and empty: no qualifier
    int Delimiter = 1;                        // DelimiterText's index
    QString OtherSymbol;
    bool DelimiterSet = false; // read: the task names its delimiter (a new task does not)

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// One "field" element: a column of the text file, or a source field and its table column.
struct TExportField {
    QString Name; // text: the parent's field; database: the source field
    QString Header;
    int Length = 0;
    QString PadChar; // empty: one blank
    bool LeftPad = true;
    QString Dest; // database: the destination column
};
// Text mode reads name, header, length (fixed only), padchar and leftpad; database modes
// read source and dest.
std::vector<TExportField> ReadExportFields(const QDomElement& task, bool database, bool fixed);
// Replaces the "fields" element with these fields in the given mode's attributes.
void WriteExportFields(QDomElement& task, const std::vector<TExportField>& fields, bool database);

// The field delimiter of an index: 0 tab, 1 ";", 2 ",", 3 blank, 4 none, 5 other; any
// other index counts as 1.
QString DelimiterText(int index, const QString& other);

// text cut to length, or padded up to it with pad (empty: one blank) repeated on the left
// or right; length 0 leaves it as it is. A pad longer than one character overshoots.
QString PadValue(const QString& text, int length, bool padLeft, const QString& pad);

// Writes the parent task's records to a delimited or fixed-length text file or a table.
const TAgentType& ExportDataType();
