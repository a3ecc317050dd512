#include "agents/data/monitorsql.h"

#include "agents/monitorsnapshot.h"

#include "agents/data/execsql.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "core/sqltext.h"
#include "platform/files.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtEndian>
#include <cstring>
#include <limits>

QStringList NamesOf(const std::vector<TSqlFieldRef>& fields) {
    QStringList names;
    for (const TSqlFieldRef& f : fields)
        names << f.Name;
    return names;
}

namespace {

const QString DataSourceAttr = QStringLiteral("datasource");
const QString SqlElement = QStringLiteral("sql");
const QString PrimaryFieldsElement = QStringLiteral("prifields");
// The monitor fields are the task's "fields" element: the names its sub-tasks see.
const QString& MonitorFieldsElement = DocNames::Fields;

const QString Outcomes =
    QStringLiteral("New\rChanged\rDeleted\rUnchanged\rNew + Changed\rChanged + Deleted\rNew + Deleted");
QString InQuotes(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

const QString UnexpectedText =
    QStringLiteral("Unexpected Error. Check your connection settings and SQL statements.");

// ---------------------------------------------------------------------------------------
// The snapshot file. "CVSQLSN1"; u32 column count; per column u32 byte count and the UTF-8
// name, i32 type code, i32 size, u8 required flag; u32 row count; per row u32 byte count
// and one cell per column: a tag byte and the value. Integers are little-endian. One value
// always encodes to the same bytes, so rows and keys compare as bytes: exactly, and without
// converting anything back.

constexpr char Magic[8] = {'C', 'V', 'S', 'Q', 'L', 'S', 'N', '1'};

enum CellTag : quint8 {
    TagNull,
    TagBool,
    TagInt,  // every signed integer, and unsigned ones that fit
    TagUInt, // unsigned beyond the signed range
    TagReal,
    TagText,
    TagBytes,
    TagDate,     // Julian day
    TagTime,     // milliseconds of the day
    TagDateTime, // Julian day, milliseconds of the day, time spec, offset from UTC
};

template <class T> void Put(QByteArray& out, T value) {
    value = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T> T Get(const char* p) {
    return qFromLittleEndian<T>(p);
}

void PutBlob(QByteArray& out, const QByteArray& bytes) {
    Put<quint32>(out, quint32(bytes.size()));
    out.append(bytes);
}

void EncodeCell(QByteArray& out, const QVariant& value) {
    if (value.isNull()) {
        out.append(char(TagNull));
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        out.append(char(TagBool));
        out.append(char(value.toBool() ? 1 : 0));
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        out.append(char(TagInt));
        Put<qint64>(out, value.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 u = value.toULongLong();
        if (u <= quint64(std::numeric_limits<qint64>::max())) {
            out.append(char(TagInt));
            Put<qint64>(out, qint64(u));
        } else {
            out.append(char(TagUInt));
            Put<quint64>(out, u);
        }
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        quint64 bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        out.append(char(TagReal));
        Put<quint64>(out, bits);
        return;
    }
    case QMetaType::QByteArray:
        out.append(char(TagBytes));
        PutBlob(out, value.toByteArray());
        return;
    case QMetaType::QDate:
        out.append(char(TagDate));
        Put<qint64>(out, value.toDate().toJulianDay());
        return;
    case QMetaType::QTime:
        out.append(char(TagTime));
        Put<qint32>(out, value.toTime().msecsSinceStartOfDay());
        return;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        quint8 spec = 0; // local time
        qint32 offset = 0;
        if (dt.timeSpec() == Qt::UTC) {
            spec = 1;
        } else if (dt.timeSpec() != Qt::LocalTime) {
            spec = 2;
            offset = dt.offsetFromUtc();
        }
        out.append(char(TagDateTime));
        Put<qint64>(out, dt.date().toJulianDay());
        Put<qint32>(out, dt.time().msecsSinceStartOfDay());
        out.append(char(spec));
        Put<qint32>(out, offset);
        return;
    }
    default: // texts, and whatever else a driver hands as its text
        out.append(char(TagText));
        PutBlob(out, value.toString().toUtf8());
        return;
    }
}

// Bytes of the cell at p (tag included); -1 when it does not fit before end.
qsizetype CellSize(const char* p, const char* end) {
    if (p >= end) return -1;
    qsizetype n = 0;
    switch (quint8(*p)) {
    case TagNull:
        n = 1;
        break;
    case TagBool:
        n = 2;
        break;
    case TagInt:
    case TagUInt:
    case TagReal:
    case TagDate:
        n = 9;
        break;
    case TagTime:
        n = 5;
        break;
    case TagDateTime:
        n = 18;
        break;
    case TagText:
    case TagBytes:
        if (end - p < 5) return -1;
        n = 5 + qsizetype(Get<quint32>(p + 1));
        break;
    default:
        return -1;
    }
    return n <= end - p ? n : -1;
}

// The value of a cell CellSize accepted.
QVariant DecodeCell(const char* p) {
    switch (quint8(*p)) {
    case TagBool:
        return QVariant(p[1] != 0);
    case TagInt:
        return QVariant(Get<qint64>(p + 1));
    case TagUInt:
        return QVariant(Get<quint64>(p + 1));
    case TagReal: {
        const quint64 bits = Get<quint64>(p + 1);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return QVariant(d);
    }
    case TagText:
        return QVariant(QString::fromUtf8(p + 5, Get<quint32>(p + 1)));
    case TagBytes:
        return QVariant(QByteArray(p + 5, Get<quint32>(p + 1)));
    case TagDate:
        return QVariant(QDate::fromJulianDay(Get<qint64>(p + 1)));
    case TagTime:
        return QVariant(QTime::fromMSecsSinceStartOfDay(Get<qint32>(p + 1)));
    case TagDateTime: {
        const QDate date = QDate::fromJulianDay(Get<qint64>(p + 1));
        const QTime time = QTime::fromMSecsSinceStartOfDay(Get<qint32>(p + 9));
        const quint8 spec = quint8(p[13]);
        if (spec == 1) return QVariant(QDateTime(date, time, Qt::UTC));
        if (spec == 2) return QVariant(QDateTime(date, time, Qt::OffsetFromUTC, Get<qint32>(p + 14)));
        return QVariant(QDateTime(date, time, Qt::LocalTime));
    }
    default:
        return {};
    }
}

struct SnapColumn {
    QString name;
    int type = 0;
    int size = 0;
    bool required = false;
};

// A snapshot in memory: the columns, and each row's cells as bytes within data.
struct Snapshot {
    std::vector<SnapColumn> columns;
    QByteArray data;
    std::vector<std::pair<qsizetype, qsizetype>> rows; // start and length of each row's cells

    int RowCount() const { return int(rows.size()); }
    QByteArrayView Row(int i) const {
        return QByteArrayView(data.constData() + rows[size_t(i)].first, rows[size_t(i)].second);
    }
    int ColumnIndex(const QString& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
        return -1;
    }
};

// Where each cell of a row starts, and where the last one ends (columns + 1 offsets); false
// when the bytes are not that many cells.
bool CellStarts(QByteArrayView row, size_t columns, std::vector<qsizetype>& starts) {
    starts.resize(columns + 1);
    const char* begin = row.data();
    const char* end = begin + row.size();
    qsizetype at = 0;
    for (size_t c = 0; c < columns; ++c) {
        starts[c] = at;
        const qsizetype n = CellSize(begin + at, end);
        if (n < 0) return false;
        at += n;
    }
    starts[columns] = at;
    return at == row.size();
}

// A row's key: the bytes of its key cells in key order. Cells delimit themselves, so two
// keys are equal exactly when every key value is.
QByteArray KeyOf(QByteArrayView row, const std::vector<qsizetype>& starts,
                 const std::vector<int>& keyColumns) {
    QByteArray key;
    for (const int c : keyColumns)
        key.append(row.data() + starts[size_t(c)], starts[size_t(c) + 1] - starts[size_t(c)]);
    return key;
}

QByteArray Serialize(const Snapshot& snapshot) {
    QByteArray out;
    out.reserve(snapshot.data.size() + 64 * qsizetype(snapshot.columns.size()) + 16);
    out.append(Magic, sizeof Magic);
    Put<quint32>(out, quint32(snapshot.columns.size()));
    for (const SnapColumn& c : snapshot.columns) {
        PutBlob(out, c.name.toUtf8());
        Put<qint32>(out, c.type);
        Put<qint32>(out, c.size);
        out.append(char(c.required ? 1 : 0));
    }
    Put<quint32>(out, quint32(snapshot.rows.size()));
    out.append(snapshot.data);
    return out;
}

// Reads a snapshot file's bytes; throws TAgentError naming the file when they are not one.
Snapshot Parse(const QByteArray& bytes, const QString& path) {
    const auto damaged = [&](const char* what) {
        return TAgentError(
            QStringLiteral("The snapshot file %1 is damaged (%2); delete it to take a new one.")
                .arg(InQuotes(path), QLatin1String(what)));
    };
    Snapshot s;
    s.data = bytes;
    const char* const begin = s.data.constData();
    const char* const end = begin + s.data.size();
    const char* p = begin;
    const auto need = [&](qsizetype n, const char* what) {
        if (end - p < n) throw damaged(what);
    };
    need(sizeof Magic + 4, "no header");
    if (std::memcmp(p, Magic, sizeof Magic) != 0) throw damaged("not a snapshot of this task type");
    p += sizeof Magic;
    const quint32 columns = Get<quint32>(p);
    p += 4;
    for (quint32 i = 0; i < columns; ++i) {
        need(4, "column list cut short");
        const quint32 nameSize = Get<quint32>(p);
        p += 4;
        need(qsizetype(nameSize) + 9, "column list cut short");
        SnapColumn c;
        c.name = QString::fromUtf8(p, nameSize);
        p += nameSize;
        c.type = Get<qint32>(p);
        c.size = Get<qint32>(p + 4);
        c.required = p[8] != 0;
        p += 9;
        s.columns.push_back(std::move(c));
    }
    need(4, "no row count");
    const quint32 rows = Get<quint32>(p);
    p += 4;
    s.rows.reserve(qMin<quint32>(rows, quint32(s.data.size())));
    std::vector<qsizetype> starts;
    for (quint32 r = 0; r < rows; ++r) {
        need(4, "rows cut short");
        const quint32 size = Get<quint32>(p);
        p += 4;
        need(size, "rows cut short");
        s.rows.emplace_back(p - begin, qsizetype(size));
        if (!CellStarts(s.Row(int(r)), s.columns.size(), starts))
            throw damaged("a row does not match the columns");
        p += size;
    }
    if (p != end) throw damaged("data after the last row");
    return s;
}

// The current result of the query: its snapshot and each row's key.
struct CurrentResult {
    Snapshot snapshot;
    std::vector<QByteArray> keys;
};

// Indexes of named columns in an open query; throws naming a column the result lacks.
std::vector<int> ColumnsOf(const DbQuery& query, const QStringList& names, const char* role) {
    std::vector<int> indexes;
    for (const QString& name : names) {
        const int index = query.FieldIndex(name);
        if (index < 0)
            throw TAgentError(QStringLiteral("The query returns no column %1 (a %2 field).")
                                  .arg(InQuotes(name), QLatin1String(role)));
        indexes.push_back(index);
    }
    return indexes;
}

// sizeHint: the bytes the rows are expected to take (the last snapshot's size), so the
// buffer is not copied again and again while it grows.
void ReadResult(DbQuery& query, const std::vector<int>& keyColumns, CurrentResult& out,
                qsizetype sizeHint = 0, const std::function<void(int, int)>& progress = {}) {
    Snapshot& s = out.snapshot;
    const int columns = query.FieldCount();
    for (int c = 0; c < columns; ++c) {
        const DbField d = query.Definition(c);
        s.columns.push_back({d.Name(), d.TypeCode(), d.Size(), d.Required()});
    }
    const int total = progress ? query.RecordCount() : 0;
    s.data.reserve(sizeHint + sizeHint / 8);
    std::vector<qsizetype> starts(static_cast<size_t>(columns) + 1);
    for (int row = 0; !query.Eof(); query.Next(), ++row) {
        const qsizetype lengthAt = s.data.size();
        Put<quint32>(s.data, 0);
        const qsizetype begin = s.data.size();
        for (int c = 0; c < columns; ++c) {
            starts[size_t(c)] = s.data.size() - begin;
            EncodeCell(s.data, query.FieldValue(c)); // read once: a driver converts at every read
        }
        const qsizetype length = s.data.size() - begin;
        starts[size_t(columns)] = length;
        qToLittleEndian<quint32>(quint32(length), s.data.data() + lengthAt);
        s.rows.emplace_back(begin, length);
        out.keys.push_back(KeyOf(s.Row(row), starts, keyColumns));
        if (progress) progress(row + 1, total);
    }
}

void WriteSnapshot(const QString& path, const Snapshot& snapshot) {
    QString error;
    if (!WriteFileAtomically(path, Serialize(snapshot), &error)) throw TAgentError(error);
}

// Appends a row's record line: its values of the monitor fields (column indexes in the
// snapshot), empty where the snapshot lacks the column. The values come back from the
// snapshot's bytes, so current and deleted rows read alike.
void AppendLine(QString& out, const Snapshot& snapshot, int row, const std::vector<int>& columns,
                std::vector<qsizetype>& starts) {
    const QByteArrayView bytes = snapshot.Row(row);
    CellStarts(bytes, snapshot.columns.size(), starts);
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) out += QLatin1Char(',');
        out += RecordMarker;
        if (const int c = columns[i]; c >= 0) {
            const SnapColumn& column = snapshot.columns[size_t(c)];
            const DbField field(column.name, column.type, column.size, column.required,
                                DecodeCell(bytes.data() + starts[size_t(c)]));
            AppendXmlContent(out, field.AsText());
        }
        out += RecordMarker;
    }
}

