// corvane datasource add|list|test|delete: the data-source store without the desktop.
#include "cli/commands.h"
#include "cli/startup.h"
#include "cli/terminal.h"
#include "core/database.h"
#include "core/datasources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

const char* Usage =
    R"(usage: corvane [--home DIR] datasource add NAME --protocol PROTOCOL [--host H] [--port N]
                        [--user U] [--database D] [--catalog C] [--password | --password-stdin]
       corvane [--home DIR] datasource add NAME --connection-string-stdin
       corvane [--home DIR] datasource list [--json]
       corvane [--home DIR] datasource test NAME
       corvane [--home DIR] datasource delete NAME)";

// Prints the problem, when there is one, and then the usage text, and returns 2 for a bad command
// line. Store and connection failures return 1 instead. An empty problem prints only the usage, as
// for a missing verb or for unexpected arguments to list.
int UsageError(const QString& problem) {
    if (!problem.isEmpty()) PrintErr("corvane datasource: " + problem);
    PrintErr(Usage);
    return 2;
}

int Add(const QStringList& args) {
    // The name must come first. "add --protocol x NAME" is refused here rather than reading NAME
    // as an option.
    if (args.isEmpty() || args[0].startsWith("--")) return UsageError("add needs a data source name.");
    DataSource source;
    source.name = args[0];
    bool protocolGiven = false;
    bool passwordStdin = false;
    bool passwordAsk = false;
    bool connectionStringStdin = false;
    // Set by any of --host, --port, --user, --database or --catalog, so that the connection-string
    // form can refuse them after the loop.
    bool directOption = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Copies the argument after the option into the given string and moves the loop index past
        // it, so the value is not read again as an option. It returns false when the option is the
        // last argument.
        auto value = [&](QString& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        QString text;
        if (a == "--protocol") {
            if (!value(text)) return UsageError("--protocol needs a value.");
            // An empty result means the protocol text was not recognised; the message then lists
            // the accepted protocols.
            source.protocol = CanonicalProtocol(text);
            if (source.protocol.isEmpty())
                return UsageError(QString("unknown protocol \"%1\"; one of: %2.")
                                      .arg(text, DataSourceProtocols().join(", ")));
            protocolGiven = true;
        } else if (a == "--host") {
            if (!value(source.host)) return UsageError("--host needs a value.");
            directOption = true;
        } else if (a == "--port") {
            bool ok = false;
            if (!value(text)) return UsageError("--port needs a value.");
            // toInt clears ok for text that is not a whole number. Only 0 through 65535 pass, so
            // "--port 70000" and "--port x" are both refused.
            source.port = text.toInt(&ok);
            if (!ok || source.port < 0 || source.port > 65535)
                return UsageError(QString("--port \"%1\" is not a port number.").arg(text));
            directOption = true;
        } else if (a == "--user") {
            if (!value(source.user)) return UsageError("--user needs a value.");
            directOption = true;
        } else if (a == "--database") {
            if (!value(source.database)) return UsageError("--database needs a value.");
            directOption = true;
        } else if (a == "--catalog") {
            if (!value(source.catalog)) return UsageError("--catalog needs a value.");
            directOption = true;
        } else if (a == "--password-stdin") {
            passwordStdin = true;
        } else if (a == "--password") {
            passwordAsk = true;
        } else if (a == "--connection-string-stdin") {
            connectionStringStdin = true;
        } else {
            return UsageError(QString("unknown option \"%1\".").arg(a));
        }
    }
    // The connection-string form takes everything from one line of standard input, so any
    // protocol, connection or password option given beside it is an error.
    if (connectionStringStdin) {
        if (protocolGiven || directOption || passwordStdin || passwordAsk)
            return UsageError("--connection-string-stdin takes no connection options.");
        source.ado = true;
        // A missing line, or one of only blanks, prints a prompt text and fails with 2 rather than
        // storing an empty connection string.
        if (!ReadLine(stdin, source.connectionString) || source.connectionString.trimmed().isEmpty()) {
            PrintErr("Enter the ADO Connection String to use for the new data source.");
            return 2;
        }
    } else {
        if (!protocolGiven) return UsageError("add needs --protocol or --connection-string-stdin.");
        // The two password sources exclude each other. With neither, the source is stored with
        // whatever password the DataSource starts with.
        if (passwordStdin && passwordAsk) return UsageError("give either --password or --password-stdin.");
        if (passwordStdin && !ReadLine(stdin, source.password)) {
            PrintErr("corvane datasource: no password on standard input.");
            return 2;
        }
        // When the terminal cannot be asked, the message points to --password-stdin, the form that
        // works without one.
        if (passwordAsk &&
            !ReadSecretFromTerminal(QString("Password for data source \"%1\": ").arg(source.name),
                                    source.password)) {
            PrintErr("corvane datasource: --password needs a terminal to ask on; use --password-stdin.");
            return 2;
        }
    }
    QString error;
    // The store's own text explains a refusal, and the exit status is 1, apart from the 2 of the
    // argument errors above.
    if (!DataSourceStore().Add(source, &error)) {
        PrintErr(error);
        return 1;
    }
    return 0;
}

int List(const QStringList& args) {
    // Only a single "--json" selects JSON. Any other argument list, including "--json" given
    // twice, prints the usage.
    const bool json = args == QStringList{"--json"};
    if (!json && !args.isEmpty()) return UsageError({});
    const auto entries = DataSourceStore().Entries();
    if (json) {
        QJsonArray array;
        for (const auto& e : entries)
            array.append(QJsonObject{{"name", e.name}, {"kind", e.ado ? "ado" : "direct"}});
        PrintOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        return 0;
    }
    // Text form: the name, a tab, and the kind in words, one source per line. An empty store
    // prints nothing and still exits 0.
    for (const auto& e : entries)
        PrintOut(QString("%1\t%2").arg(e.name, e.ado ? "ADO DB" : "Direct Access"));
    return 0;
}

int Test(const QStringList& args) {
    if (args.size() != 1) return UsageError("test needs one data source name.");
    DbSettings settings;
    settings.readOnly = true; // a test must not change anything
    DbConnection connection(settings);
    QString error;
    // Opening goes through the named data source's stored settings. A name that cannot be opened
    // exits 1 with the error OpenDataSource filled in.
    if (!OpenDataSource(args[0], connection, &error, false)) {
        PrintErr(error);
        return 1;
    }
    // The connection is closed again at once; the test checks only that it opens.
    connection.Disconnect();
    PrintOut("Successful connection established!");
    return 0;
}

int Delete(const QStringList& args) {
    if (args.size() != 1) return UsageError("delete needs one data source name.");
    DataSourceStore store;
    // The lookup comes first so that an unknown name gets the not-found text. Remove is then given
    // the stored name and its ado flag.
    const auto source = store.Read(args[0]);
    QString error;
    if (!source) {
        PrintErr(DataSourceNotFoundText(args[0]));
        return 1;
    }
    if (!store.Remove(source->name, source->ado, &error)) {
        PrintErr(error);
        return 1;
    }
    return 0;
}

} // namespace

// Dispatches on the first argument and hands the rest to the action. With no verb the bare usage
// is printed; an unknown verb is named first. Both exit 2.
int RunDataSourceCommand(const QStringList& args) {
    const QString verb = args.value(0);
    const QStringList rest = args.mid(1);
    if (verb == "add") return Add(rest);
    if (verb == "list") return List(rest);
    if (verb == "test") return Test(rest);
    if (verb == "delete") return Delete(rest);
    return UsageError(verb.isEmpty() ? QString() : QString("unknown action \"%1\".").arg(verb));
}
