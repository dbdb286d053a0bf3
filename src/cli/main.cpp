// vantorq-cli: the program's core without a window, for terminals, scripts and monitoring.
// Exit codes: 0 success, 1 some miners (or the run) failed, 2 bad usage or input.

#include "app/fleet_services.h"
#include "cli/cli_inputs.h"
#include "cli/cli_output.h"
#include "cli/device_command.h"
#include "cli/scan_command.h"
#include "cli/serve_command.h"
#include "core/util/clock.h"
#include "core/util/platform.h"
#include "core/work/notification_service.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
QString overview() {
    return QStringLiteral(
        "Usage: vantorq-cli SUBCOMMAND [options]\n"
        "\n"
        "Scans, commands and watches a fleet of miners from a terminal or a script.\n"
        "\n"
        "Subcommands:\n"
        "  scan RANGE…|@FILE…          find the miners and print them (table, --json or --csv)\n"
        "  command ACTION --targets …  reboot, start, stop, restart, unlock, change-pools or "
        "update-firmware\n"
        "  serve --ranges …            keep the miners refreshed and serve them to Prometheus at /metrics\n"
        "\n"
        "vantorq-cli SUBCOMMAND --help shows the options of each.\n"
        "Exit codes: 0 success, 1 some miners failed, 2 bad usage or input.\n");
}

// Runs `work` once the event loop runs and ends the loop with its exit code.
void runInLoop(QCoreApplication& app, std::function<QCoro::Task<int>()> work, std::optional<int>& exitCode) {
    QTimer::singleShot(0, &app, [&app, work = std::move(work), &exitCode]() {
        [](QCoreApplication& application, std::function<QCoro::Task<int>()> body,
           std::optional<int>& code) -> QCoro::Task<void> {
            const int result = co_await body();
            code = result;
            application.exit(result);
        }(app, work, exitCode);
    });
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The desktop program's names: both read the same settings (the default unlock password, the
    // bound on exchanges in flight).
    QCoreApplication::setApplicationName(QStringLiteral("Vantorq Toolkit"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantorq"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTORQ_VERSION));

    const QStringList arguments = app.arguments();
    const QString subcommand = arguments.value(1);
    const QStringList rest = arguments.mid(2);
    if (subcommand == QLatin1String("--help") || subcommand == QLatin1String("-h") ||
        subcommand == QLatin1String("help")) {
        CliOutput::data(overview().toUtf8());
        return 0;
    }
    if (subcommand == QLatin1String("--version")) {
        CliOutput::line(QStringLiteral("vantorq-cli ") + QCoreApplication::applicationVersion());
        return 0;
    }

    std::optional<ScanCommand::Options> scan;
    std::optional<DeviceCommand::Options> command;
    std::optional<ServeCommand::Options> serve;
    try {
        if (subcommand == QLatin1String("scan")) {
            if (!(scan = ScanCommand::parse(rest)))
                return 0;
        } else if (subcommand == QLatin1String("command")) {
            if (!(command = DeviceCommand::parse(rest)))
                return 0;
        } else if (subcommand == QLatin1String("serve")) {
            if (!(serve = ServeCommand::parse(rest)))
                return 0;
        } else {
            throw UsageError(
                subcommand.isEmpty()
                    ? QStringLiteral("No subcommand given.\n\n") + overview()
                    : QStringLiteral("Unknown subcommand \"%1\".\n\n%2").arg(subcommand, overview()));
        }
    } catch (const UsageError& error) {
        CliOutput::message(error.message());
        return 2;
    }

    // SIGTERM, SIGINT (and the console's Ctrl+C and close on Windows) end the event loop, so the
    // services below stop in order.
    Platform::quitOnTerminationRequest(app);
    // A scan holds up to a thousand connections open at once.
    raiseOpenFileLimit();

    Clock& clock = Clock::system();
    NotificationService notifications(&clock);
    FleetServices services(clock, notifications);
    // No cards here: where the default unlock password is kept is said on standard error.
    services.setCredentialNotice(&CliOutput::message);
    services.start();

    std::optional<int> exitCode;
    if (scan) {
        runInLoop(
            app, [&] { return ScanCommand::run(*scan, services); }, exitCode);
    } else if (command) {
        runInLoop(
            app, [&] { return DeviceCommand::run(*command, services); }, exitCode);
    } else if (!ServeCommand::start(*serve, services)) {
        return 1;
    }
    app.exec();
    services.stop();
    if (serve)
        return 0;
    if (!exitCode) {
        CliOutput::message(QStringLiteral("Stopped before the end: the outcome of the miners is unknown"));
        return 1;
    }
    return *exitCode;
}
