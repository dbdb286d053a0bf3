/*
 * Screens the arguments for credentials, lets the parser read them, then either prints the help or
 * hands control back. The subcommand adds its own options to the parser first and reads their
 * values from it after a true result.
 */
#include "cli/cli_parsing.h"

#include "cli/cli_inputs.h"
#include "cli/cli_output.h"

namespace CliParsing {
bool parse(QCommandLineParser& parser, const QString& subcommand, const QString& usage,
           const QStringList& arguments) {
    for (const QString& argument : arguments) {
        // Cuts the value off, so --password=abc is caught as well as --password abc.
        const QString name = argument.section(u'=', 0, 0);
        if (name == QLatin1String("--password") || name == QLatin1String("--api-key"))
            throw UsageError(
                QStringLiteral("%1 is not taken on the command line, where other users can read it "
                               "in the process list: use %1-file or the environment variable %2")
                    .arg(name, name == QLatin1String("--password") ? CliInputs::passwordVariable
                                                                   : CliInputs::apiKeyVariable));
    }
    // -json is read as --json, not as a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    // parse() takes its first item for the program's name, so one is put in front; unlike
    // process(), it returns on errors instead of ending the program.
    if (!parser.parse(QStringList{QStringLiteral("vantorq-cli")} + arguments))
        throw UsageError(parser.errorText() + QStringLiteral("\nSee: vantorq-cli %1 --help").arg(subcommand));
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt's first line names the executable only; ours names the subcommand and its arguments.
        text =
            QStringLiteral("Usage: vantorq-cli %1 %2").arg(subcommand, usage) + text.mid(text.indexOf(u'\n'));
        CliOutput::data(text.toUtf8());
        return false;
    }
    return true;
}
} // namespace CliParsing
