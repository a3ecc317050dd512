// Evaluates the condition the condition builder writes for "Amount greater than 100 AND
// File begins with rep" once per record, as the engine does: one host for the task, the two
// field values stored as text, Main run, Task.Execute read. The baseline makes the same
// decision in plain C++ (number parsed from the text, ASCII case-insensitive prefix).
// Usage: vbscript_bench [evaluations]
#include "fields/scripting.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Each timed loop runs this many times and only the fastest run counts, which damps out one-off
// delays.
constexpr int Repeats = 3;

// The text lacks the Sub wrapper, which main adds. Both branches assign Task.Execute, so each run
// leaves a fresh decision.
const char* const ConditionText = "IF ((Var.GetValue(\"Amount\") > 100) AND (Str.BeginsWith(Var.GetValue(\"File\"),\"rep\"))) "
                               "THEN \r\n   Task.Execute = TRUE\r\nELSE\r\n   Task.Execute = FALSE\r\nEND IF";

struct Record {
    QString amount;
    QString file;
};

// Builds deterministic inputs: for i = 3 the amount is "111" and the file "Report_3.csv" (passes);
// for i = 1 they are "37.5" and "Report_1.csv" (fails on the amount).
std::vector<Record> MakeRecords(int count) {
    std::vector<Record> records;
    records.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        records.push_back({QString::number((i * 37) % 250) + (i % 3 ? QStringLiteral(".5") : QString()),
                           (i % 2 ? QStringLiteral("Report_%1.csv") : QStringLiteral("data_%1.csv")).arg(i)});
    }
    return records;
}

// Seconds of the best of Repeats runs; `matches` counts the records that pass.
template <typename F>
double Best(F&& run, int& matches) {
    // Starts above any real time so the first run always sets it; matches keeps the last run's
    // count, which every run shares because the input is fixed.
    double best = 1e30;
    for (int r = 0; r < Repeats; ++r) {
        const auto start = Clock::now();
        matches = run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

bool NativeBeginsWith(const QString& text, const QString& prefix) {
    // Empty text, an empty prefix or text shorter than the prefix gives false before any character
    // is read.
    if (text.isEmpty() || prefix.isEmpty() || text.size() < prefix.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        const char16_t a = text[i].unicode();
        const char16_t b = prefix[i].unicode();
        // Folds only ASCII a to z to upper case and compares other characters exactly, so "Report"
        // matches "rep".
        auto up = [](char16_t c) { return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c; };
        if (up(a) != up(b)) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric or non-positive argument ends up as 1 evaluation, through atoi's 0 or negative
    // result and the max.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const std::vector<Record> records = MakeRecords(count);

    TScripting host;
    // Wraps the condition in a Main sub with CRLF line breaks, the name RunScript is given below.
    host.ScriptCode = QStringLiteral("Sub Main()\r\n") + QString::fromLatin1(ConditionText) + QStringLiteral("\r\nEnd Sub");
    host.Task.Execute = true;
    int scriptMatches = 0;
    const double scriptSeconds = Best(
        [&] {
            int n = 0;
            for (const Record& r : records) {
                host.Var.SetValue(QStringLiteral("Amount"), vbs::Variant(r.amount));
                host.Var.SetValue(QStringLiteral("File"), vbs::Variant(r.file));
                host.RunScript(QStringLiteral("Main"));
                // Any script error stops the program, so a failing script is never counted as a
                // pass or a fail.
                if (host.ErrorFlag) {
                    std::fprintf(stderr, "script error: %s\n", qPrintable(host.ErrorText));
                    std::exit(1);
                }
                n += host.Task.Execute ? 1 : 0;
            }
            return n;
        },
        scriptMatches);

    int nativeMatches = 0;
    const QString prefix = QStringLiteral("rep");
    const double nativeSeconds = Best(
        [&] {
            int n = 0;
            for (const Record& r : records) {
                bool ok = false;
                // Text that does not parse as a number fails the test, as ok stays false.
                const double amount = r.amount.toDouble(&ok);
                n += ok && amount > 100 && NativeBeginsWith(r.file, prefix) ? 1 : 0;
            }
            return n;
        },
        nativeMatches);

    // Timings are printed only when both ways reach the same count.
    if (scriptMatches != nativeMatches) {
        std::fprintf(stderr, "results differ: script %d, C++ %d\n", scriptMatches, nativeMatches);
        return 1;
    }
    std::printf("evaluations:            %d (%d pass)\n", count, scriptMatches);
    // The rate is count over the best time and the per-call cost is its inverse: 100000
    // evaluations in 2 s give 50000/s and 20.00 us.
    std::printf("script host:            %.0f evaluations/s (%.2f us each)\n", count / scriptSeconds,
                scriptSeconds * 1e6 / count);
    std::printf("plain C++:              %.0f evaluations/s (%.3f us each)\n", count / nativeSeconds,
                nativeSeconds * 1e6 / count);
    std::printf("ratio (script / C++):   %.0fx slower\n", scriptSeconds / nativeSeconds);
    return 0;
}
