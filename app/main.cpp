// corvane: the desktop program, the headless server (--headless) and the command line.
#include "cli/commands.h"
#include "cli/startup.h"
#include "core/helpers.h"
#include "ui/desktop.h"

#include "nest.h"

#include <QGuiApplication>
#include <QHashSeed>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

const char* Usage = R"(usage: corvane [--home DIR] [COMMAND [ARGS]]

  (no command)        the desktop program (/S starts hidden in the notification area)
  --headless          scheduler, remote server and event log without a window
  run NAME|GUID       run one process now; exit 0 when no task failed, 1 when one did
  list [--json]       every process with its schedule, next run, last run and tasks; a broken
                      schedule is flagged
  export NAME|GUID [FILE]
                      one process as a process file (*.cvp; to standard output without FILE)
  import FILE         validate a process file and add its process (a fresh guid when its
                      guid is taken)
  validate [FILE]     check the configuration (or FILE, a configuration or process file):
                      every problem with line and column; exit 1 when there is one
  enable NAME|GUID    schedule a process (its scheduled flag)
  disable NAME|GUID   stop scheduling a process
  delete NAME|GUID    remove a process and its tasks' state files
  secret              read a secret (a key or password) from the terminal without echo, or from
                      standard input, and print the encrypted form a document stores
  types [--json | --markdown]
                      every task type: its caption as the type attribute takes it, whether
                      this build runs it, and its settings with meaning and default
                      (--markdown: the task-type part of doc/format.md)
  log [RUNID]         the event log's runs, newest first, or the task rows of one run
                      (-n N, --process NAME, --machine NAME, --failed, --since YYYY-MM-DD,
                      --json; --prune DAYS removes older runs)
  fleet               machines sharing the event log server: last run and spooled rows
  script FILE [--var NAME=VALUE]...
                      run the procedure Main of a VBScript file; prints Var and Task.Execute
  datasource add NAME --protocol PROTOCOL [--host H] [--port N] [--user U]
                      [--database D] [--catalog C] [--password | --password-stdin]
  datasource add NAME --connection-string-stdin
  datasource list [--json] | test NAME | delete NAME
                      the data sources that SQL and data tasks connect with
  mail-settings [--host H] [--port N] [--from ADDRESS] [--user U]
                [--password | --password-stdin] [--format "Plain Text"|HTML]
                [--smtp | --local] [--sendmail PATH] [--tls auto|required|none]
                [--test ADDRESS]
                      the default mail settings (shown without options); --test sends
                      a test message with them
  --version           the program's version

The program home is --home DIR, else $CORVANE_HOME, else ~/.local/share/corvane.
The configuration document's format: doc/format.md, and "The Configuration Document" in the help.)";

QtMessageHandler qtHandler = nullptr;

// The offscreen platform asks for a runtime folder. A service or a cron job has no login
// session, so Qt makes one in /tmp and says so on every start: a line that alarms and says
// nothing to act on. Every other message passes on as it was.
void QuietRuntimeFolderNotice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (qtHandler) {
        qtHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char** argv) {
    // Stable attribute order in saved documents from one run to the next.
    QHashSeed::setDeterministicGlobalSeed();
    PinLocalTimeZone();
    // Every remote connection and run holds descriptors: take all the system allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // The cipher library sets itself up on first use and aborts when that fails; do it now,
    // not in a run that starts while descriptors are short.
    (void)NE_EncryptString("");

    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    QString home;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--home") {
            if (i + 1 >= args.size()) {
                PrintErr("--home needs a folder");
                return 2;
            }
            home = args[i + 1];
            args.remove(i, 2);
            --i;
        } else if (args[i].startsWith("--home=")) {
            home = args[i].mid(7);
            args.removeAt(i--);
        }
    }

    if (args.value(0) == "--version") {
        PrintOut("corvane " + GetVersionText());
        return 0;
    }
    if (args.value(0) == "--help" || args.value(0) == "-h") {
        PrintOut(Usage);
        return 0;
    }

    const QString command = args.value(0);
    const QStringList rest = args.mid(1);
    // No command (or only "/S"): the desktop program.
    if (command.isEmpty() || command.toUpper() == "/S") {
        return RunDesktop(argc, argv, home, args);
    }

    // Reports render with Qt's fonts and PDF writer, which need a QGuiApplication. Without a
    // window it runs on the offscreen platform, chosen by argument so that programs this
    // one starts do not inherit it. Commands that run no task do without: setting up the
    // platform and its fonts costs more than a listing of the event log.
    const bool runsTasks = command == "run" || command == "script" || command == "--headless";
    std::vector<char*> guiArgv(argv, argv + argc);
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    guiArgv.push_back(platformOption);
    guiArgv.push_back(platformName);
    int guiArgc = int(guiArgv.size());
    guiArgv.push_back(nullptr);
    if (runsTasks) qtHandler = qInstallMessageHandler(QuietRuntimeFolderNotice);
    std::unique_ptr<QCoreApplication> app = runsTasks ? std::make_unique<QGuiApplication>(guiArgc, guiArgv.data())
                                                      : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName("corvane");
    QString error;
    if (!PrepareProgram(home, &error)) {
        PrintErr(error);
        return 2;
    }

    if (command == "list") return RunListCommand(rest);
    if (command == "types") return RunTypesCommand(rest);
    if (command == "secret") return RunSecretCommand(rest);
    if (command == "log") return RunLogCommand(rest);
    if (command == "fleet") return RunFleetCommand(rest);
    if (command == "run") return RunRunCommand(rest);
    if (command == "script") return RunScriptCommand(rest);
    if (command == "datasource") return RunDataSourceCommand(rest);
    if (command == "mail-settings") return RunMailSettingsCommand(rest);
    if (command == "export") return RunExportCommand(rest);
    if (command == "import") return RunImportCommand(rest);
    if (command == "validate") return RunValidateCommand(rest);
    if (command == "enable") return RunEnableCommand(rest, true);
    if (command == "disable") return RunEnableCommand(rest, false);
    if (command == "delete") return RunDeleteCommand(rest);
    if (command == "--headless") return RunHeadless(rest);

    PrintErr(QString("corvane: unknown command \"%1\".\n").arg(command) + Usage);
    return 2;
}
