/*
 * Runs the Export Data task. Each incoming record line is split into values, then written either
 * as one line of a text file or as one row appended to a data-source table. Prepare reads the
 * settings and resolves each configured field once into a Column: a date token, a global constant
 * or an index into the parent's fields. It then opens the output. Execute handles one record at a
 * time, and Finish flushes and commits the file, or closes the table, and logs the count. Text
 * output builds up in pending_ and is written as UTF-8 each time it passes FlushChars. The first
 * write failure, kept in writeError_, stops all further output.
 */
#include "agents/data/exportdata.h"

#include "core/database.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "platform/files.h"

#include <memory>
#include <optional>

namespace {

// Attribute names on the task element itself.
const QString SourceAttr = QStringLiteral("source");
const QString PathAttr = QStringLiteral("path");
const QString ProfileAttr = QStringLiteral("profile");
const QString TablesAttr = QStringLiteral("tables");
const QString DelimitedAttr = QStringLiteral("delimited");
const QString QualifierAttr = QStringLiteral("qualifier");
const QString DelimiterAttr = QStringLiteral("delimiter");
const QString OtherSymbolAttr = QStringLiteral("othersymbol");
// Attributes of the "field" elements.
const QString HeaderAttr = QStringLiteral("header");
const QString LengthAttr = QStringLiteral("length");
const QString PadCharAttr = QStringLiteral("padchar");
const QString LeftPadAttr = QStringLiteral("leftpad");
// This has the same name as SourceAttr, but it is read from each field element: the record field
// that feeds a database column.
const QString FieldSourceAttr = QStringLiteral("source");
const QString DestAttr = QStringLiteral("dest");

const QString NoConnection = QStringLiteral("Unable to establish a database connection.");

// Converted and written in pieces of about this many characters.
constexpr qsizetype FlushChars = qsizetype(1) << 18;

// The next backslash + double quote from pos, or -1: a search for the backslash alone is
// much quicker than one for the pair.
qsizetype FindMarker(QStringView line, qsizetype pos) {
    // A backslash without a following quote resumes the search just past it. A backslash in the
    // last position never matches.
    for (qsizetype at; (at = line.indexOf(QLatin1Char('\\'), pos)) >= 0; pos = at + 1)
        if (at + 1 < line.size() && line[at + 1] == QLatin1Char('"')) return at;
    return -1;
}

// The values of a record line (\"a\",\"b\") as views into it, in order; read the way
// ExtractQuotedField reads one value, but in one pass for all of them.
void SplitRecordLine(QStringView line, std::vector<QStringView>& values) {
    // Worked example with the two-character marker \": in `\"a\",\"b\"`, pos goes 0→2, the closing
    // marker is found at 3, giving "a", then pos is 5, the comma makes it 6, and "b" follows the
    // same way. An empty line yields no values.
    values.clear();
    const qsizetype m = RecordMarker.size();
    qsizetype pos = 0;
    while (pos < line.size()) {
        pos += m;
        // This clamp covers a line shorter than the marker.
        if (pos > line.size()) pos = line.size();
        const qsizetype close = FindMarker(line, pos);
        // With no closing marker, the rest of the line is the last value.
        if (close < 0) {
            values.push_back(line.mid(pos));
            break;
        }
        values.push_back(line.mid(pos, close - pos));
        pos = close + m;
        // The comma between values is optional; without it the next marker starts right away.
        if (pos < line.size() && line[pos] == QLatin1Char(',')) ++pos;
    }
}

// Where a column's value comes from, settled once in Prepare in the order field references
// are looked up: a date or time token, a global field, a field of the parent's record.
struct Column {
    TExportField def;
    // A name that is none of a date token, a global or a parent field stays Constant with an empty
    // constant, so it exports as an empty value.
    enum Kind { DateToken, Constant, ParentField } kind = Constant;
    QString constant;   // Constant: the global field's value, or empty
    // Index into the current record's split values.
    int parentIndex = -1;
};

class TExportData final : public TAgent {
public:
    bool Prepare(TAgentRun& run) override {
        settings_.Read(run.TaskNode);
        count_ = 0;
        // Only the text-file type, compared case-insensitively, writes a file; every other type
        // goes through PrepareDatabase.
        textMode_ = settings_.Source.compare(TextFileSource, Qt::CaseInsensitive) == 0;
        if (!textMode_) return PrepareDatabase(run);

        // No record is available yet, so only the task's own fields, globals and dates can fill
        // the path.
        path_ = ExpandFields(run.TaskNode, settings_.Path, {});
        if (path_.isEmpty()) {
            run.AddLog(QStringLiteral("No output file specified."));
            return false;
        }
        // A fixed-length file has no delimiter; ReadExportFields reads lengths only in that mode.
        delimiter_ = settings_.Delimited ? DelimiterText(settings_.Delimiter, settings_.OtherSymbol) : QString();
        BuildColumns(run.TaskNode, ReadExportFields(run.TaskNode, false, !settings_.Delimited));

        // Lines go to a temporary file as records come; Finish puts it in place, so the old
        // file stays whole until the new one is, and a run that fails leaves it untouched.
        file_ = std::make_unique<TAtomicFile>(path_);
        QString error;
        if (!file_->Open(error)) {
            run.AddLog(error);
            file_.reset();
            return false;
        }
        // The extra room past FlushChars lets the line that crosses the threshold usually fit
        // without the buffer growing again.
        pending_.reserve(FlushChars + 4096);
        QString header;
        // Delimited headers skip columns whose header is empty. For example, headers "A", "", "C"
        // with delimiter "," and qualifier " give "A","C". Fixed headers are padded on the right
        // with blanks to each column's length.
        for (const Column& c : columns_) {
            if (settings_.Delimited) {
                if (c.def.Header.isEmpty()) continue;
                if (!header.isEmpty()) header += delimiter_;
                header += settings_.Qualifier + c.def.Header + settings_.Qualifier;
            } else {
                header += PadValue(c.def.Header, c.def.Length, false, {});
            }
        }
        if (!header.isEmpty()) AddLine(header);
        prepared_ = true;
        return true;
    }

    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        if (!prepared_) return false; // Prepare has said why
        // The output is lost once a write failed: the error is logged once, not per record.
        if (textMode_ && !writeError_.isEmpty()) return false;
        // A record element holds one text node: its value is shared, not copied.
        const QDomNode only = record.firstChild();
        // A null record yields empty text and so no values; every parent field then exports empty.
        const QString recordText = record.isNull() ? QString()
                                   : only.isText() && only.nextSibling().isNull() ? only.nodeValue()
                                                                                  : record.text();
        SplitRecordLine(recordText, values_);
        if (!textMode_) return InsertRow(run, record);

