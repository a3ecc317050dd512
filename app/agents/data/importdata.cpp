/*
 * Runs the Import Data task. Execute reads the settings from the task node and sends the text file
 * type to ImportText and any other to ImportTable, which opens an Access file or a named data
 * source. Both build the results with ResultsText, one rec per line or row, each value wrapped in
 * RecordMarker and XML-escaped, and produce an empty string when no record was made. Text lines
 * are split on the delimiter by ForEachPiece or cut into fixed fields by FixedPiece, and
 * ForEachUnqualified drops every qualifier; SplitDelimitedLine and SplitFixedLine expose the same
 * splitting as lists of values. The remaining functions read and write the task's settings and its
 * fields element.
 */
#include "agents/data/importdata.h"

#include "agents/data/execsql.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/sqltext.h"
#include "core/substitution.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <memory>

namespace {

const QString SourceAttr = QStringLiteral("source");
const QString PathAttr = QStringLiteral("path");
const QString ProfileAttr = QStringLiteral("profile");
const QString TablesAttr = QStringLiteral("tables");
const QString DataFilterAttr = QStringLiteral("datafilter");
const QString DelimitedAttr = QStringLiteral("delimited");
const QString QualifierAttr = QStringLiteral("qualifier");
const QString DelimiterAttr = QStringLiteral("delimiter");
const QString OtherSymbolAttr = QStringLiteral("othersymbol");
const QString StartAttr = QStringLiteral("start");
const QString EndAttr = QStringLiteral("end");

const QString NoConnection = QStringLiteral("Unable to establish a database connection.");

// Bytes read from the file per block: 1 MiB.
constexpr qint64 ReadBlock = qint64(1) << 20;

// Calls f with each piece of a delimited line, qualifiers still in it.
template <class F> void ForEachPiece(QStringView line, QStringView delimiter, F&& f) {
    // Example with ";": "a;;b;" gives "a", "" and "b", and nothing after the last ";". An empty
    // delimiter hands over the whole line as one piece, an empty line no piece at all.
    qsizetype pos = 0;
    if (!delimiter.isEmpty()) {
        for (qsizetype at; (at = line.indexOf(delimiter, pos)) >= 0; pos = at + delimiter.size())
            f(line.mid(pos, at - pos));
    }
    // The text after the last delimiter is a value only when there is some.
    if (pos < line.size()) f(line.mid(pos));
}

// Calls f with the parts of piece between the qualifiers (the piece without them).
template <class F> void ForEachUnqualified(QStringView piece, QStringView qualifier, F&& f) {
    // Every occurrence is cut out, not only the ends: "\"a\"b\"" with "\"" gives "", "a", "b" and
    // "". Pieces are split before this, so a delimiter between qualifiers still splits the value.
    if (qualifier.isEmpty()) return f(piece);
    qsizetype pos = 0;
    for (qsizetype at; (at = piece.indexOf(qualifier, pos)) >= 0; pos = at + qualifier.size())
        f(piece.mid(pos, at - pos));
    f(piece.mid(pos));
}

// The characters of a fixed-length field, cut at the end of the line.
QStringView FixedPiece(QStringView line, const TImportField& field) {
    // Start counts from 1, and values below 1 count as 1. Example: Start 3, Length 4 gives "cdef"
    // on "abcdefg" and "cd" on "abcd"; a start past the line or a length of 0 or less gives an
    // empty view.
    const qsizetype start = qMax(field.Start, 1) - 1;
    if (start >= line.size() || field.Length <= 0) return {};
    return line.mid(start, qMin<qsizetype>(field.Length, line.size() - start));
}

// The results document, written as text as the rows come.
class ResultsText {
public:
    void BeginRecord() {
        // The opening tags are written only before the first record, so with no records text_
        // stays empty.
        if (count_ == 0) text_ = QStringLiteral("<data><records>");
        text_ += QLatin1String("<rec>");
        first_ = true;
    }
    // One value made of the parts f hands over.
    template <class Parts> void AddValue(Parts&& parts) {
        // Values are comma separated, each enclosed in RecordMarker; parts calls the appender once
        // per part, so the parts between qualifiers join into one value.
        if (!first_) text_ += QLatin1Char(',');
        first_ = false;
        text_ += RecordMarker;
        parts([this](QStringView part) { AppendXmlContent(text_, part); });
        text_ += RecordMarker;
    }
    void EndRecord() {
        text_ += QLatin1String("</rec>");
        ++count_;
    }
    int Count() const { return count_; }
    QString Take() {
        // With no records the result is an empty string, not an empty document.
        if (count_ == 0) return {};
        text_ += QLatin1String("</records></data>");
        return std::move(text_);
    }

private:
    QString text_;
    int count_ = 0;
    bool first_ = true;
};

class TImportData final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString& results) override {
        TImportDataSettings settings;
        settings.Read(run.TaskNode);
        // The type is compared case-insensitively; any other type goes to ImportTable, which
        // reports types it does not know.
        if (settings.Source.compare(TextFileSource, Qt::CaseInsensitive) == 0)
            return ImportText(run, settings, record, results);
        return ImportTable(run, settings, record, results);
    }

