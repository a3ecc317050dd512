// Renders a grouped report (5 columns, a group header and footer with totals, page header
// and footer) over N rows to PDF, and as the baseline prints the same rows as one plain
// QTextDocument table through QTextDocument::print. Each measurement runs in a child
// process of its own so its peak memory is its own.
//
//   report_bench [ROWS]            all measurements (ROWS defaults to 100000)
//   report_bench --child MODE ROWS [PDF]
//                                  one measurement: MODE is report or baseline; PDF keeps
//                                  the file written
#include "common/bench_util.h"
#include "report/renderer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <cstdio>
#include <sys/resource.h>

namespace {

const char* Template = R"(title = Orders
page = A4
margins = 15
font = DejaVu Sans 9
columns = 25 right, *, 30, 25, 25 right
group = Customer

== title ==
@bold @14 Orders by customer

== page-header ==
@bold | Order | Customer | Date | Region | Amount |
---

== group-header ==
@bold [Customer]

== detail ==
| [OrderNo] | [Customer] | [OrderDate] | [Region] | [Amount] |

== group-footer ==
@italic | | [#Count] orders | | | [#Sum Amount] |

== summary ==
---
@bold | | All customers | | | [#Sum Amount] |

== page-footer ==
@center Page [#Page] of [#Pages]
)";

TReportData MakeRows(int n) {
    TReportData data;
    data.columns = {"OrderNo", "Customer", "OrderDate", "Region", "Amount"};
    data.rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Sorted by customer, 20 orders each.
        data.rows.push_back(
            {QString::number(100000 + i), QStringLiteral("Customer %1").arg(i / 20, 5, 10, QChar('0')),
             QStringLiteral("2026-%1-%2")
                 .arg(i % 12 + 1, 2, 10, QChar('0'))
                 .arg(i % 28 + 1, 2, 10, QChar('0')),
             QStringLiteral("Region %1").arg(i % 7), QString::number((i % 1000) * 1.25, 'f', 2)});
    }
    return data;
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Child(const QString& mode, int rows, const QString& keep) {
    const QTemporaryDir dir;
    const QString pdf = keep.isEmpty() ? dir.filePath("out.pdf") : keep;
    const long before = PeakKiB();
    const TReportData data = MakeRows(rows);
    QElapsedTimer timer;
    timer.start();
    int pages = 0;
    double buildSeconds = 0; // the baseline's table, before its print is timed
    if (mode == "report") {
        TReportTemplate t;
        QString error;
        if (!t.Parse(QString::fromUtf8(Template), "bench.crt", &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        TReportRenderer renderer(t, data);
        if (!renderer.Layout(&error) || !renderer.WritePdf(pdf, &error))
            return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
        pages = renderer.PageCount();
    } else {
        // The table as HTML: inserting cells one by one through a cursor takes far longer.
        QString html = QStringLiteral("<table cellpadding=\"1\"><tr>");
        for (const QString& c : data.columns)
            html += "<th>" + c + "</th>";
        html += "</tr>";
        for (const QStringList& row : data.rows) {
            html += "<tr>";
            for (const QString& v : row)
                html += "<td>" + v.toHtmlEscaped() + "</td>";
            html += "</tr>";
        }
        html += "</table>";
        QTextDocument doc;
        QFont font("DejaVu Sans");
        font.setPointSizeF(9);
        doc.setDefaultFont(font);
        doc.setHtml(html);
        buildSeconds = timer.elapsed() / 1000.0;
        timer.restart();
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        doc.print(&writer);
    }
    const double seconds = timer.elapsed() / 1000.0;
    if (mode != "report") {
        // Pages of the written file: each page object says "/Type /Page".
        QFile file(pdf);
        file.open(QIODevice::ReadOnly);
        pages = int(QString::fromLatin1(file.readAll()).count(QRegularExpression("/Type\\s*/Page\\b(?!s)")));
    }
    std::printf("%.3f %d %ld %.3f\n", seconds, pages, PeakKiB() - before, buildSeconds);
    return 0;
}

struct Figures {
    double seconds = -1;
    int pages = 0;
    long kib = 0;
    double buildSeconds = 0;
};

Figures Measure(const QString& mode, int rows) {
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {"--child", mode, QString::number(rows)});
    Figures f;
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s over %d rows failed: %s\n", qPrintable(mode), rows,
                     p.readAllStandardError().constData());
        return f;
    }
    const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).simplified().split(' ');
    f.seconds = parts.value(0).toDouble();
    f.pages = parts.value(1).toInt();
    f.kib = parts.value(2).toLong();
    f.buildSeconds = parts.value(3).toDouble();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == "--child") return Child(args.value(1), args.value(2).toInt(), args.value(3));
    const int rows = args.isEmpty() ? 100000 : args.value(0).toInt();

    std::printf("report over %d rows, 5 columns, grouped by customer (20 rows a group)\n", rows);
    const Figures report = Measure("report", rows);
    const Figures baseline = Measure("baseline", rows);
    std::printf("report:   %8.2f s  %6d pages  %8.0f pages/s  peak +%ld MiB\n", report.seconds, report.pages,
                report.pages / report.seconds, report.kib / 1024);
    std::printf(
        "baseline: %8.2f s  %6d pages  %8.0f pages/s  peak +%ld MiB  (QTextDocument::print of one table;"
        " building it took %.2f s more)\n",
        baseline.seconds, baseline.pages, baseline.pages / baseline.seconds, baseline.kib / 1024,
        baseline.buildSeconds);
    std::printf("ratio report/baseline: %.2f (target at most 1.5)\n", report.seconds / baseline.seconds);
    // Memory should grow linearly with the rows: a quarter and half of them for comparison.
    for (int part : {rows / 4, rows / 2}) {
        const Figures f = Measure("report", part);
        std::printf("report over %6d rows: %8.2f s  peak +%ld MiB\n", part, f.seconds, f.kib / 1024);
    }
    std::printf("report over %6d rows: %8.2f s  peak +%ld MiB\n", rows, report.seconds, report.kib / 1024);
    return 0;
}
