// HTTP Post/Get driven by 1,000 records: a parent task yields the records, its sub-task
// sends one Get per record to a loopback server and saves each answer in a file of its own.
// Baseline, in the same run: curl with the same 1,000 requests on one connection, writing
// the same files ("curl http://host/item/[1-1000] -o DIR/#1.txt").
#include "agents/net/postgethttp.h"
#include "core/agent.h"
#include "engine/processthread.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int Records = 1000;
// Filled once in main before any run; every Source execution hands out this same record text.
QString prebuilt;

// Ignores the run and the input record and always yields all prebuilt records, so the sub-task
// runs once per record.
struct Source final : TAgent {
    bool Execute(TAgentRun&, const QDomElement&, QString& results) override {
        results = prebuilt;
        return true;
    }
};
// Registered under the name "Source", which the type attribute in AgentSeconds' XML refers to; the
// factory makes a fresh Source.
const TAgentType SourceType{"Source", 0, {}, false, 0, true, [] { return std::make_unique<Source>(); }, {}};

// Record 42 becomes a Get of /item/42 whose answer is saved as DIR/42.txt. The timer covers the
// process thread from start to end.
double AgentSeconds(int port, const QString& dir) {
    TAgents agents;
    agents.Add(SourceType);
    agents.Add(PostGetHttpType());
    QDomDocument doc;
    doc.setContent(QString(R"(<process name="bench" logevents="False"><agents>
        <agent name="source" type="Source"><fields><field name="ID"/></fields><agents>
        <agent name="get" type="HTTP Post/Get" method="Get" url="http://127.0.0.1:%1/item/{ID}"
               response="%2/{ID}.txt"/></agents></agent></agents></process>)")
                       .arg(port)
                       .arg(dir));
    TProcessThread run(doc.documentElement(), agents, nullptr);
    QElapsedTimer t;
    t.start();
    run.start();
    run.wait();
    return t.nsecsElapsed() / 1e9;
}

double CurlSeconds(int port, const QString& dir) {
    QProcess curl;
    curl.setProgram("curl");
    // curl expands [1-N] into N URLs and replaces #1 in the output name with the current number,
    // so item 7 goes to DIR/7.txt. -f makes HTTP errors give a nonzero exit.
    curl.setArguments({"-s", "-f", QString("http://127.0.0.1:%1/item/[1-%2]").arg(port).arg(Records), "-o",
                       dir + "/#1.txt"});
    QElapsedTimer t;
    t.start();
    curl.start();
    // Returns -1 on a nonzero exit or if curl is still running after 120 s.
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) return -1;
    return t.nsecsElapsed() / 1e9;
}

int CountFiles(const QString& dir) {
    return int(QDir(dir).entryList(QDir::Files).size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    SetHomeDir(home.path());
    // One single-field record per number, 1 to 1000, serialized once into prebuilt.
    ResultsBuilder results;
    for (int i = 1; i <= Records; ++i)
        results.AddRecord({QString::number(i)});
    prebuilt = results.ToString();

    QProcess server;
    server.start("python3", {HTTP_TEST_SERVER});
    // Only the first output line is awaited, for up to 10 s.
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the loopback HTTP server did not start\n");
        return 1;
    }
    // Drops the first five characters of that line and reads the rest as the port; text that does
    // not parse gives 0.
    const int port = server.readLine().trimmed().mid(5).toInt();

    // Starting both bests at 1e9 lets the first round's times replace them through std::min.
    double agent = 1e9, curl = 1e9;
    for (int i = 0; i < 3; ++i) { // best of three, alternating
        // Fresh folders each round, so the file counts below belong to this round only.
        QTemporaryDir a, c;
        agent = std::min(agent, AgentSeconds(port, a.path()));
        const double s = CurlSeconds(port, c.path());
        if (s < 0) {
            std::fprintf(stderr, "curl failed (is it installed?)\n");
            return 1;
        }
        curl = std::min(curl, s);
        // A short count is reported but does not stop the benchmark or change the times.
        if (CountFiles(a.path()) != Records || CountFiles(c.path()) != Records)
            std::fprintf(stderr, "answers saved: agent %d, curl %d of %d\n", CountFiles(a.path()),
                         CountFiles(c.path()), Records);
    }
    // Closes the server's stdin and waits at most 3 s; the server is never killed.
    server.closeWriteChannel();
    server.waitForFinished(3000);
    std::printf("HTTP Post/Get, %d records: %.3f s (%.0f requests/s)\n", Records, agent, Records / agent);
    std::printf("curl, same requests, one connection: %.3f s (%.0f requests/s)\n", curl, Records / curl);
    std::printf("ratio: %.2f (target <= 1.5)\n", agent / curl);
    return 0;
}