private:
    static bool ImportText(TAgentRun& run, const TImportDataSettings& s, const QDomElement& record,
                           QString& results) {
        // The record's fields are expanded into the path first; an empty, missing or directory
        // path is logged as not found.
        const QString path = ExpandFields(run.TaskNode, s.Path, record);
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists() || info.isDir()) {
            run.AddLog(QStringLiteral("File ") + path + QStringLiteral(" not found."));
            return false;
        }
        // Only regular files: a FIFO would block the run, a device never end.
        QFile file(path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            run.AddLog(QStringLiteral("Cannot read the file %1: %2")
                           .arg(path, info.isFile() ? file.errorString() : QStringLiteral("not a regular file")));
            return false;
        }
        // Fixed-length mode uses no delimiter; DelimiterText maps the stored index, e.g. 2 to ",".
        const QString delimiter = s.Delimited ? DelimiterText(s.Delimiter, s.OtherSymbol) : QString();
        const std::vector<TImportField> fields = ReadImportFields(run.TaskNode);
        const QString& qualifier = s.Qualifier;
        ResultsText out;
        qint64 number = 0;

        // Every line, even one before Start, advances number, so Start and End count from the
        // file's first line. Dropping a trailing carriage return makes CRLF files split like LF
        // ones. A delimited empty line makes no record, as ForEachPiece hands over no piece; in
        // fixed mode an empty line or an empty field list is skipped.
        auto importLine = [&](QStringView line) {
            if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
            ++number;
            if (number < s.Start) return;
            if (s.Delimited) {
                bool any = false;
                ForEachPiece(line, delimiter, [&](QStringView piece) {
                    if (!any) out.BeginRecord();
                    any = true;
                    out.AddValue([&](auto&& append) { ForEachUnqualified(piece, qualifier, append); });
                });
                if (any) out.EndRecord();
            } else if (!line.isEmpty() && !fields.empty()) {
                out.BeginRecord();
                for (const TImportField& f : fields) {
                    const QStringView piece = FixedPiece(line, f);
                    out.AddValue([&](auto&& append) { ForEachUnqualified(piece, qualifier, append); });
                }
                out.EndRecord();
            }
        };

        // Read in blocks, whole lines handed on, the rest kept for the next block: the file is
        // never held whole, and a character split between blocks is decoded once complete.
        QStringDecoder decoder(QStringDecoder::Utf8);
        QByteArray block(ReadBlock, Qt::Uninitialized);
        QString pending;
        // End 0 or less means no last line. The check before each line stops once number has
        // reached End. Example: Start 2, End 3 imports the second and third lines and stops at the
        // fourth.
        const qint64 last = s.End > 0 ? s.End : -1;
        bool done = false;
        while (!done) {
            const qint64 n = file.read(block.data(), block.size());
            if (n < 0) {
                run.AddLog(QStringLiteral("Cannot read the file %1: %2").arg(path, file.errorString()));
                return false;
            }
            if (n == 0) break;
            pending += decoder.decode(QByteArrayView(block.constData(), n));
            qsizetype from = 0;
            for (qsizetype nl; (nl = pending.indexOf(QLatin1Char('\n'), from)) >= 0; from = nl + 1) {
                if (last >= 0 && number >= last) {
                    done = true;
                    break;
                }
                importLine(QStringView(pending).mid(from, nl - from));
            }
            // Lines handed on are removed; the unfinished last line stays in pending for the next
            // block.
            pending.remove(0, from);
        }
        // A last line with no newline after it is imported too, unless End was already reached.
        if (!done && !pending.isEmpty() && !(last >= 0 && number >= last)) importLine(pending);

        // The success is logged even when no line made a record and results is empty.
        results = out.Take();
        run.AddLog(QStringLiteral("Data successfully imported from ") + path);
        return true;
    }

    static bool ImportTable(TAgentRun& run, const TImportDataSettings& s, const QDomElement& record,
                            QString& results) {
        DbConnection connection;
        if (s.Source.compare(MsAccessSource, Qt::CaseInsensitive) == 0) {
            const QString path = ExpandFields(run.TaskNode, s.Path, record);
            // The expanded path must be an existing regular file; the connection is then opened
            // with AccessFileSettings.
            if (path.isEmpty() || !QFileInfo(path).isFile()) {
                run.AddLog(QStringLiteral("File ") + path + QStringLiteral(" not found."));
                return false;
            }
            connection.SetSettings(AccessFileSettings(path));
            try {
                connection.Connect();
            } catch (const DbError& e) {
                run.AddLog(NoConnection);
                run.AddLog(e.Message());
                return false;
            }
        } else if (s.Source.compare(DataSourceSource, Qt::CaseInsensitive) == 0) {
            QString error;
            if (!OpenDataSource(s.Profile, connection, &error)) {
                // A data source that does not exist is reported by its own message only; other
                // failures get the general connection line first.
                if (error != DataSourceNotFoundText(s.Profile)) run.AddLog(NoConnection);
                run.AddLog(error);
                return false;
            }
        } else {
            run.AddLog(QStringLiteral("Unknown source type \"%1\".").arg(s.Source));
            return false;
        }

        const std::vector<TImportField> fields = ReadImportFields(run.TaskNode);
        const bool hasFields = !FindChild(run.TaskNode, DocNames::Fields).isNull();
        // With no table name or no fields element nothing is read, and the task succeeds with
        // results left as they were.
        if (!s.Tables.isEmpty() && hasFields) {
            try {
                DbTable table(connection, s.Tables);
                // A value put into the filter is escaped for the quotes it stands in, as in
                // statements of SQL tasks.
                const QString filter =
                    ExpandSqlFields(run.TaskNode, s.DataFilter, record, {},
                                    DialectForDriver(connection.Handle().driverName()))
                        .trimmed();
                // An expanded filter of blanks only means no filter.
                if (!filter.isEmpty()) {
                    table.SetFilter(filter);
                    table.SetFiltered(true);
                }
                DbQuery& rows = table.Select();
                // at holds each field's column index in the order of the fields element, so values
                // follow that order, not the table's; an unknown column throws, and the catch
                // below fails the task.
                std::vector<int> at;
                for (const TImportField& f : fields) {
                    at.push_back(rows.FieldIndex(f.Name));
                    if (at.back() < 0)
                        throw DbError(QStringLiteral("Table \"%1\" has no column \"%2\".").arg(s.Tables, f.Name));
                }
                ResultsText out;
                for (; !rows.Eof(); rows.Next()) {
                    out.BeginRecord();
                    for (int i : at) {
                        const QString value = rows.FieldText(i);
                        out.AddValue([&](auto&& append) { append(QStringView(value)); });
                    }
                    out.EndRecord();
                }
                table.Close();
                results = out.Take();
            } catch (const DbError& e) {
                // Reading the table failed: the task fails and says why, never a silent success.
                run.AddLog(QStringLiteral("Unable to open table ") + s.Tables);
                run.AddLog(e.Message());
                return false;
            }
        }
        run.AddLog(QStringLiteral("Data successfully imported from database"));
        return true;
    }
};

} // namespace