class TMonitorSql final : public TSnapshotMonitor {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString& results) override {
        TMonitorSqlSettings settings;
        settings.Read(run.TaskNode);
        if (!settings.HasSql || settings.Sql.trimmed().isEmpty()) {
            run.AddLog(QStringLiteral("No SQL statement to execute."));
            return false;
        }
        if (!settings.HasPrimaryFields)
            throw TAgentError(UnexpectedText, QStringLiteral("The task names no primary fields."));
        if (!settings.HasMonitorFields)
            throw TAgentError(UnexpectedText, QStringLiteral("The task names no monitor fields."));
        const QString guid = GetAttr(run.TaskNode, DocNames::Guid);
        if (guid.isEmpty())
            throw TAgentError(UnexpectedText,
                              QStringLiteral("The task has no guid to name its snapshot file."));

        // The check only reads.
        DbSettings readOnly;
        readOnly.readOnly = true;
        DbConnection connection(readOnly);
        QString error;
        if (!OpenDataSource(settings.DataSource, connection, &error)) {
            if (error != DataSourceNotFoundText(settings.DataSource))
                run.AddLog(QStringLiteral("Unable to establish a connection with the database."));
            run.AddLog(error);
            return false;
        }
        // Two runs of this task at once would both report the same changes: one queries,
        // compares and replaces the snapshot while the other waits.
        TMonitorSnapshot& state = OpenSnapshot(guid, settings.Redeliver);
        const QString snapshotPath = state.Current();