        // The line is built straight into the output buffer: its length first, then each
        // piece copied into place.
        const qsizetype begin = pending_.size();
        // The total length is summed first so pending_ grows once per line. No piece points into
        // pending_, so growing it cannot invalidate the views.
        if (settings_.Delimited) {
            pieces_.clear();
            qsizetype length = 0;
            for (size_t i = 0; i < columns_.size(); ++i) {
                // With values a and b, delimiter ";" and qualifier ", the line is "a";"b".
                if (i) pieces_.push_back(delimiter_);
                pieces_.push_back(settings_.Qualifier);
                pieces_.push_back(ValueView(run, record, columns_[i], i));
                pieces_.push_back(settings_.Qualifier);
            }
            for (const QStringView piece : pieces_) length += piece.size();
            pending_.resize(begin + length);
            QChar* out = pending_.data() + begin;
            for (const QStringView piece : pieces_) {
                std::copy(piece.begin(), piece.end(), out);
                out += piece.size();
            }
        } else {
            for (size_t i = 0; i < columns_.size(); ++i) {
                const Column& c = columns_[i];
                pending_ += PadValue(ValueView(run, record, c, i).toString(), c.def.Length, c.def.LeftPad, c.def.PadChar);
            }
        }
        // This happens when there are no columns, or when every piece is empty. No line break is
        // written and the count stays the same.
        if (pending_.size() == begin) return true; // an empty line is no record
        pending_ += QLatin1String("\r\n");
        // Output is written only once the buffer reaches the threshold. A failed write is logged a
        // single time through LogWriteError.
        if (pending_.size() >= FlushChars && !Flush()) {
            LogWriteError(run);
            return false;
        }
        ++count_;
        return true;
    }

