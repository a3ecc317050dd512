// corvane mail-settings: the default mail settings without the desktop, and a test message.
#include "agents/net/mailsettings.h"
#include "cli/commands.h"
#include "cli/startup.h"
#include "cli/terminal.h"

#include <cstdio>

namespace {

// Printed in full after every usage problem, so each refusal shows the whole option list.
const char* Usage =
    R"(usage: corvane [--home DIR] mail-settings [--host H] [--port N] [--from ADDRESS] [--user U]
                        [--password | --password-stdin] [--format "Plain Text"|HTML]
                        [--smtp | --local] [--sendmail PATH] [--tls auto|required|none]
                        [--test ADDRESS]
  Without options: shows the settings. Options set them (password encrypted in registry.ini);
  --test sends the test message with the settings as they then are.)";

// Writes the problem, when there is one, and then the usage text to standard error, and returns 2,
// the exit code for command-line problems. An empty problem prints only the usage.
int UsageError(const QString& problem) {
    if (!problem.isEmpty()) PrintErr("corvane mail-settings: " + problem);
    PrintErr(Usage);
    return 2;
}

// Prints one tab-separated name and value per line. Settings that were never stored show the
// defaults the test message also falls back to: an unset transport counts as SMTP, an unset port
// as 25 and an unset format as Plain Text. An empty sendmail path shows as /usr/sbin/sendmail. The
// password itself is not printed, only whether a non-empty one is stored.
void Show(const TDefaultMailSettings& s) {
    auto line = [](const char* name, const QString& value) { PrintOut(QString("%1\t%2").arg(name, value)); };
    line("transport", !s.Smtp || *s.Smtp ? "SMTP" : "local mail system");
    line("host", s.Host.value_or(QString()));
    line("port", s.Port ? QString::number(*s.Port) : QString("25"));
    line("from", s.From.value_or(QString()));
    line("user", s.UserId.value_or(QString()));
    line("password", s.Password && !s.Password->isEmpty() ? "(set)" : "(not set)");
    line("format", s.Format.value_or("Plain Text"));
    line("tls", s.Tls);
    line("sendmail", s.Sendmail.isEmpty() ? QString("/usr/sbin/sendmail") : s.Sendmail);
}

} // namespace

// Options are applied in order to the stored settings, so a later option overrides an earlier one.
// An invalid option returns before anything is written, so a command line that is only partly
// valid changes nothing. Settings are written once, after the password is read, and the test
// message then uses what was just written. Exit codes: 0 on success, 2 for command-line or
// password-input problems, 1 when writing or sending fails.
int RunMailSettingsCommand(const QStringList& args) {
    TDefaultMailSettings s = ReadDefaultMailSettings();
    bool changed = false;
    bool passwordStdin = false, passwordAsk = false;
    QString testAddress;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        // Takes the next argument as the option's value and moves i past it; returns false when
        // the option is the last argument. Whatever follows is taken, so "--host --port" sets the
        // host to "--port".
        auto value = [&]() {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        // The password flags only record the request. The password is read after the loop, so that
        // both flags together can be refused and nothing is prompted for when another option turns
        // out invalid.
        if (a == "--password") {
            passwordAsk = true;
            continue;
        }
        if (a == "--password-stdin") {
            passwordStdin = true;
            continue;
        }
        if (a == "--smtp" || a == "--local") {
            s.Smtp = a == "--smtp";
            changed = true;
            continue;
        }
        static const QStringList withValue{"--host",   "--port",     "--from", "--user",
                                           "--format", "--sendmail", "--tls",  "--test"};
        // Every option not handled above must take a value; for example "--verbose" is refused
        // here as unknown.
        if (!withValue.contains(a)) return UsageError(QString("unknown option \"%1\".").arg(a));
        if (!value()) return UsageError(a + " needs a value.");
        // --test does not mark the settings as changed, so "--test ADDRESS" on its own sends with
        // the stored settings and does not rewrite them.
        if (a == "--test") {
            testAddress = v;
            continue;
        }
        changed = true;
        if (a == "--host") {
            s.Host = v;
        } else if (a == "--port") {
            bool ok = false;
            // toInt fails on anything that is not a whole number. For example "0" and "70000"
            // convert but fail the 1..65535 range check.
            const int port = v.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                return UsageError(QString("--port \"%1\" is not a port number.").arg(v));
            s.Port = port;
        } else if (a == "--from") {
            s.From = v;
        } else if (a == "--user") {
            s.UserId = v;
        } else if (a == "--format") {
            if (v != "Plain Text" && v != "HTML") return UsageError("--format is \"Plain Text\" or HTML.");
            s.Format = v;
        } else if (a == "--sendmail") {
            s.Sendmail = v;
        } else if (a == "--tls") {
            if (v != "auto" && v != "required" && v != "none")
                return UsageError("--tls is auto, required or none.");
            s.Tls = v;
        }
    }
    if (passwordAsk && passwordStdin) return UsageError("give either --password or --password-stdin.");
    if (passwordStdin || passwordAsk) {
        QString password;
        if (passwordStdin && !ReadLine(stdin, password)) {
            PrintErr("corvane mail-settings: no password on standard input.");
            return 2;
        }
        if (passwordAsk && !ReadSecretFromTerminal("SMTP password: ", password)) {
            PrintErr("corvane mail-settings: --password needs a terminal to ask on; use --password-stdin.");
            return 2;
        }
        // The password replaces the stored one even when the line read is empty, and Show then
        // reports it as not set.
        s.Password = password;
        changed = true;
    }
    // Written before the test, so the new settings are kept even when the test message fails.
    if (changed) {
        QString error;
        if (!WriteDefaultMailSettings(s, error)) {
            PrintErr("corvane mail-settings: " + error);
            return 1;
        }
    }
    if (testAddress.isEmpty()) {
        // Without --test the settings are shown only when nothing changed; a successful change
        // prints nothing.
        if (!changed) Show(s);
        return 0;
    }
    TTestMailSettings t;
    // Each unset value gets the same default that Show displays; for example, a port never set
    // sends on 25.
    t.Smtp = s.Smtp.value_or(true);
    t.Host = s.Host.value_or(QString());
    t.Port = s.Port.value_or(25);
    t.UserId = s.UserId.value_or(QString());
    t.Password = s.Password.value_or(QString());
    t.From = s.From.value_or(QString());
    t.Format = s.Format.value_or("Plain Text");
    // Only SMTP needs a host; the local mail system is used with an empty host.
    if (t.Smtp && t.Host.isEmpty()) {
        PrintErr("No Host specified.");
        return 1;
    }
    QString error;
    if (!SendTestMail(t, testAddress, error)) {
        PrintErr(error);
        return 1;
    }
    PrintOut("A test E-mail was successfully sent.");
    return 0;
}
