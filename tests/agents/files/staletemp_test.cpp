// Temporary files of a killed writer are removed by a later run writing into the same
// folder; those of a writer still alive are left alone.
#include "agents/files/encryptfiles.h"
#include "agents/files/workfiles.h"
#include "core/passwords.h"
#include "file_agent_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::WriteFile;

// The id of a process that has ended.
pid_t GonePid() {
    // The child exits at once; waitpid reaps it so its id names no running process.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

using StaleTemporaryTest = FileAgentTest;

TEST_F(StaleTemporaryTest, ALaterRunRemovesWhatAKilledRunLeft) {
    WriteFile(P("in/a.txt"), "A");
    struct Row {
        const char* name;
        std::function<Outcome()> run;
    };
    const Row rows[] = {
        {"Copy a File",
         [&] {
             return Run(WorkFilesType(),
                        Task({{"operation", "Copy a File"}, {"file1", P("in/a.txt")}, {"file2", P("out/a.txt")}}));
         }},
        {"Encrypt",
         [&] {
             return Run(EncryptFilesType(), Task({{"encrypt", "True"},
                                                  {"secret", EncryptPassword("k")},
                                                  {"input", P("in/a.txt")},
                                                  {"output", P("out/a.enc")}}));
         }},
    };
    // The test's parent is running for the whole test, so its id stands for a writer still alive.
    const QString gone = QString::number(GonePid());
    const QString alive = QString::number(::getppid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(P("out")).removeRecursively();
        // Only names with a leading dot, the base name, the ended process's id, a dash and the
        // suffix count as stale; the kept names differ in the id or in their form.
        const QStringList stale = {".a.txt." + gone + "-3.corvane-tmp", ".nest." + gone + "-1f2e.corvane-tmp"};
        const QStringList kept = {".a.txt." + alive + "-3.corvane-tmp", ".nest." + alive + "-1f2e.corvane-tmp",
                                  ".a.txt.tmp", "notes-123-4.corvane-tmp"};
        // Each row starts from a fresh out/ holding both stale and kept names.
        for (const QString& name : stale + kept) WriteFile(P("out/" + name), "partial");
        // Another folder's leftovers are not this run's business.
        WriteFile(P("elsewhere/.a.txt." + gone + "-3.corvane-tmp"), "partial");
        const Outcome out = row.run();
        // Leftovers must not make the writer fail.
        EXPECT_TRUE(out.ok) << out.log.toStdString();
        for (const QString& name : stale) EXPECT_FALSE(QFile::exists(P("out/" + name))) << name.toStdString();
        for (const QString& name : kept) EXPECT_TRUE(QFile::exists(P("out/" + name))) << name.toStdString();
        // Cleanup stays within the folder being written to.
        EXPECT_TRUE(QFile::exists(P("elsewhere/.a.txt." + gone + "-3.corvane-tmp")));
    }
}

} // namespace