// Read-only settings with protocol ado, whose database string pairs the MDBTools driver with the
// file path as DBQ.
DbSettings AccessFileSettings(const QString& path) {
    DbSettings settings;
    settings.protocol = QStringLiteral("ado");
    settings.database = OdbcConnectionPair(QStringLiteral("DRIVER"), QStringLiteral("MDBTools")) +
                        OdbcConnectionPair(QStringLiteral("DBQ"), path);
    settings.readOnly = true;
    return settings;
}

// Splits as an imported line is split, but joins each value's parts into a plain string; values is
// emptied first, so an empty line leaves it empty.
void SplitDelimitedLine(QStringView line, const QString& delimiter, const QString& qualifier,
                        std::vector<QString>& values) {
    values.clear();
    ForEachPiece(line, delimiter, [&](QStringView piece) {
        QString value;
        ForEachUnqualified(piece, qualifier, [&](QStringView part) { value += part; });
        values.push_back(value);
    });
}

// One value for each field, empty for a field past the line's end; an empty line gives no values
// at all.
void SplitFixedLine(QStringView line, const std::vector<TImportField>& fields, const QString& qualifier,
                    std::vector<QString>& values) {
    values.clear();
    if (line.isEmpty()) return;
    for (const TImportField& f : fields) {
        QString value;
        ForEachUnqualified(FixedPiece(line, f), qualifier, [&](QStringView part) { value += part; });
        values.push_back(value);
    }
}