        const bool first = !QFileInfo::exists(snapshotPath);
        CurrentResult current;
        try {
            const QString sql = ExpandSqlFields(run.TaskNode, settings.Sql, record, {},
                                                DialectForDriver(connection.Handle().driverName()));
            DbQuery query(connection);
            query.SetSql(sql);
            query.SetBuffered(true); // one round trip for the whole result
            query.Open();
            const std::vector<int> keys = ColumnsOf(query, NamesOf(settings.PrimaryFields), "primary");
            ColumnsOf(query, NamesOf(settings.MonitorFields), "monitor"); // all there?
            ReadResult(query, keys, current, first ? 0 : QFileInfo(snapshotPath).size());
        } catch (const DbError& e) {
            // Nothing was compared: no records, and both snapshot files stay as they are.
            run.AddLog(e.Message());
            return false;
        }
        if (first) {
            WriteSnapshot(snapshotPath, current.snapshot);
            run.AddLog(QStringLiteral("Creating Snapshot."));
            CloseSnapshot();
            return true;
        }

        QByteArray previous;
        if (!ReadWholeFile(snapshotPath, previous, &error)) throw TAgentError(error);
        const Snapshot old = Parse(previous, snapshotPath);
        const QString document = Compare(run, old, current, settings);
        // The result just compared becomes the snapshot; querying again could take in a
        // change that no run ever reports.
        WriteSnapshot(state.Next(), current.snapshot);
        SnapshotDetected();
        results = document;
        return true;
    }

