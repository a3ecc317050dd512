/*
 * Tests the agent that runs an external program: whether it waits, how it reports failures and
 * exit codes, how it splits the parameter string into arguments, what output it logs, and how it
 * ends the program when the run is stopped. The fixture parses a small process document and uses
 * its second agent element, a "Run a Program" task under a parent offering the fields Name and
 * Size. Run edits that element's attributes in place before each run, so a value set by one row
 * stays until a later row sets or removes it. The helper programs are shell scripts in a temporary
 * folder that report back through files there.
 */
#include "agents/system/runprogram.h"

#include "agent_runner.h"
#include "core/runcontext.h"

#include "test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// A task inside a process, under a parent task that offers the record fields Name and Size.
class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(doc_.setContent(QStringLiteral(R"(<processes><process name="P" guid="{P}"><agents>
  <agent type="Monitor a File or Directory" name="Watch"><fields><field name="Name"/><field name="Size"/></fields>
    <agents><agent type="Run a Program" name="Run"/></agents></agent>
</agents></process></processes>)")));
        // elementsByTagName lists elements in document order, so index 0 is the parent monitor and
        // index 1 the task.
        task_ = doc_.elementsByTagName("agent").at(1).toElement();
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // An executable shell script in the temporary folder.
    QString Script(const QString& name, const QByteArray& body) {
        const QString path = Path(name);
        testsupport::WriteFile(path, "#!/bin/sh\n" + body + "\n");
        // Adds owner execute to the existing permissions instead of replacing them.
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        return path;
    }

    // Sets the given attributes (a null value removes one) and runs the task once.
    bool Run(std::initializer_list<std::pair<QString, QString>> attributes, const QDomElement& record = {},
             TRunContext* context = nullptr) {
        // A null value is the only way to remove an attribute left by an earlier call, as the rows
        // with an absent wait or failonexitcode need.
        for (const auto& [name, value] : attributes) {
            if (value.isNull())
                task_.removeAttribute(name);
            else
                task_.setAttribute(name, value);
        }
        const AgentOutcome out = RunAgent(RunProgramType(), task_, record, context);
        log_ = out.log;
        EXPECT_TRUE(out.results.isEmpty());
        return out.ok;
    }

    // Polls every 20 ms until the file exists or ms milliseconds have passed, and returns whether
    // it appeared.
    static bool WaitForFile(const QString& path, int ms = 10000) {
        for (QDeadlineTimer deadline(ms); !deadline.hasExpired(); QThread::msleep(20))
            if (QFileInfo::exists(path)) return true;
        return false;
    }

    QTemporaryDir dir_;
    QDomDocument doc_;
    QDomElement task_;
    QString log_; // the last run's log
};

// An absent wait or "true" in any case makes the run wait; "false", "False" and "no" do not.
TEST_F(RunProgramTest, WaitsUnlessWaitIsFalse) {
    struct Row {
        const char* name;
        QString wait; // null: absent
        bool waits;
    };
    const Row rows[] = {
        {"absent", QString(), true}, {"TRUE", "TRUE", true},    {"True", "True", true},
        {"false", "false", false},   {"False", "False", false}, {"no", "no", false},
    };
    // Every row gets its own script and marker, so a marker touched late by an earlier row cannot
    // satisfy a later check.
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString marker = Path(QString("marker%1").arg(++i));
        // The script sleeps one second and then touches the marker. A waiting run returns after
        // the marker exists; a non-waiting run must return within 900 ms, before the sleep ends.
        const QString script = Script(QString("late%1.sh").arg(i), "sleep 1\ntouch \"$1\"");
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(Run({{"program", script}, {"params", "'" + marker + "'"}, {"wait", row.wait}}));
        EXPECT_EQ(log_, script + " executed.");
        if (row.waits) {
            EXPECT_TRUE(QFileInfo::exists(marker));
        } else {
            EXPECT_LT(timer.elapsed(), 900);
            EXPECT_FALSE(QFileInfo::exists(marker));
            EXPECT_TRUE(WaitForFile(marker)); // it ran all the same
        }
    }
}

