#include "core/substitution.h"

#include "core/globals.h"
#include "core/helpers.h"

#include <QHash>
#include <QLocale>
#include <QStringList>
#include <optional>

namespace {

QString Padded(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QChar('0'));
}

// The value of a date or time token (letter case ignored) at the moment now() gives;
// nothing when name is no token. The clock is asked only for a token. Month and day
// names come from the default locale; numbers are plain digits.
template <typename Now> std::optional<QString> DateTokenValue(const QString& name, Now&& now) {
    if (name.size() > 5) return std::nullopt;
    const QString token = name.toUpper();
    if (token == u"YYYY") return Padded(now().date().year(), 4);
    if (token == u"YY") return Padded(now().date().year() % 100, 2);
    if (token == u"M") return QString::number(now().date().month());
    if (token == u"MM") return Padded(now().date().month(), 2);
    if (token == u"MMM") return QLocale().monthName(now().date().month(), QLocale::ShortFormat);
    if (token == u"MMMM") return QLocale().monthName(now().date().month(), QLocale::LongFormat);
    if (token == u"D") return QString::number(now().date().day());
    if (token == u"DD") return Padded(now().date().day(), 2);
    if (token == u"DDD") return QLocale().dayName(now().date().dayOfWeek(), QLocale::ShortFormat);
    if (token == u"DDDD") return QLocale().dayName(now().date().dayOfWeek(), QLocale::LongFormat);
    if (token == u"H") return QString::number(now().time().hour());
    if (token == u"HH") return Padded(now().time().hour(), 2);
    if (token == u"N") return QString::number(now().time().minute());
    if (token == u"NN") return Padded(now().time().minute(), 2);
    if (token == u"S") return QString::number(now().time().second());
    if (token == u"SS") return Padded(now().time().second(), 2);
    if (token == u"Z") return QString::number(now().time().msec());
    if (token == u"ZZ") return Padded(now().time().msec(), 3);
    if (token == u"AM/PM") return QString(now().time().hour() < 12 ? "am" : "pm");
    return std::nullopt;
}

// The names of the field children of the parent task's fields element, in document
// order; empty for a top-level task, whose grandparent is the process.
QStringList ParentFields(const QDomElement& task) {
    QStringList names;
    const QDomElement parent = task.parentNode().parentNode().toElement();
    if (parent.isNull() || parent.tagName().toUpper() != QLatin1String("AGENT")) return names;
    const QDomElement fields = FindChild(parent, QStringLiteral("fields"));
    for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
        if (f.tagName().compare(QLatin1String("field"), Qt::CaseInsensitive) == 0)
            names << f.attribute(QStringLiteral("name"));
    return names;
}

// Resolves the names of one call. The clock, globals.ini and the parent fields are each
// read at most once, and only when a name needs them.
class Resolver {
public:
    Resolver(const QDomElement& task, const QDomElement& record, const QString& fallback,
             std::optional<QDateTime> now, const GlobalFields& globals)
        : task_(task), record_(record), fallback_(fallback), now_(std::move(now)), globals_(globals) {}

    QString Value(const QString& name) {
        auto it = values_.constFind(name);
        if (it == values_.constEnd()) it = values_.insert(name, Resolve(name));
        return *it;
    }

private:
    QString Resolve(const QString& name) {
        if (name.isEmpty()) return fallback_;
        auto now = [this]() -> const QDateTime& {
            if (!now_) now_ = QDateTime::currentDateTime();
            return *now_;
        };
        if (std::optional<QString> value = DateTokenValue(name, now)) return *value;
        if (!snapshot_) snapshot_ = globals_.Snapshot();
        if (std::optional<QString> global = snapshot_->Lookup(name)) return *global;
        if (!parentFields_) parentFields_ = ParentFields(task_);
        for (int p = 0; p < parentFields_->size(); ++p) {
            if ((*parentFields_)[p].compare(name, Qt::CaseInsensitive) != 0) continue;
            if (record_.isNull()) return fallback_;
            return ExtractQuotedField(record_.text(), p + 1, RecordMarker);
        }
        return fallback_;
    }

    const QDomElement& task_;
    const QDomElement& record_;
    const QString& fallback_;
    std::optional<QDateTime> now_;
    const GlobalFields& globals_;
    std::optional<GlobalsSnapshot> snapshot_;
    std::optional<QStringList> parentFields_;
    QHash<QString, QString> values_; // by the name exactly as written
};

QString Expand(const QString& text, Resolver& resolver) {
    // One pass over the input: each reference is replaced where it stands and the scan
    // carries on after it, so an inserted value is never scanned again. That keeps the
    // work linear and stops record data from calling up other fields, such as passwords.
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype i = text.indexOf('{');
    while (i >= 0 && i < text.size() - 1) {
        const qsizetype close = text.indexOf('}', i + 1);
        if (close < 0) break; // an unclosed brace, and every later one, stays as it is
        out += QStringView(text).mid(copied, i - copied);
        out += resolver.Value(text.mid(i + 1, close - i - 1));
        copied = close + 1;
        i = text.indexOf('{', copied);
    }
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace

QString ExpandFields(const QDomElement& task, const QString& text, const QDomElement& record,
                     const QString& fallback) {
    if (!text.contains('{')) return text;
    Resolver resolver(task, record, fallback, std::nullopt, Globals());
    return Expand(text, resolver);
}

QString ExpandFields(const QDomElement& task, const QString& text, const QDomElement& record,
                     const QString& fallback, const QDateTime& now, const GlobalFields& globals) {
    Resolver resolver(task, record, fallback, now, globals);
    return Expand(text, resolver);
}

QStringList ExpandFieldNames(const QDomElement& task, const QStringList& names, const QDomElement& record,
                             const QString& fallback) {
    Resolver resolver(task, record, fallback, std::nullopt, Globals());
    QStringList values;
    values.reserve(names.size());
    for (const QString& name : names) values << resolver.Value(name);
    return values;
}

QStringList ParentFieldNames(const QDomElement& task) { return ParentFields(task); }

bool IsDateToken(const QString& name) {
    return DateTokenValue(name, [] { return QDateTime(); }).has_value();
}