std::vector<TImportField> ReadImportFields(const QDomElement& task) {
    std::vector<TImportField> fields;
    const QDomElement list = FindChild(task, DocNames::Fields);
    for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName().compare(DocNames::Field, Qt::CaseInsensitive) != 0) continue;
        // Children not named field (case-insensitively) are skipped; start and end default to 1.
        fields.push_back({GetAttr(e, DocNames::Name), GetIntAttr(e, StartAttr, 1), GetIntAttr(e, EndAttr, 1)});
    }
    return fields;
}

// A new fields element replaces the old one in its place, or is appended when there is none;
// database mode writes only names, text mode also start and the length as end.
void WriteImportFields(QDomElement& task, const std::vector<TImportField>& fields, bool database) {
    QDomElement old = FindChild(task, DocNames::Fields);
    QDomElement list = task.ownerDocument().createElement(DocNames::Fields);
    for (const TImportField& f : fields) {
        QDomElement e = task.ownerDocument().createElement(DocNames::Field);
        e.setAttribute(DocNames::Name, f.Name);
        if (!database) {
            e.setAttribute(StartAttr, QString::number(f.Start));
            e.setAttribute(EndAttr, QString::number(f.Length));
        }
        list.appendChild(e);
    }
    if (old.isNull())
        task.appendChild(list);
    else
        task.replaceChild(list, old);
}

void TImportDataSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, SourceAttr, Source);
    ReadSetting(task, PathAttr, Path);
    ReadSetting(task, ProfileAttr, Profile);
    ReadSetting(task, TablesAttr, Tables);
    ReadSetting(task, DataFilterAttr, DataFilter);
    ReadSetting(task, DelimitedAttr, Delimited);
    ReadSetting(task, QualifierAttr, Qualifier);
    ReadSetting(task, DelimiterAttr, Delimiter);
    ReadSetting(task, OtherSymbolAttr, OtherSymbol);
    ReadSetting(task, StartAttr, Start);
    ReadSetting(task, EndAttr, End);
    StartSet = task.hasAttribute(StartAttr);
}

void TImportDataSettings::Write(QDomElement& task) const {
    // Every setting is written, also those of the source types not chosen.
    WriteSetting(task, SourceAttr, Source);
    WriteSetting(task, PathAttr, Path);
    WriteSetting(task, ProfileAttr, Profile);
    WriteSetting(task, TablesAttr, Tables);
    WriteSetting(task, DataFilterAttr, DataFilter);
    WriteSetting(task, DelimitedAttr, Delimited);
    WriteSetting(task, QualifierAttr, Qualifier);
    WriteSetting(task, DelimiterAttr, Delimiter);
    WriteSetting(task, OtherSymbolAttr, OtherSymbol);
    WriteSetting(task, StartAttr, Start);
    WriteSetting(task, EndAttr, End);
}

std::vector<TSettingInfo> TImportDataSettings::Describe() {
    // The defaults listed come from a default-constructed object, so they follow the member
    // initialisers.
    const TImportDataSettings d;
    return {
        {SourceAttr, "Source type: \"Text or CSV File\", \"Other Data Source\" or \"MS Access\" (read through the "
                     "MDB Tools ODBC driver)",
         d.Source},
        {PathAttr, "The text file or Access file read; fields allowed", d.Path},
        {ProfileAttr, "The data source read (Other Data Source)", d.Profile},
        {TablesAttr, "The table read (database sources); its columns named in <fields>", d.Tables},
        {DataFilterAttr,
         "An SQL condition the rows must meet, e.g. id > {ID}; fields allowed (a value inside a quoted SQL "
         "literal has its quotes doubled)",
         d.DataFilter},
        {DelimitedAttr, "True: values separated by the delimiter; False: fixed-length fields (start, end in "
                        "<fields>)",
         SettingDefault(d.Delimited)},
        {QualifierAttr, "Removed from every value; present and empty: none", d.Qualifier},
        {DelimiterAttr, "Field delimiter: 0 tab, 1 \";\", 2 \",\", 3 blank, 4 none, 5 othersymbol",
         SettingDefault(d.Delimiter)},
        {OtherSymbolAttr, "The delimiter when delimiter is 5", d.OtherSymbol},
        {StartAttr, "First line imported (lines count from 1)", SettingDefault(d.Start)},
        {EndAttr, "Last line imported; 0: up to the end", SettingDefault(d.End)},
    };
}

const TAgentType& ImportDataType() {
    // Built once, on the first call; the factory lambda makes a new TImportData.
    static const TAgentType type{
        "Import Data", 41, {}, false, 18, true, [] { return std::make_unique<TImportData>(); },
        TImportDataSettings::Describe()};
    return type;
}