// Each row gives the same result whether the run waits or not. No program, or a field reference
// that expands to nothing, means no application; a missing path or a folder is "not found"; a
// non-zero exit alone still succeeds; a plain text file fails to start, with the reason after the
// colon. Every log stays on one line.
TEST_F(RunProgramTest, LogsAndResults) {
    const QString failing = Script("failing.sh", "exit 3");
    const QString plain = Path("plain.txt");
    testsupport::WriteFile(plain, "not a program\n");
    struct Row {
        const char* name;
        QString program;
        bool ok;
        QString log;
    };
    const Row rows[] = {
        {"no program", "", false, "No application specified."},
        {"a field that expands to nothing", "{NoSuchFieldAnywhere}", false, "No application specified."},
        {"missing file", Path("missing.sh"), false, Path("missing.sh") + " not found."},
        {"a folder", dir_.path(), false, dir_.path() + " not found."},
        {"non-zero exit code", failing, true, failing + " executed."},
        {"a file that is not executable", plain, false, plain + " could not be started: "},
    };
    for (const Row& row : rows) {
        for (const QString wait : {"True", "False"}) {
            SCOPED_TRACE(row.name + (" wait=" + wait).toStdString());
            EXPECT_EQ(Run({{"program", row.program}, {"params", ""}, {"wait", wait}}), row.ok);
            EXPECT_TRUE(log_.startsWith(row.log)) << log_.toStdString();
            EXPECT_FALSE(log_.contains("\n"));
        }
    }
}

// A bare program name is looked up in the current folder, not along PATH, so the script named ls
// there runs instead of the system one.
TEST_F(RunProgramTest, ProgramWithoutFolderIsTakenFromTheWorkingFolderNotThePath) {
    const QString out = Path("args.out");
    Script("ls", "echo here > \"$1\"");
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    const bool ok = Run({{"program", "ls"}, {"params", "'" + out + "'"}, {"wait", "True"}});
    // The working folder is restored before any check, so later tests do not keep running inside a
    // temporary folder that will be deleted.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(ok);
    EXPECT_EQ(testsupport::ReadFile(out), "here\n");
}

