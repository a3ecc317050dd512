/*
 * Reads lines byte by byte from a C stream, and asks for secrets on the controlling terminal with
 * echo off, restoring the saved terminal settings afterwards.
 */
#include "cli/terminal.h"

#include <string>
#include <termios.h>
#include <unistd.h>

bool ReadLine(FILE* in, QString& line) {
    std::string bytes;
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        bytes.push_back(char(c));
    }
    // Only an input that ends before any byte counts as the end; an empty line ("\n") still
    // returns true with an empty string.
    if (!any) return false;
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    line = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return true;
}

bool ReadSecretFromTerminal(const QString& prompt, QString& secret) {
    // /dev/tty is opened instead of standard input, so the prompt and the answer use the terminal
    // even when input or output are redirected.
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) return false;
    const QByteArray p = prompt.toUtf8();
    std::fwrite(p.constData(), 1, size_t(p.size()), tty);
    std::fflush(tty);
    termios saved{};
    const int fd = fileno(tty);
    const bool haveTermios = tcgetattr(fd, &saved) == 0;
    if (haveTermios) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH discards input typed ahead before echo goes off; when tcgetattr fails, the
        // line is read with echo left as it was.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const bool ok = ReadLine(tty, secret);
    if (haveTermios) tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', tty);
    std::fclose(tty);
    return ok;
}
