// Engine overhead per record: a parent task yields 100,000 records to two child tasks of a
// trivial agent. Baseline, in the same run: parse the same results document and call the
// two agents' Execute for every record directly, without the engine. Both sides run on a
// fresh worker thread: the allocator gives each thread its own arena, and an arena that
// grows from nothing costs far more than the main thread's heap, so timing one side on the
// main thread would measure the allocator instead of the engine.
#include "core/agent.h"
#include "engine/processthread.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

namespace {

constexpr int Records = 100000;
QString prebuilt; // the parent's results, built once so both sides share the cost

struct Source final : TAgent {
    bool Execute(TAgentRun&, const QDomElement&, QString& results) override {
        results = prebuilt;
        return true;
    }
};

struct Trivial final : TAgent {
    long long seen = 0;
    bool Execute(TAgentRun&, const QDomElement& record, QString&) override {
        seen += record.isNull() ? 0 : 1;
        return true;
    }
};

const TAgentType SourceType{"Source", 0, {}, false, 0, true, [] { return std::make_unique<Source>(); }, {}};
const TAgentType TrivialType{"Trivial", 0, {}, false, 0, true, [] { return std::make_unique<Trivial>(); }, {}};

double EngineSeconds() {
    TAgents agents;
    agents.Add(SourceType);
    agents.Add(TrivialType);
    QDomDocument doc;
    doc.setContent(QByteArray(R"(<process name="bench" logevents="False"><agents>
        <agent name="source" type="Source"><fields><field name="FullPath"/></fields><agents>
        <agent name="a" type="Trivial"/><agent name="b" type="Trivial" filter="New"/></agents></agent>
        </agents></process>)"));
    TProcessThread run(doc.documentElement(), agents, nullptr);
    QElapsedTimer t;
    t.start();
    run.start();
    run.wait();
    return t.nsecsElapsed() / 1e9;
}

double BaselineOnThisThread() {
    Trivial a, b;
    TAgentRun run;
    QElapsedTimer t;
    t.start();
    QDomDocument parsed;
    parsed.setContent(prebuilt);
    QString unused;
    for (QDomElement r = parsed.documentElement().firstChildElement().firstChildElement(); !r.isNull();
         r = r.nextSiblingElement()) {
        (void)a.Execute(run, r, unused);
        if (r.attribute("filter").toUpper() == "NEW") (void)b.Execute(run, r, unused);
    }
    const double s = t.nsecsElapsed() / 1e9;
    if (a.seen != Records || b.seen != Records) std::printf("baseline saw %lld/%lld records\n", a.seen, b.seen);
    return s;
}

double BaselineSeconds() {
    double seconds = 0;
    std::unique_ptr<QThread> thread(QThread::create([&] { seconds = BaselineOnThisThread(); }));
    thread->start();
    thread->wait();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ResultsBuilder results;
    for (int i = 0; i < Records; ++i) results.AddRecord({QString("/data/in/file%1.txt").arg(i)}, "new");
    prebuilt = results.ToString();

    double engine = 1e9, baseline = 1e9, mainThread = 1e9;
    for (int i = 0; i < 3; ++i) { // best of three
        engine = std::min(engine, EngineSeconds());
        baseline = std::min(baseline, BaselineSeconds());
        mainThread = std::min(mainThread, BaselineOnThisThread());
    }
    std::printf("records: %d, two child tasks each\n", Records);
    std::printf("engine:   %.3f s  %.0f records/s\n", engine, Records / engine);
    std::printf("baseline: %.3f s  %.0f records/s (parse + direct Execute calls)\n", baseline, Records / baseline);
    std::printf("ratio engine/baseline: %.2f (target <= 1.50)\n", engine / baseline);
    std::printf("the same baseline on the main thread: %.3f s (shows what a thread's own arena costs)\n",
                mainThread);
    return 0;
}
