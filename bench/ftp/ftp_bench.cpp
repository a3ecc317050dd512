// Times Access FTP tasks downloading from a throwaway server on 127.0.0.1 (python3-pyftpdlib): one large
// file (200 MiB unless a size in MiB is given) and a directory of 1,000 files of 4 KB,
// against curl fetching the same files in the same run over one connection. The large
// file's figures are the best of three runs; the small files run once (curl takes minutes).
// Usage: ftp_bench [MiB]
#include "agents/net/accessftp.h"
#include "core/agent.h"
#include "core/passwords.h"

#include "../common/bench_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The large file is timed as the best of this many runs; both small-file downloads run once.
constexpr int Runs = 3;
constexpr int SmallFiles = 1000;
constexpr int SmallSize = 4 * 1024;
const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("bench");

// Writes size bytes of fill in 1 MiB chunks, with a shorter last chunk: 2.5 MiB gives 1 MiB, 1
// MiB, then 0.5 MiB, and a 4 KB file is one 4096-byte write. Size 0 leaves an empty file. It
// returns false only if opening or a write fails.
bool WriteBytes(const QString& path, qint64 size, char fill) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray block(1024 * 1024, fill);
    for (qint64 left = size; left > 0; left -= block.size())
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) < 0) return false;
    return true;
}

// Returns the port from the first output line of the form "PORT n", or 0 if no such line arrives.
// That happens when the server ends or stays silent for 20 s, and main treats 0 as a failed start.
int StartServer(QProcess& server, const QString& root) {
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(CORVANE_SOURCE_DIR "/scripts/ftp_test_server.py"), root,
                  QStringLiteral("--user"), User, QStringLiteral("--password"), Password});
    while (server.waitForReadyRead(20000)) {
        const QString line = QString::fromUtf8(server.readLine()).trimmed();
        if (line.startsWith(QLatin1String("PORT "))) return line.mid(5).toInt();
    }
    return 0;
}

// One run of an Access FTP task as the engine drives it: Prepare (log-in), Execute, Finish.
bool RunAccessFtp(int port, const QString& operation, const QString& file1, const QString& file2) {
    QDomDocument doc;
    QDomElement task = doc.appendChild(doc.createElement(QStringLiteral("agent"))).toElement();
    task.setAttribute(QStringLiteral("type"), AccessFtpType().Caption);
    task.setAttribute(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    task.setAttribute(QStringLiteral("port"), QString::number(port));
    task.setAttribute(QStringLiteral("userid"), User);
    task.setAttribute(QStringLiteral("password"), EncryptPassword(Password));
    task.setAttribute(QStringLiteral("passive"), QStringLiteral("TRUE")); // as curl does
    task.setAttribute(QStringLiteral("operation"), operation);
    task.setAttribute(QStringLiteral("file1"), file1);
    task.setAttribute(QStringLiteral("file2"), file2);
    std::unique_ptr<TAgent> agent = AccessFtpType().Create();
    TAgentRun run;
    run.TaskNode = task;
    QString results;
    // Execute runs only if Prepare succeeded. Finish runs either way and its result is ignored, so
    // ok reflects only the first two steps.
    const bool ok = agent->Prepare(run) && agent->Execute(run, {}, results);
    (void)agent->Finish(run);
    if (!ok) std::fprintf(stderr, "%s\n", qPrintable(run.LogText));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Unbuffered so each progress line appears at once, even when stdout is piped.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A non-numeric argument reads as 0 MiB.
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 200;
    QTemporaryDir root, local;
    if (!root.isValid() || !local.isValid()) return 1;
    std::printf("preparing %lld MiB and %d files of %d bytes...\n", static_cast<long long>(mib), SmallFiles,
                SmallSize);
    // 200 MiB becomes 200 × 1024 × 1024 = 209,715,200 bytes.
    if (!WriteBytes(root.filePath("big.bin"), mib * 1024 * 1024, 'x')) return 1;
    QDir().mkpath(root.filePath("small"));
    // Names are zero-padded to four digits, f0000.dat to f0999.dat, and the curl loop below builds
    // the same names.
    for (int i = 0; i < SmallFiles; ++i)
        if (!WriteBytes(root.filePath(QStringLiteral("small/f%1.dat").arg(i, 4, 10, QLatin1Char('0'))),
                        SmallSize, 'y'))
            return 1;

    QProcess server;
    const int port = StartServer(server, root.path());
    if (!port) {
        std::fprintf(stderr, "the FTP server did not start (is python3-pyftpdlib installed?)\n");
        return 1;
    }
    const std::string base = "ftp://127.0.0.1:" + std::to_string(port) + "/";
    const std::string auth = (User + ":" + Password).toStdString();
    const QString out = local.path();
    // Deletes and recreates the output folder so every run writes into an empty one; the result is
    // whether mkpath succeeded.
    auto clean = [&] {
        QDir(out).removeRecursively();
        return QDir().mkpath(out);
    };

    // The first lambda is the setup step and the second is the measured run; a negative result
    // marks a failure, as the check below assumes.
    const double oursBig = bench::BestSeconds(Runs, clean, [&] {
        return RunAccessFtp(port, QStringLiteral("Download a file"), QStringLiteral("big.bin"),
                            out + "/big.bin");
    });
    std::printf("oursBig: %.2f s\n", oursBig);
    const double curlBig = bench::BestSeconds(Runs, clean, [&] {
        // -s hides curl's progress output, and -S still lets its errors through.
        return bench::Spawn(
            {"curl", "-s", "-S", "-u", auth, "-o", (out + "/big.bin").toStdString(), base + "big.bin"});
    });
    std::printf("curlBig: %.2f s\n", curlBig);
    const double oursSmall = bench::BestSeconds(1, clean, [&] {
        return RunAccessFtp(port, QStringLiteral("Download a directory"), QStringLiteral("small"),
                            out + "/small");
    });
    std::printf("oursSmall: %.2f s\n", oursSmall);
    const double curlSmall = bench::BestSeconds(1, clean, [&] {
        // One curl for all files reuses its connection, like the session does.
        std::vector<std::string> args{"curl", "-s", "-S", "-u", auth, "--create-dirs"};
        // Each file adds an "-o path URL" triple; curl pairs each -o with the next URL in order.
        for (int i = 0; i < SmallFiles; ++i) {
            const std::string name = QStringLiteral("f%1.dat").arg(i, 4, 10, QLatin1Char('0')).toStdString();
            args.push_back("-o");
            args.push_back((out + "/small/").toStdString() + name);
            args.push_back(base + "small/" + name);
        }
        return bench::Spawn(args);
    });
    std::printf("curlSmall: %.2f s\n", curlSmall);
    // The server is stopped before the failure check so it never outlives the benchmark.
    server.kill();
    server.waitForFinished();
    if (oursBig < 0 || curlBig < 0 || oursSmall < 0 || curlSmall < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double mb = static_cast<double>(mib);
    // The throughput ratio is curl's time over ours. With curl at 1.00 s and ours at 1.25 s it is
    // 0.80, which just meets the target.
    std::printf("large file: ours %.2f s (%.0f MiB/s), curl %.2f s (%.0f MiB/s), throughput ratio %.2f "
                "(target >= 0.8)\n",
                oursBig, mb / oursBig, curlBig, mb / curlBig, curlBig / oursBig);
    // Here the ratio is our time over curl's: 12 s against 10 s gives 1.20.
    std::printf("%d small files: ours %.2f s, curl %.2f s, time ratio %.2f (target <= 1.5)\n", SmallFiles,
                oursSmall, curlSmall, oursSmall / curlSmall);
    return 0;
}