private:
    // The results document: new rows in the current order, then each old row in its order
    // as changed, unchanged or deleted. Rows are matched by key through a hash table.
    static QString Compare(TAgentRun& run, const Snapshot& old, const CurrentResult& current,
                           const TMonitorSqlSettings& settings) {
        std::vector<int> oldKeys;
        for (const TSqlFieldRef& f : settings.PrimaryFields) {
            const int c = old.ColumnIndex(f.Name);
            if (c < 0)
                throw TAgentError(
                    QStringLiteral("The snapshot file %1 has no column %2; delete it to take a new one.")
                        .arg(InQuotes(SnapshotPath(GetAttr(run.TaskNode, DocNames::Guid))),
                             InQuotes(f.Name)));
            oldKeys.push_back(c);
        }
        std::vector<int> oldMonitored, monitored;
        for (const TSqlFieldRef& f : settings.MonitorFields) {
            oldMonitored.push_back(old.ColumnIndex(f.Name));
            monitored.push_back(current.snapshot.ColumnIndex(f.Name));
        }

        // Old rows by key; rows sharing a key are chained in their order and matched with
        // the current rows of that key one by one.
        const int oldRows = old.RowCount();
        QHash<QByteArray, int> first;
        first.reserve(oldRows);
        std::vector<int> next(size_t(oldRows), -1);
        std::vector<qsizetype> starts;
        for (int j = oldRows - 1; j >= 0; --j) {
            CellStarts(old.Row(j), old.columns.size(), starts);
            int& head = first[KeyOf(old.Row(j), starts, oldKeys)];
            next[size_t(j)] = head ? head - 1 : -1;
            head = j + 1; // 0 is "none yet"
        }
        std::vector<int> matchOf(size_t(oldRows), -1);
        std::vector<int> added;
        const int rows = current.snapshot.RowCount();
        for (int i = 0; i < rows; ++i) {
            const auto it = first.find(current.keys[size_t(i)]);
            if (it == first.end() || *it == 0) {
                added.push_back(i);
                continue;
            }
            const int j = *it - 1;
            *it = next[size_t(j)] + 1;
            matchOf[size_t(j)] = i;
        }

        QString out;
        out.reserve(current.snapshot.data.size() * 2); // about what the records take
        out += QLatin1String("<data><records>");
        const auto add = [&](QLatin1String filter, const Snapshot& from, int row,
                             const std::vector<int>& columns) {
            out += QLatin1String("<rec filter=\"");
            out += filter;
            out += QLatin1String("\">");
            AppendLine(out, from, row, columns, starts);
            out += QLatin1String("</rec>");
        };
        for (const int i : added)
            add(QLatin1String("new"), current.snapshot, i, monitored);
        int changed = 0, unchanged = 0, deleted = 0;
        for (int j = 0; j < oldRows; ++j) {
            const int i = matchOf[size_t(j)];
            if (i >= 0) {
                // Every column counts, monitored or not.
                const bool same = old.Row(j) == current.snapshot.Row(i);
                ++(same ? unchanged : changed);
                add(same ? QLatin1String("unchanged") : QLatin1String("changed"), current.snapshot, i,
                    monitored);
            } else {
                ++deleted;
                add(QLatin1String("deleted"), old, j, oldMonitored);
            }
        }
        out += QLatin1String("</records></data>");

        const int news = int(added.size());
        if (news || changed || deleted)
            run.AddLog(QStringLiteral("Changes detected. New: %1 Changed: %2 Deleted: %3")
                           .arg(news)
                           .arg(changed)
                           .arg(deleted));
        else
            run.AddLog(QStringLiteral("No changes detected. Unchanged: %1").arg(unchanged));
        return out;
    }
};