    bool Finish(TAgentRun& run) override {
        if (!prepared_) return false;
        if (!textMode_) {
            // The table is released before its connection.
            table_.reset();
            connection_.reset();
            run.AddLog(QStringLiteral("%1 record(s) successfully exported to %2").arg(count_).arg(settings_.Tables));
            return true;
        }
        QString error;
        // This writes whatever is still buffered below the threshold; Commit then puts the
        // temporary file in place of the target.
        if (!Flush()) {
            LogWriteError(run);
            return false;
        }
        if (!file_->Commit(error)) {
            run.AddLog(error);
            return false;
        }
        run.AddLog(QStringLiteral("%1 record(s) successfully exported to %2").arg(count_).arg(path_));
        return true;
    }

private:
    bool PrepareDatabase(TAgentRun& run) {
        // Database fields map a record field (source) to a table column (dest); they have no
        // header or padding.
        BuildColumns(run.TaskNode, ReadExportFields(run.TaskNode, true, false));
        connection_ = std::make_unique<DbConnection>();
        if (settings_.Source.compare(MsAccessSource, Qt::CaseInsensitive) == 0) {
            // The MDB Tools driver, the one Access driver there is here, only reads.
            run.AddLog(NoConnection);
            run.AddLog(QStringLiteral("Access database \"%1\": Access files cannot be written on this "
                                      "system (its only Access driver, MDB Tools, reads them but does not "
                                      "write them). Export to a text file or to a data source instead.")
                           .arg(ExpandFields(run.TaskNode, settings_.Path, {})));
            return false;
        }
        // Any type name other than the three known ones is refused here with its text in the log.
        if (settings_.Source.compare(DataSourceSource, Qt::CaseInsensitive) != 0) {
            run.AddLog(QStringLiteral("Unknown destination type \"%1\".").arg(settings_.Source));
            return false;
        }
        QString error;
        if (!OpenDataSource(settings_.Profile, *connection_, &error)) {
            if (error != DataSourceNotFoundText(settings_.Profile)) run.AddLog(NoConnection);
            run.AddLog(error);
            return false;
        }
        run.AddLog(QStringLiteral("Data successfully exported to ") + settings_.Profile);
        table_ = std::make_unique<DbTable>(*connection_, settings_.Tables);
        try {
            table_->Open();
        } catch (const DbError& e) {
            run.AddLog(QStringLiteral("Cannot open ") + settings_.Tables);
            run.AddLog(e.Message());
            return false;
        }
        prepared_ = true;
        return true;
    }

    bool InsertRow(TAgentRun& run, const QDomElement& record) {
        try {
            table_->Append();
            for (const Column& c : columns_)
                table_->SetField(c.def.Dest, ValueView(run, record, c, size_t(&c - columns_.data())).toString());
            table_->Post();
        } catch (const DbError& e) {
            run.AddLog(QStringLiteral("Cannot insert record."));
            run.AddLog(e.Message());
            return false;
        }
        ++count_;
        return true;
    }

    void BuildColumns(const QDomElement& task, const std::vector<TExportField>& fields) {
        // Globals are read once here, so a global's value stays fixed for the whole run.
        const GlobalsSnapshot globals = Globals().Snapshot();
        const QStringList parentFields = ParentFieldNames(task);
        columns_.clear();
        for (const TExportField& f : fields) {
            Column c;
            c.def = f;
            if (IsDateToken(f.Name)) {
                c.kind = Column::DateToken;
            } else if (std::optional<QString> global = globals.Lookup(f.Name)) {
                c.constant = *global;
            } else {
                // The first parent field whose name matches case-insensitively wins.
                for (int p = 0; p < parentFields.size() && c.parentIndex < 0; ++p)
                    if (parentFields[p].compare(f.Name, Qt::CaseInsensitive) == 0) c.parentIndex = p;
                if (c.parentIndex >= 0) c.kind = Column::ParentField;
            }
            columns_.push_back(std::move(c));
        }
    }

