#pragma once
#include "agents/data/exportdata.h"
#include "core/agent.h"

#include <vector>

// Settings of this task type; the imported values are named in the "fields" element
// (TImportField).
struct TImportDataSettings {
    QString Source = TextFileSource; // source type
    QString Path;                    // text file or Access file; fields allowed
    QString Profile;                 // data source name
    QString Tables;                  // source table
    QString DataFilter;              // SQL condition on the table's rows; fields allowed
    bool Delimited = true;
    QString Qualifier = QStringLiteral("\""); // present and empty: no qualifier
    int Delimiter = 1;                        // DelimiterText's index
    QString OtherSymbol;
    int Start = 0; // first line imported (lines count from 1)
    int End = 0;   // last line imported; 0: to the end
    bool StartSet = false; // read: the task names its first line (a new task does not)

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// One "field" element: the name of an imported value and, for fixed-length text, where it
// stands (first character from 1, number of characters, stored as "end").
struct TImportField {
    QString Name;
    int Start = 1;
    int Length = 1;
};
std::vector<TImportField> ReadImportFields(const QDomElement& task);
// Replaces the "fields" element; database sources write the names only.
void WriteImportFields(QDomElement& task, const std::vector<TImportField>& fields, bool database);

// The values of one delimited line: split at every delimiter (qualifiers do not protect
// one), every qualifier removed from each piece; an empty last piece adds no value, and an
// empty delimiter makes the line one value.
void SplitDelimitedLine(QStringView line, const QString& delimiter, const QString& qualifier,
                        std::vector<QString>& values);
// The values of one fixed-length line: each field's characters, cut at the line's end
// (empty when the field starts beyond it), qualifiers removed. An empty line has none.
void SplitFixedLine(QStringView line, const std::vector<TImportField>& fields, const QString& qualifier,
                    std::vector<QString>& values);

// The connection settings of an Access file, read through the MDB Tools ODBC driver. The
// path is braced as one value, so no character in it can add settings to the connection.
struct DbSettings;
DbSettings AccessFileSettings(const QString& path);

// Reads the rows of a text file or a table and hands them to the sub-tasks as records.
const TAgentType& ImportDataType();