std::vector<TSqlFieldRef> ReadFieldList(const QDomElement& task, const QString& element, bool& present) {
    std::vector<TSqlFieldRef> fields;
    const QDomElement list = FindChild(task, element);
    present = !list.isNull();
    for (QDomElement f = list.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        if (f.tagName().compare(DocNames::Field, Qt::CaseInsensitive) != 0) continue;
        fields.push_back({GetAttr(f, DocNames::Name), GetIntAttr(f, DocNames::Type, 0)});
    }
    return fields;
}

void WriteFieldList(QDomElement& task, const QString& element, const std::vector<TSqlFieldRef>& fields) {
    QDomDocument doc = task.ownerDocument();
    QDomElement list = FindChild(task, element);
    if (list.isNull()) list = task.appendChild(doc.createElement(element)).toElement();
    while (list.hasChildNodes())
        list.removeChild(list.firstChild());
    for (const TSqlFieldRef& f : fields) {
        QDomElement field = list.appendChild(doc.createElement(DocNames::Field)).toElement();
        field.setAttribute(DocNames::Name, f.Name);
        field.setAttribute(DocNames::Type, QString::number(f.Type));
    }
}

} // namespace

void TMonitorSqlSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, DataSourceAttr, DataSource);
    HasSql = !FindChild(task, SqlElement).isNull();
    ReadElementSetting(task, SqlElement, Sql);
    PrimaryFields = ReadFieldList(task, PrimaryFieldsElement, HasPrimaryFields);
    MonitorFields = ReadFieldList(task, MonitorFieldsElement, HasMonitorFields);
    ReadSetting(task, RedeliverAttr, Redeliver);
}