    // The value of {name} for this record, as field substitution gives it; valid until the
    // next record.
    QStringView ValueView(TAgentRun& run, const QDomElement& record, const Column& c, size_t column) {
        switch (c.kind) {
        case Column::ParentField:
            // A record with fewer values than the parent's field list gives an empty value for the
            // missing ones.
            return size_t(c.parentIndex) < values_.size() ? values_[size_t(c.parentIndex)] : QStringView();
        case Column::Constant:
            return c.constant;
        case Column::DateToken:
            // One slot per column keeps a date value alive until that column is computed for the
            // next record, so the returned view stays valid while the line is built.
            if (dated_.size() < columns_.size()) dated_.resize(columns_.size());
            dated_[column] = ExpandFields(run.TaskNode, QLatin1Char('{') + c.def.Name + QLatin1Char('}'), record);
            return dated_[column];
        }
        // This is reached only if kind holds a value outside the enum.
        return {};
    }

    bool AddLine(const QString& line) {
        pending_ += line;
        pending_ += QLatin1String("\r\n");
        // Nothing is written until the buffer reaches FlushChars.
        return pending_.size() < FlushChars || Flush();
    }
    void LogWriteError(TAgentRun& run) {
        if (writeErrorLogged_) return;
        writeErrorLogged_ = true;
        run.AddLog(writeError_);
    }
    bool Flush() {
        // After the first failure the buffer is discarded and every later flush fails, so no
        // partial data follows the error.
        if (!writeError_.isEmpty()) {
            pending_.truncate(0);
            return false;
        }
        if (pending_.isEmpty()) return true;
        const QByteArray bytes = pending_.toUtf8();
        pending_.truncate(0);
        QString error;
        if (!file_->Write(bytes, error)) {
            writeError_ = error;
            return false;
        }
        return true;
    }

    TExportDataSettings settings_;
    bool prepared_ = false;
    bool textMode_ = true;
    int count_ = 0;
    QString path_;
    QString delimiter_;
    std::vector<Column> columns_;
    // These views point into the current record's text and are valid only during Execute.
    std::vector<QStringView> values_; // of the current record
    std::vector<QStringView> pieces_; // of the current line
    std::vector<QString> dated_;      // date token values of the current record, by column
    QString pending_;
    QString writeError_;
    bool writeErrorLogged_ = false;
    std::unique_ptr<TAtomicFile> file_;
    std::unique_ptr<DbConnection> connection_;
    std::unique_ptr<DbTable> table_; // before connection_ is gone
};

} // namespace

// Index 1 and any unknown index give ";". Index 4 gives an empty delimiter, so values abut.
QString DelimiterText(int index, const QString& other) {
    switch (index) {
    case 0:
        return QStringLiteral("\t");
    case 2:
        return QStringLiteral(",");
    case 3:
        return QStringLiteral(" ");
    case 4:
        return {};
    case 5:
        return other;
    default:
        return QStringLiteral(";");
    }
}

QString PadValue(const QString& text, int length, bool padLeft, const QString& pad) {
    // A length of zero or less leaves the text as it is; a longer text is cut to the length.
    if (length <= 0) return text;
    if (length < text.size()) return text.left(length);
    const QString unit = pad.isEmpty() ? QStringLiteral(" ") : pad;
    const QString padding = unit.repeated(length - text.size());
    // Examples: ("ab", 5, true, "0") gives "000ab", and ("abcdef", 3, …) gives "abc".
    return padLeft ? padding + text : text + padding;
}

std::vector<TExportField> ReadExportFields(const QDomElement& task, bool database, bool fixed) {
    std::vector<TExportField> fields;
    // A missing fields element gives a null list, and then no fields at all.
    const QDomElement list = FindChild(task, DocNames::Fields);
    for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        // The tag is matched case-insensitively; other child elements are skipped.
        if (e.tagName().compare(DocNames::Field, Qt::CaseInsensitive) != 0) continue;
        TExportField f;
        if (database) {
            f.Name = GetAttr(e, FieldSourceAttr);
            f.Dest = GetAttr(e, DestAttr);
        } else {
            f.Name = GetAttr(e, DocNames::Name);
            f.Header = GetAttr(e, HeaderAttr);
            // Outside fixed mode, Length stays 0, and PadValue then returns values unchanged.
            if (fixed) f.Length = GetIntAttr(e, LengthAttr, 0);
            f.PadChar = GetAttr(e, PadCharAttr);
            // Left padding is the default when the attribute is absent.
            f.LeftPad = GetBoolAttr(e, LeftPadAttr, true);
        }
        fields.push_back(f);
    }
    return fields;
}

