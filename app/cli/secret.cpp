#include "cli/commands.h"
#include "cli/startup.h"
#include "core/passwords.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Turns terminal echo off for its lifetime, so a typed secret is not shown.
class NoEcho {
public:
    NoEcho() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    ~NoEcho() {
        if (!active_) return;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        std::fputs("\n", stderr);
    }

private:
    termios saved_{};
    bool active_ = false;
};

} // namespace

int RunSecretCommand(const QStringList& args) {
    if (!args.isEmpty()) {
        PrintErr(QStringLiteral("usage: corvane [--home DIR] secret   (reads the secret from the terminal or "
                                "standard input)"));
        return 2;
    }
    std::string line;
    {
        if (isatty(STDIN_FILENO)) std::fputs("Secret: ", stderr);
        NoEcho quiet;
        if (!std::getline(std::cin, line)) line.clear();
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        PrintErr(QStringLiteral("corvane secret: no secret given (an empty line or no input)."));
        return 2;
    }
    // The stored form, to paste into a document or a setting; the secret itself is never printed.
    PrintOut(EncryptPassword(QString::fromStdString(line)));
    return 0;
}