void TMonitorSqlSettings::Write(QDomElement& task) const {
    WriteSetting(task, DataSourceAttr, DataSource);
    WriteElementSetting(task, SqlElement, Sql);
    WriteFieldList(task, PrimaryFieldsElement, PrimaryFields);
    WriteFieldList(task, MonitorFieldsElement, MonitorFields);
    WriteSetting(task, RedeliverAttr, Redeliver);
}

std::vector<TSettingInfo> TMonitorSqlSettings::Describe() {
    const TMonitorSqlSettings d;
    return {
        {DataSourceAttr, "The name of the data source the query runs on", d.DataSource, true},
        {"<" + SqlElement + ">",
         "The query whose rows are watched; fields allowed (a value inside a quoted SQL literal has its "
         "quotes doubled)",
         d.Sql, true},
        {"<" + PrimaryFieldsElement + ">",
         "Element: one <field name=\"...\" type=\"...\"/> per column that identifies a row; rows match when "
         "these values are equal",
         {},
         true},
        {"<" + MonitorFieldsElement + ">",
         "Element: one <field name=\"...\" type=\"...\"/> per column whose values the records carry, in this "
         "order (the fields sub-tasks see); a change in any column counts",
         {},
         true},
        RedeliverSetting(d.Redeliver),
    };
}

const TAgentType& MonitorSqlType() {
    static const TAgentType type{"Monitor Data Source",
                                 28,
                                 Outcomes,
                                 false,
                                 25,
                                 true,
                                 [] { return std::make_unique<TMonitorSql>(); },
                                 TMonitorSqlSettings::Describe()};
    return type;
}

TSqlSnapshotInfo TakeSqlSnapshot(DbConnection& connection, const QString& sql, const QStringList& keyColumns,
                                 const QString& file, const std::function<void(int, int)>& progress) {
    DbQuery query(connection);
    query.SetSql(sql);
    query.SetBuffered(true);
    query.Open();
    CurrentResult current;
    ReadResult(query, ColumnsOf(query, keyColumns, "primary"), current, 0, progress);
    TSqlSnapshotInfo info;
    info.Rows = current.snapshot.RowCount();
    for (int c = 0; c < query.FieldCount(); ++c)
        info.Columns.push_back({query.Definition(c).Name(), query.ColumnType(c)});
    query.Close();
    QSet<QByteArray> seen;
    seen.reserve(info.Rows);
    for (const QByteArray& key : current.keys) {
        if (seen.contains(key)) {
            info.UniqueKeys = false;
            break;
        }
        seen.insert(key);
    }
    WriteSnapshot(file, current.snapshot);
    return info;
}

QString SqlSnapshotPath(const QDomElement& task) {
    return SnapshotPath(GetAttr(task, DocNames::Guid));
}
