// Times the Zip Files agent adding 1,000 text files of 10 KB and one large text file
// (200 MiB unless a size in MiB is given) to a new archive, against `zip -9 -q -j` on the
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

double BestSeconds(const std::function<bool()>& prepare, const std::function<bool()>& run) {
    return bench::BestSeconds(Rounds, prepare, run);
}

using bench::Spawn;

// Words drawn from a small vocabulary: compresses about as well as ordinary prose.
class TextMaker {
public:
    QByteArray Make(qint64 size) {
        static const char* const words[] = {"the",     "process", "task",    "file",  "folder",   "record",
                                            "changed", "new",     "report",  "order", "customer", "invoice",
                                            "2024",    "total",   "amount",  "of",    "and",      "a",
                                            "to",      "shipped", "pending", "status"};
        QByteArray text;
        text.reserve(size + 16);
        int column = 0;
        while (text.size() < size) {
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
        text.truncate(size);
        return text;
    }

private:
    quint32 state_ = 2463534242u;
};

bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 bigMiB = argc > 1 ? std::atoll(argv[1]) : 200;
    QTemporaryDir scratch(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/zip_bench-XXXXXX" : QString());
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        return 1;
    }
    SetHomeDir(scratch.path());
    const QString data = scratch.filePath("data/");
    QDir().mkpath(data);
    TextMaker maker;
    std::vector<std::string> zipArguments = {"zip", "-9", "-q", "-j",
                                             scratch.filePath("cli.zip").toStdString()};
    for (int i = 0; i < SmallFiles; ++i) {
        const QString path = data + QString("small%1.txt").arg(i, 4, 10, QChar('0'));
        if (!WriteFile(path, maker.Make(SmallSize))) return 1;
        zipArguments.push_back(path.toStdString());
    }
    {
        QFile big(data + "big.txt");
        if (!big.open(QIODevice::WriteOnly)) return 1;
        for (qint64 i = 0; i < bigMiB; ++i)
            if (big.write(maker.Make(1 << 20)) != (1 << 20)) return 1;
        zipArguments.push_back((data + "big.txt").toStdString());
    }

    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    task.setAttribute("operation", "ZIP");
    task.setAttribute("filestozip", data + "*.txt");
    task.setAttribute("zipfile", scratch.filePath("agent.zip"));

    const auto removeArchives = [&] {
        QFile::remove(scratch.filePath("agent.zip"));
        QFile::remove(scratch.filePath("cli.zip"));
        sync();
        return true;
    };
    const double agentSeconds = BestSeconds(removeArchives, [&] {
        std::unique_ptr<TAgent> agent = ZipFilesType().Create();
        TAgentRun run;
        run.TaskNode = task;
        QString results;
        const bool ok = RunContained(run, [&] { return agent->Execute(run, {}, results); });
        if (!ok) std::fprintf(stderr, "agent: %s\n", run.LogText.toLocal8Bit().constData());
        return ok;
    });
    const qint64 agentSize = QFileInfo(scratch.filePath("agent.zip")).size();
    const double cliSeconds = BestSeconds(removeArchives, [&] { return Spawn(zipArguments); });
    const qint64 cliSize = QFileInfo(scratch.filePath("cli.zip")).size();
    if (agentSeconds < 0 || cliSeconds < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("input: %d files of %d bytes + one file of %lld MiB\n", SmallFiles, SmallSize,
                static_cast<long long>(bigMiB));
    std::printf("Zip Files agent: %.2f s, archive %lld bytes\n", agentSeconds,
                static_cast<long long>(agentSize));
    std::printf("zip -9 -q -j:    %.2f s, archive %lld bytes\n", cliSeconds, static_cast<long long>(cliSize));
    std::printf("time ratio %.2f (target <= 1.30), size ratio %.3f\n", agentSeconds / cliSeconds,
                static_cast<double>(agentSize) / static_cast<double>(cliSize));
    std::printf("peak memory of this process (includes building the inputs): %ld MiB\n",
                usage.ru_maxrss / 1024);
    return 0;
}