TEST_F(RunProgramTest, SplitsParametersLikeAShellWithoutInterpretingThem) {
    const QString out = Path("args.out");
    // Writes every argument followed by a NUL, so blanks and line ends inside one show.
    const QString script = Script(
        "args.sh", QString("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1'").arg(out).toUtf8());
    QDomDocument recordDoc;
    QDomElement record = recordDoc.createElement("rec");
    // The record's text is a pair of quoted, comma-separated values. Name gets a value full of
    // blanks, quotes and shell syntax, and Size gets 12.
    record.appendChild(recordDoc.createTextNode(R"(\"a b; rm -rf x "q" 'r' $HOME *\",\"12\")"));
    struct Row {
        const char* name;
        QString params;
        QStringList args;
    };
    // Blanks separate words unless quoted, and adjacent quoted pieces join (mixed"x"'y' gives
    // mixedxy). Single quotes keep backslashes; inside double quotes a backslash escapes only a
    // quote, so "c:\dir" stays c:\dir; outside quotes it escapes the next character. Field values
    // and shell syntax are not split further or expanded, "{size}" finds Size, and only an
    // unquoted field that expands to nothing disappears.
    const Row rows[] = {
        {"blanks separate words", "one  two\tthree", {"one", "two", "three"}},
        {"quotes and backslashes",
         R"("two words" 'single  quoted' back\ slash "in\"side" "c:\dir" 'e\f' mixed"x"'y')",
         {"two words", "single  quoted", "back slash", "in\"side", "c:\\dir", "e\\f", "mixedxy"}},
        {"shell syntax is passed literally",
         R"(a;b $HOME "$HOME" * | && > out `id`)",
         {"a;b", "$HOME", "$HOME", "*", "|", "&&", ">", "out", "`id`"}},
        {"empty quotes are an argument", R"("" '')", {"", ""}},
        {"no parameters", "", {}},
        {"unterminated quote runs to the end", R"(a "b c)", {"a", "b c"}},
        {"a record value stays one argument",
         "{Name} --size={size}",
         {R"(a b; rm -rf x "q" 'r' $HOME *)", "--size=12"}},
        {"an unquoted field that expands to nothing is dropped",
         R"({NoSuchFieldAnywhere} "{NoSuchFieldAnywhere}" end)",
         {"", "end"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(out);
        ASSERT_TRUE(Run({{"program", script}, {"params", row.params}, {"wait", "True"}}, record));
        const QByteArray written = testsupport::ReadFile(out);
        QStringList args = QString::fromUtf8(written).split(QChar(u'\0'));
        // The text ends with a NUL, so split leaves an empty piece at the end. With no arguments
        // the file is empty and split gives one empty piece, which this also removes.
        args.removeLast(); // after the last NUL
        EXPECT_EQ(args, row.args);
    }
    // No file named out appeared, so the ">" in the parameters was passed as an argument rather
    // than treated as a redirection.
    EXPECT_FALSE(QFileInfo::exists(Path("out")));
}

// A run that is stopped once the file named by trigger exists.
class StoppableRun final : public TRunContext {
public:
    explicit StoppableRun(QString trigger) : trigger_(std::move(trigger)) {}
    bool ProcessErrors() const override { return false; }
    // Becomes true once the script touches its ready file, so the stop comes only after the
    // background child's pid has been written.
    bool StopRequested() const override { return QFileInfo::exists(trigger_); }
    StartResult StartRunByGuid(const QString&, QString&) override { return StartResult::NotFound; }

private:
    QString trigger_;
};

// An ended process nobody has reaped yet counts as ended.
bool ProcessAlive(const QString& pidFile) {
    const QByteArray pid = testsupport::ReadFile(pidFile).trimmed();
    if (pid.isEmpty()) return false;
    const QByteArray stat = testsupport::ReadFile("/proc/" + QString::fromLatin1(pid) + "/stat");
    // In /proc/<pid>/stat the state letter follows the ") " that closes the command name;
    // searching for the last ')' copes with names that contain parentheses. A missing stat file,
    // or the state Z, counts as not alive.
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

// The exit code fails the task only when failonexitcode is true in any case. The failure adds a
// second line giving the code, or "ended abnormally" for a killed program. Without waiting the
// code is never known, so even /bin/false succeeds.
TEST_F(RunProgramTest, ExitCodeFailsTheTaskOnlyWhenAsked) {
    const QString three = Script("three.sh", "exit 3");
    const QString zero = Script("zero.sh", "exit 0");
    // The shell kills itself with SIGKILL, so it ends by a signal and has no exit code.
    const QString killed = Script("killed.sh", "kill -KILL $$");
    struct Row {
        const char* name;
        QString program;
        QString failOnExitCode; // null: absent
        QString wait;
        bool ok;
        QString log;
    };
    const Row rows[] = {
        {"absent keeps ignoring the code", three, QString(), "True", true, three + " executed."},
        {"false ignores the code", three, "false", "True", true, three + " executed."},
        {"true fails and logs the code", three, "true", "True", false,
         three + " executed.\r\n" + three + " exited with code 3."},
        {"upper case counts", three, "TRUE", "True", false, three + " executed.\r\n" + three + " exited with code 3."},
        {"zero is success", zero, "True", "True", true, zero + " executed."},
        {"a killed program fails", killed, "True", "True", false,
         killed + " executed.\r\n" + killed + " ended abnormally (killed by a signal)."},
        {"not waiting, the code is unknown", "/bin/false", "True", "False", true, "/bin/false executed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Run({{"program", row.program}, {"params", ""}, {"wait", row.wait}, {"failonexitcode", row.failOnExitCode}}),
                  row.ok);
        EXPECT_EQ(log_, row.log);
    }
}

TEST_F(RunProgramTest, OutputOfAWaitedProgramGoesIntoTheLog) {
    // The log holds standard output and then standard error, each under its own heading. LF line
    // ends become CRLF, and each stream's final line end is dropped.
    const QString talker = Script("talker.sh", "printf 'first\\nsecond\\n'\necho 'oops' >&2\nexit 2");
    ASSERT_FALSE(Run({{"program", talker}, {"params", ""}, {"wait", "True"}, {"failonexitcode", "True"}}));
    EXPECT_EQ(log_, talker + " executed.\r\n" + talker + " exited with code 2.\r\nStandard output:\r\nfirst\r\nsecond\r\n" +
                        "Standard error:\r\noops");

    // Only the end of a long output is kept.
    const QString chatty = Script("chatty.sh", "head -c 200000 /dev/zero | tr '\\0' 'x'\necho\necho END");
    ASSERT_TRUE(Run({{"program", chatty}, {"params", ""}, {"wait", "True"}}));
    const QString head = chatty + " executed.\r\nStandard output (its last 64 KiB):\r\n";
    EXPECT_TRUE(log_.startsWith(head)) << log_.left(200).toStdString();
    EXPECT_TRUE(log_.endsWith("xxx\r\nEND"));
    // The kept tail must be at most 64 KiB plus one character and more than 60 KiB, so the cut
    // falls near 64 KiB.
    EXPECT_LE(log_.size() - head.size(), 64 * 1024 + 1);
    EXPECT_GT(log_.size() - head.size(), 60 * 1024);
}

// Stopping the run ends a waited program and the background child it started, and the task fails
// with a fixed line. A script that ignores SIGTERM still ends; its lower bound of 4000 ms shows
// that the stronger signal comes only after a grace period of several seconds.
TEST_F(RunProgramTest, StoppingTheRunEndsTheProgramAndWhatItStarted) {
    struct Row {
        const char* name;
        QByteArray body;
        int minMs, maxMs; // how long until the task returned after the stop
    };
    // $1: where the background child writes its pid; $2: where the program says it is ready.
    const Row rows[] = {
        {"a program that ends on SIGTERM", "sleep 60 & echo $! > \"$1\"\ntouch \"$2\"\nwait", 0, 3000},
        {"a program that ignores SIGTERM gets SIGKILL",
         "trap '' TERM\nsleep 60 & echo $! > \"$1\"\ntouch \"$2\"\nwhile :; do sleep 1; done", 4000, 9000},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++i;
        const QString script = Script(QString("stubborn%1.sh").arg(i), row.body);
        const QString pidFile = Path(QString("child%1.pid").arg(i));
        const QString ready = Path(QString("ready%1").arg(i));
        StoppableRun context(ready);
        QElapsedTimer timer;
        timer.start();
        // The two quoted paths become $1, where the script writes its child's pid, and $2, the
        // ready file that makes StopRequested true.
        const bool ok = Run({{"program", script}, {"params", "'" + pidFile + "' '" + ready + "'"}, {"wait", "True"}},
                            {}, &context);
        const qint64 afterReady = timer.elapsed();
        EXPECT_FALSE(ok);
        EXPECT_EQ(log_, script + " executed.\r\n" + script + " was ended because the run was stopped.");
        EXPECT_GE(afterReady, row.minMs);
        EXPECT_LT(afterReady, row.maxMs);
        // The pid file names the sleep started in the background, which must not outlive its
        // parent script.
        EXPECT_FALSE(ProcessAlive(pidFile)); // the program's own child ended too
    }
}

} // namespace
