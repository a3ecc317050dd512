#include "agents/system/runprogram.h"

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

} // namespace

TRunProgram::TRunProgram() {
    Caption = QStringLiteral("Run a Program");
    ImageIndex = 31;
}

bool TRunProgram::Execute(const QDomElement& record, QString&) {
    try {
        const QString program = ExpandFields(TaskNode, GetAttr(TaskNode, ProgramAttr), record);
        const QStringList arguments = ExpandArguments(TaskNode, GetAttr(TaskNode, ParamsAttr), record);
        // Read for the document's sake; which window a program shows is its own affair here.
        [[maybe_unused]] const bool show = GetBoolAttr(TaskNode, ShowAttr, true);
        const bool wait = GetBoolAttr(TaskNode, WaitAttr, true);
        if (program.isEmpty()) {
            AddLog(QStringLiteral("No application specified."));
            return false;
        }
        const QFileInfo file(program);
        if (!file.isFile()) {
            AddLog(program + QStringLiteral(" not found."));
            return false;
        }
        // The absolute path keeps a name without a folder from being looked up in PATH.
        QString error;
        if (!Launch(file.absoluteFilePath(), arguments, wait, &error)) {
            AddLog(program + QStringLiteral(" could not be started: ") + error);
            return false;
        }
        AddLog(program + QStringLiteral(" executed."));
        return true;
    } catch (...) {
        AddLog(QStringLiteral("Run program failed."));
        return false;
    }
}
