// Export Data of N parent records (5 fields) to a delimited file, against a plain C++ writer
// of the same lines from the same values; Import Data of that file into a results document,
// against awk -F';' reading it. Both baselines run in the same process, same machine state.
#include "agents/data/exportdata.h"
#include "agents/data/importdata.h"
#include "bench_util.h"
#include "core/agent.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Row = std::array<std::string, 5>;
const char* const Names[5] = {"id", "name", "city", "amount", "day"};
const char* const Cities[4] = {"Oslo", "Lyon", "Porto", "Graz"};

// Builds one row from its index alone. For i = 1234: "1234", "Customer 1234", Cities[2] = "Porto",
// amount "234.74" (1234 % 1000, then 10 + 1234 % 90), day "2026-12-20" (10 + 1234 % 18). No value
// contains ';' or '"', so both writers can quote without escaping.
Row MakeRow(int i) {
    return {std::to_string(i), "Customer " + std::to_string(i), Cities[i % 4],
            std::to_string(i % 1000) + "." + std::to_string(10 + i % 90), "2026-12-" + std::to_string(10 + i % 18)};
}

// The baseline writer: builds each line in a string and writes it through stdio's buffer.
bool PlainWrite(const std::vector<Row>& rows, const std::string& path) {
    // Binary mode keeps the "\r\n" endings byte for byte, which the file comparison after the
    // timing depends on.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Must match the agent's header line exactly, or the byte comparison of the two files reports
    // DIFFER.
    std::string line = "\"id\";\"name\";\"city\";\"amount\";\"day\"\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
    for (const Row& r : rows) {
        // Reusing one string keeps its capacity, so rows after the first few add no allocation.
        line.clear();
        for (size_t c = 0; c < r.size(); ++c) {
            if (c) line += ';';
            line += '"';
            line += r[c];
            line += '"';
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), f);
    }
    // Buffered bytes are flushed at close, so a late write error shows up only in fclose's result.
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir home;
    SetHomeDir(home.path());
    const QString out = home.filePath("export.csv");
    const QString plain = home.filePath("plain.csv");

    std::vector<Row> rows;
    rows.reserve(size_t(count));
    // Import Data is the outer agent and Export Data its child, so in document order at(0) is the
    // import element and at(1) the export element.
    QString results = "<processes><process><agents><agent type=\"Import Data\"><fields>";
    for (const char* n : Names) results += QString("<field name=\"%1\"/>").arg(n);
    results += "</fields><agents><agent type=\"Export Data\"/></agents></agent></agents></process></processes>";
    QDomDocument doc;
    doc.setContent(results);
    QDomElement task = doc.elementsByTagName("agent").at(1).toElement();
    TExportDataSettings settings;
    settings.Path = out;
    settings.Write(task);
    std::vector<TExportField> fields;
    for (const char* n : Names) {
        TExportField f;
        f.Name = n;
        f.Header = n;
        fields.push_back(f);
    }
    WriteExportFields(task, fields, false);

    // The parent's records as the engine holds them: parsed record elements.
    QString text = "<data><records>";
    // One pass fills both inputs: rows for the plain writer and the record text for the agent,
    // from the same values.
    for (int i = 0; i < count; ++i) {
        rows.push_back(MakeRow(i));
        QStringList values;
        for (const std::string& v : rows.back()) values << QString::fromStdString(v);
        text += "<rec>" + ResultsBuilder::RecordLine(values) + "</rec>";
    }
    text += "</records></data>";
    QDomDocument parent;
    // The whole text is parsed once and then cleared, so its memory is freed before any timing.
    parent.setContent(text);
    text.clear();
    std::vector<QDomElement> records;
    records.reserve(size_t(count));
    // Walks <data> → <records> → each <rec> in turn, keeping the elements so the timed loop does
    // no XML lookup.
    for (QDomElement r = parent.documentElement().firstChildElement().firstChildElement(); !r.isNull();
         r = r.nextSiblingElement())
        records.push_back(r);

    const auto none = [] { return true; };
    // EXIM_RUNS sets the tries of the export and of its baseline alike: the best of more tries is faster.
    const int exportRuns = getenv("EXIM_RUNS") ? atoi(getenv("EXIM_RUNS")) : 3;
    // Each try makes a new agent and calls Prepare, then Execute once per record, then Finish.
    // Execute sits before "&& ok", so it runs for every record even after a failure.
    const double exportSeconds = bench::BestSeconds(exportRuns, none, [&] {
        std::unique_ptr<TAgent> agent = ExportDataType().Create();
        TAgentRun run;
        run.TaskNode = task;
        QString unused;
        bool ok = agent->Prepare(run);
        for (const QDomElement& r : records) ok = agent->Execute(run, r, unused) && ok;
        return agent->Finish(run) && ok;
    });
    const double plainSeconds =
        bench::BestSeconds(exportRuns, none, [&] { return PlainWrite(rows, plain.toStdString()); });
    // Compares the files left by the last try of each side.
    QFile a(out), b(plain);
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    const bool same = a.readAll() == b.readAll();
    std::printf("export %d records: %.3f s, plain C++ writer %.3f s, ratio %.2f (target <= 2), files %s, %.1f MB\n",
                count, exportSeconds, plainSeconds, exportSeconds / plainSeconds, same ? "identical" : "DIFFER",
                a.size() / 1e6);

    QDomElement importTask = doc.elementsByTagName("agent").at(0).toElement();
    TImportDataSettings in;
    in.Path = out;
    in.Start = 2;
    in.Write(importTask);
    std::vector<TImportField> names;
    for (const char* n : Names) {
        TImportField f;
        f.Name = n;
        names.push_back(f);
    }
    WriteImportFields(importTask, names, false);
    qsizetype resultChars = 0;
    // Always three tries, whatever EXIM_RUNS says. resultChars keeps the size from the last try.
    const double importSeconds = bench::BestSeconds(3, none, [&] {
        std::unique_ptr<TAgent> agent = ImportDataType().Create();
        TAgentRun run;
        run.TaskNode = importTask;
        QString records;
        const bool ok = agent->Execute(run, {}, records);
        resultChars = records.size();
        return ok;
    });
    const std::string file = out.toStdString();
    const double awkSeconds = bench::BestSeconds(3, none, [&] {
        // awk splits each line on ';' and adds up the field counts. Output is discarded, and the
        // time includes starting sh and awk.
        return bench::Spawn({"sh", "-c", "awk -F';' '{n+=NF} END{print n}' '" + file + "' >/dev/null"});
    });
    std::printf("import %d lines: %.3f s (results %.1f M characters), awk -F';' %.3f s, ratio %.2f (target <= 2)\n",
                count, importSeconds, resultChars / 1e6, awkSeconds, importSeconds / awkSeconds);
    // The exit status reflects only whether the two export files matched.
    return same ? 0 : 1;
}
