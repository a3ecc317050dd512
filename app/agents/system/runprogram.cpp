#include "agents/system/runprogram.h"

#include "core/docnames.h"
#include "core/helpers.h"
#include "core/substitution.h"

#include <QFileInfo>
#include <QProcess>

namespace {

const QString ProgramAttr = QStringLiteral("program");
const QString ParamsAttr = QStringLiteral("params");
const QString WaitAttr = QStringLiteral("wait");
const QString ShowAttr = QStringLiteral("show");

struct Word {
    QString text;
    bool quoted = false; // held a quote, so it stays even when it ends up empty
};

// Splits parameters into words the way a POSIX shell does, honouring quotes and
// backslashes, and nothing else: no variables, globbing or command separators. An
// unterminated quote runs to the end of the text.
std::vector<Word> SplitWords(const QString& text) {
    std::vector<Word> words;
    Word word;
    bool inWord = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord) words.push_back(std::move(word));
            word = Word();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\\') {
            if (i + 1 == n) {
                word.text += c;
            } else if (text[++i] != u'\n') { // backslash + line end joins lines
                word.text += text[i];
            }
        } else if (c == u'\'') {
            word.quoted = true;
            for (++i; i < n && text[i] != u'\''; ++i)
                word.text += text[i];
        } else if (c == u'"') {
            word.quoted = true;
            for (++i; i < n && text[i] != u'"'; ++i) {
                // Inside double quotes a backslash only escapes these.
                if (text[i] == u'\\' && i + 1 < n && QStringView(u"$`\"\\\n").contains(text[i + 1])) ++i;
                word.text += text[i];
            }
        } else {
            word.text += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// Fields are expanded inside each word after splitting, so a value from a record (a file
// name, a mail subject) is always one argument: its blanks and quotes cannot add arguments.
QStringList ExpandArguments(const QDomElement& task, const QString& params, const QDomElement& record) {
    QStringList arguments;
    for (const Word& w : SplitWords(params)) {
        const QString value = ExpandFields(task, w.text, record);
        if (!value.isEmpty() || w.quoted) arguments << value;
    }
    return arguments;
}

// Starts program without a shell, with this process's environment and working folder.
// Its input is empty (nobody is there to type); its output goes where ours goes.
bool Launch(const QString& program, const QStringList& arguments, bool wait, QString* error) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!wait) {
        if (process.startDetached()) return true;
        *error = process.errorString();
        return false;
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        *error = process.errorString();
        return false;
    }
    // The exit code does not matter: the task succeeds once the program has run.
    process.waitForFinished(-1);
    return true;
}

class TRunProgram final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        TRunProgramSettings settings;
        settings.Read(run.TaskNode);
        const QString program = ExpandFields(run.TaskNode, settings.Program, record);
        const QStringList arguments = ExpandArguments(run.TaskNode, settings.Params, record);
        if (program.isEmpty()) {
            run.AddLog(QStringLiteral("No application specified."));
            return false;
        }
        const QFileInfo file(program);
        if (!file.isFile()) {
            run.AddLog(program + QStringLiteral(" not found."));
            return false;
        }
        // The absolute path keeps a name without a folder from being looked up in PATH.
        QString error;
        if (!Launch(file.absoluteFilePath(), arguments, settings.Wait, &error)) {
            run.AddLog(program + QStringLiteral(" could not be started: ") + error);
            return false;
        }
        run.AddLog(program + QStringLiteral(" executed."));
        return true;
    }
};

} // namespace

void TRunProgramSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, ProgramAttr, Program);
    ReadSetting(task, ParamsAttr, Params);
    ReadSetting(task, WaitAttr, Wait);
    ReadSetting(task, ShowAttr, Show);
}

void TRunProgramSettings::Write(QDomElement& task) const {
    WriteSetting(task, ProgramAttr, Program);
    WriteSetting(task, ParamsAttr, Params);
    WriteSetting(task, WaitAttr, Wait);
    WriteSetting(task, ShowAttr, Show);
}

std::vector<TSettingInfo> TRunProgramSettings::Describe() {
    const TRunProgramSettings d;
    return {
        {ProgramAttr, "The program file; fields allowed", d.Program, true},
        {ParamsAttr,
         "Its parameters, split into arguments like shell words (quotes and backslashes; no shell runs); "
         "fields allowed, each filled in within its argument",
         d.Params},
        {WaitAttr, "True waits for the program to end before the next task", SettingDefault(d.Wait)},
        {ShowAttr, "Kept for documents from other systems; a program's windows are its own affair here",
         SettingDefault(d.Show)},
    };
}

const TAgentType& RunProgramType() {
    static const TAgentType type{"Run a Program", 31, {}, false, 30, true,
                                 [] { return std::make_unique<TRunProgram>(); }, TRunProgramSettings::Describe()};
    return type;
}
