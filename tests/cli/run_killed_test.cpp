// `corvane run` killed with SIGKILL while it writes an output: the old output stays whole,
// and the next run removes what the killed one left and writes the new output.
#include "cli_runner.h"
#include "core/passwords.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Fills the buffer with pseudo-random 32-bit words from a seeded generator, so the same seed
// always gives the same bytes. fillRange writes size / 4 whole words, and both sizes used here (48
// << 20 and 1 << 20) are multiples of four.
QByteArray Noise(int size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

// Every file below folder, hidden ones included, as relative path -> content.
std::map<QString, QByteArray> Tree(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to folder: mid skips the folder and its separator, so
        // "/tmp/x/tree/a.bin" under "/tmp/x" becomes "tree/a.bin".
        files[path.mid(folder.size() + 1)] = ReadFile(path);
    }
    return files;
}

// Lists the files ending in .corvane-tmp at any depth below folder. The paths are relative, in the
// same form Tree uses, so the two can be compared and merged.
QStringList Temporaries(const QString& folder) {
    QStringList names;
    QDirIterator it(folder, {"*.corvane-tmp"}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) names << it.next().mid(folder.size() + 1);
    return names;
}

} // namespace

TEST(CommandLine, RunKilledWhileWritingKeepsTheOldOutputAndTheNextRunCleansUp) {
    // Large enough that writing it takes a while after its temporary file appears.
    const QByteArray big = Noise(48 << 20, 11);
    // One scenario: the tasks to run, the output folder to seed before the killed run, and the
    // check to make after the clean rerun.
    struct Row {
        const char* name;
        QString agents;                               // the process's tasks
        std::map<QString, QByteArray> old;            // the output folder before the run
        std::function<void(const QString& home)> now; // checks after a complete run
    };
    // The stored form of the key is HTML-escaped because it goes inside an XML attribute in the
    // task text.
    const QString secret = EncryptPassword("k").toHtmlEscaped();
    const Row rows[] = {
        {"Encrypt",
         QString(R"x(<agent name="enc" type="Encrypt and Decrypt Files (AES)" encrypt="True" input="{home}/in.bin"
 output="{home}/out/in.enc" secret="%1"/>
<agent name="dec" type="Encrypt and Decrypt Files (AES)" encrypt="False" input="{home}/out/in.enc"
 output="{home}/check.bin" secret="%1"/>)x")
             .arg(secret),
         {{"in.enc", Noise(1 << 20, 12)}},
         [&](const QString& home) {
             // check.bin comes from the second task decrypting the new out/in.enc with the same
             // key, so equality shows the new output is whole.
             EXPECT_EQ(ReadFile(home + "/check.bin"), big) << "the new output does not decrypt to the input";
             // Only in.enc may remain in out: the old file was replaced and no temporary is left
             // beside it.
             EXPECT_EQ(QDir(home + "/out").entryList(QDir::Files | QDir::Hidden), QStringList{"in.enc"});
         }},
        {"Copy a Directory",
         R"(<agent name="copy" type="Work with Files and Folders" operation="Copy a Directory" file1="{home}/tree"
 file2="{home}/out"/>)",
         // The folder goes into the existing destination folder, over its older copy.
         {{"tree/a.bin", "old a"}, {"tree/b.txt", "old b"}, {"tree/sub/c.txt", "old c"}},
         [&](const QString& home) {
             std::map<QString, QByteArray> expected;
             // The source folder lands inside out, so each expected path gets the "tree/" prefix;
             // for example "sub/c.txt" becomes "tree/sub/c.txt".
             for (const auto& [name, content] : Tree(home + "/tree")) expected["tree/" + name] = content;
             EXPECT_TRUE(Tree(home + "/out") == expected) << "the new copy differs from its source";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString home = dir.path();
        WriteFile(home + "/config.ini", QString("[Settings]\nConfiguration=%1/config.ccd\nRPIPort=0\n").arg(home).toUtf8());
        QString agents = row.agents;
        // Paths are escaped for the same reason as the key: they end up inside XML attributes.
        agents.replace("{home}", home.toHtmlEscaped());
        WriteFile(home + "/config.ccd", QString(R"(<processes><process name="Write" guid="{W}" scheduled="False"><agents>
%1
</agents></process></processes>)")
                                            .arg(agents)
                                            .toUtf8());
        WriteFile(home + "/in.bin", big);
        WriteFile(home + "/tree/a.bin", big); // copied first: names are taken in order
        WriteFile(home + "/tree/b.txt", "new b");
        WriteFile(home + "/tree/sub/c.txt", "new c");
        // Seeds the old output, which must survive the kill unchanged.
        for (const auto& [name, content] : row.old) WriteFile(home + "/out/" + name, content);

        QProcess corvane;
        // The child's errors go to the test's stderr for diagnosis; its stdout is thrown away.
        corvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        corvane.setStandardOutputFile(QProcess::nullDevice());
        corvane.start(CORVANE_BIN, {"--home", home, "run", "Write"});
        ASSERT_TRUE(corvane.waitForStarted(30000));
        // Polls every half millisecond until a temporary appears in out, 30 seconds pass, or the
        // process exits. The kill is sent in every case, and the count of temporaries below tells
        // which of these ended the wait.
        QDeadlineTimer deadline(30000);
        while (Temporaries(home + "/out").isEmpty() && !deadline.hasExpired() &&
               corvane.state() == QProcess::Running)
            QThread::usleep(500);
        ::kill(corvane.processId(), SIGKILL);
        ASSERT_TRUE(corvane.waitForFinished(10000));
        // CrashExit shows the process died from the signal rather than finishing on its own.
        EXPECT_EQ(corvane.exitStatus(), QProcess::CrashExit);

        // Killed halfway through: the half-written file is left, the old output is whole.
        const QStringList left = Temporaries(home + "/out");
        // Exactly one temporary means the kill landed during the write. Otherwise the message
        // reports how long the wait lasted, for example 30000 ms when the deadline ran out.
        ASSERT_EQ(left.size(), 1) << "not killed while writing; the run took " << 30000 - deadline.remainingTime()
                                  << " ms to start writing";
        // The expected folder is the old files plus the temporary with whatever it holds now; any
        // other difference means the old output was touched.
        std::map<QString, QByteArray> expected = row.old;
        expected[left[0]] = ReadFile(home + "/out/" + left[0]);
        EXPECT_TRUE(Tree(home + "/out") == expected) << "the old output changed";

        // A normal, unkilled run on the same home must succeed and clear away the leftover.
        const CliResult again = RunCorvane(home, {"run", "Write"});
        EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
        EXPECT_EQ(Temporaries(home + "/out"), QStringList()) << "the killed run's temporary file is still there";
        row.now(home);
    }
}
