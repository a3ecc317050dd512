// Times the Zip Files agent adding 1,000 text files of 10 KB to a new archive, and one large
// text file (200 MiB unless a size in MiB is given) to another, against `zip -9 -q -j` on the
// same files in the same run. Each figure is the best of three runs.
// Usage: zip_bench [MiB] [folder]
#include "agents/files/zipfiles.h"
#include "platform/home.h"

#include "../common/bench_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 3;
constexpr int SmallFiles = 1000;
constexpr int SmallSize = 10 * 1024;

// Every figure here is the best of Rounds tries.
double BestSeconds(const std::function<bool()>& prepare, const std::function<bool()>& run) {
    return bench::BestSeconds(Rounds, prepare, run);
}

using bench::Spawn;

// Words drawn from a small vocabulary: compresses about as well as ordinary prose.
class TextMaker {
public:
    // Returns exactly size bytes of words separated by spaces. A newline replaces the space once a
    // line passes 70 columns. The state persists across calls, so each file differs, yet every
    // program run yields the same bytes.
    QByteArray Make(qint64 size) {
        static const char* const words[] = {"the",     "process", "task",    "file",  "folder",   "record",
                                            "changed", "new",     "report",  "order", "customer", "invoice",
                                            "2024",    "total",   "amount",  "of",    "and",      "a",
                                            "to",      "shipped", "pending", "status"};
        QByteArray text;
        // The longest word plus its separator is 9 bytes, so the 16 extra bytes cover the last
        // word's overshoot without a reallocation.
        text.reserve(size + 16);
        int column = 0;
        while (text.size() < size) {
            // Xorshift steps with shifts 13, 17 and 5. The result modulo the 22 words picks the
            // next word.
            state_ ^= state_ << 13;
            state_ ^= state_ >> 17;
            state_ ^= state_ << 5;
            const char* word = words[state_ % (sizeof words / sizeof *words)];
            text += word;
            column += static_cast<int>(qstrlen(word)) + 1;
            if (column > 70) {
                text += '\n';
                column = 0;
            } else {
                text += ' ';
            }
        }
        // The loop stops only after reaching size, so the last word is cut to hit the exact
        // length.
        text.truncate(size);
        return text;
    }

private:
    // Must be nonzero: an xorshift state of zero stays zero forever.
    quint32 state_ = 2463534242u;
};

// True only if the file opened and every byte was written.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 bigMiB = argc > 1 ? std::atoll(argv[1]) : 200;
    // With a second argument, the scratch folder is made inside that folder.
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/zip_bench-XXXXXX" : QString());
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }
    SetHomeDir(scratch.path());
    const QString data = scratch.filePath("data/");
    QDir().mkpath(data);
    TextMaker maker;
    std::vector<std::string> smallFiles;
    for (int i = 0; i < SmallFiles; ++i) {
        // Four-digit padding gives small0000 … small0999. The mask small*.txt matches exactly
        // these, and not big.txt.
        const QString path = data + QString("small%1.txt").arg(i, 4, 10, QChar('0'));
        if (!WriteFile(path, maker.Make(SmallSize))) return 1;
        smallFiles.push_back(path.toStdString());
    }
    {
        // Written 1 MiB at a time, so only one chunk is in memory. The default of 200 gives
        // 209,715,200 bytes; 0 gives an empty file.
        QFile big(data + "big.txt");
        if (!big.open(QIODevice::WriteOnly)) return 1;
        for (qint64 i = 0; i < bigMiB; ++i)
            if (big.write(maker.Make(1 << 20)) != (1 << 20)) return 1;
    }

    // The small files and the large file go into separate archives: timed together, the
    // large file's deflate time would hide the cost paid per small file.
    struct Set {
        const char* name;
        QString mask;
        std::vector<std::string> files;
    };
    // The agent finds each set's files by wildcard, while zip gets the same files as explicit
    // paths.
    const Set sets[] = {{"1,000 files of 10 KB", data + "small*.txt", smallFiles},
                        {"one large file", data + "big.txt", {(data + "big.txt").toStdString()}}};
    std::printf("input: %d files of %d bytes; one file of %lld MiB\n", SmallFiles, SmallSize,
                static_cast<long long>(bigMiB));
    bool allOk = true;
    for (const Set& set : sets) {
        QDomDocument doc;
        QDomElement task = doc.createElement("agent");
        task.setAttribute("operation", "ZIP");
        task.setAttribute("filestozip", set.mask);
        task.setAttribute("zipfile", scratch.filePath("agent.zip"));
        // -9 is the strongest compression, -q quiet, and -j stores names without their folders.
        std::vector<std::string> cli = {"zip", "-9", "-q", "-j", scratch.filePath("cli.zip").toStdString()};
        cli.insert(cli.end(), set.files.begin(), set.files.end());

        // Runs before every timed try. sync() flushes dirty pages left by the previous try, so
        // they don't slow the next one.
        const auto removeArchives = [&] {
            QFile::remove(scratch.filePath("agent.zip"));
            QFile::remove(scratch.filePath("cli.zip"));
            sync();
            return true;
        };
        // Overwritten on each try, so it reports the last agent run.
        long faults = 0;
        const double agentSeconds = BestSeconds(removeArchives, [&] {
            std::unique_ptr<TAgent> agent = ZipFilesType().Create();
            TAgentRun run;
            run.TaskNode = task;
            QString results;
            // On a worker thread of its own, as the engine runs every task.
            bool ok = false;
            // RUSAGE_THREAD counts only this worker's page faults, not those of the main thread.
            std::unique_ptr<QThread> thread(QThread::create([&] {
                rusage before{}, after{};
                getrusage(RUSAGE_THREAD, &before);
                ok = RunContained(run, [&] { return agent->Execute(run, {}, results); });
                getrusage(RUSAGE_THREAD, &after);
                faults = after.ru_minflt - before.ru_minflt;
            }));
            thread->start();
            // wait() returns after the lambda ends, so ok and faults are final when read.
            thread->wait();
            if (!ok) std::fprintf(stderr, "agent: %s\n", run.LogText.toLocal8Bit().constData());
            return ok;
        });
        // Read before the zip timing, because removeArchives also deletes agent.zip.
        const qint64 agentSize = QFileInfo(scratch.filePath("agent.zip")).size();
        const double cliSeconds = BestSeconds(removeArchives, [&] { return Spawn(cli); });
        const qint64 cliSize = QFileInfo(scratch.filePath("cli.zip")).size();
        // A negative time is taken to mean a run failed; that set's figures are skipped.
        if (agentSeconds < 0 || cliSeconds < 0) {
            std::fprintf(stderr, "%s: a run failed\n", set.name);
            allOk = false;
            continue;
        }
        std::printf("%s:\n", set.name);
        std::printf("  Zip Files agent: %.2f s, archive %lld bytes, %ld page faults\n", agentSeconds,
                    static_cast<long long>(agentSize), faults);
        std::printf("  zip -9 -q -j:    %.2f s, archive %lld bytes\n", cliSeconds,
                    static_cast<long long>(cliSize));
        std::printf("  time ratio %.2f (target <= 1.10), size ratio %.3f\n", agentSeconds / cliSeconds,
                    static_cast<double>(agentSize) / static_cast<double>(cliSize));
    }
    // ru_maxrss is in kilobytes on Linux, hence the division by 1024.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of this process (includes building the inputs): %ld MiB\n",
                usage.ru_maxrss / 1024);
    return allOk ? 0 : 1;
}