void WriteExportFields(QDomElement& task, const std::vector<TExportField>& fields, bool database) {
    QDomElement old = FindChild(task, DocNames::Fields);
    QDomElement list = task.ownerDocument().createElement(DocNames::Fields);
    for (const TExportField& f : fields) {
        QDomElement e = task.ownerDocument().createElement(DocNames::Field);
        if (database) {
            e.setAttribute(FieldSourceAttr, f.Name);
            e.setAttribute(DestAttr, f.Dest);
        } else {
            e.setAttribute(DocNames::Name, f.Name);
            e.setAttribute(HeaderAttr, f.Header);
            e.setAttribute(LengthAttr, QString::number(f.Length));
            e.setAttribute(PadCharAttr, f.PadChar);
            e.setAttribute(LeftPadAttr, BoolText(f.LeftPad));
        }
        list.appendChild(e);
    }
    // Replacing the old element keeps the list's place among the task's children.
    if (old.isNull())
        task.appendChild(list);
    else
        task.replaceChild(list, old);
}

void TExportDataSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, SourceAttr, Source);
    ReadSetting(task, PathAttr, Path);
    ReadSetting(task, ProfileAttr, Profile);
    ReadSetting(task, TablesAttr, Tables);
    ReadSetting(task, DelimitedAttr, Delimited);
    ReadSetting(task, QualifierAttr, Qualifier);
    ReadSetting(task, DelimiterAttr, Delimiter);
    ReadSetting(task, OtherSymbolAttr, OtherSymbol);
    // This records only whether the attribute is present, not its value; Write does not store it.
    DelimiterSet = task.hasAttribute(DelimiterAttr);
}

void TExportDataSettings::Write(QDomElement& task) const {
    WriteSetting(task, SourceAttr, Source);
    WriteSetting(task, PathAttr, Path);
    WriteSetting(task, ProfileAttr, Profile);
    WriteSetting(task, TablesAttr, Tables);
    WriteSetting(task, DelimitedAttr, Delimited);
    WriteSetting(task, QualifierAttr, Qualifier);
    WriteSetting(task, DelimiterAttr, Delimiter);
    WriteSetting(task, OtherSymbolAttr, OtherSymbol);
}

std::vector<TSettingInfo> TExportDataSettings::Describe() {
    const TExportDataSettings d;
    return {
        {SourceAttr, "Destination type: \"Text or CSV File\", \"Other Data Source\" or \"MS Access\" (which cannot "
                     "be written on Linux)",
         d.Source},
        {PathAttr, "The output file (text); global fields and dates allowed", d.Path},
        {ProfileAttr, "The data source written to (Other Data Source)", d.Profile},
        {TablesAttr, "The destination table (database destinations)", d.Tables},
        {DelimitedAttr, "True: values separated by the delimiter; False: fixed-length columns", SettingDefault(d.Delimited)},
        {QualifierAttr, "Put before and after every value and header (delimited); present and empty: none",
         d.Qualifier},
        {DelimiterAttr, "Field delimiter: 0 tab, 1 \";\", 2 \",\", 3 blank, 4 none, 5 othersymbol",
         SettingDefault(d.Delimiter)},
        {OtherSymbolAttr, "The delimiter when delimiter is 5", d.OtherSymbol},
    };
}

const TAgentType& ExportDataType() {
    // The type is built once, on the first call, and the same instance is returned afterwards.
    static const TAgentType type{
        "Export Data", 42, {}, true, 17, true, [] { return std::make_unique<TExportData>(); },
        TExportDataSettings::Describe()};
    return type;
}
