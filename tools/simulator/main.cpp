// Miner fleet simulator: see README.md for the command line, the fleet file and the control interface.
#include "address.h"
#include "fleet.h"
#include "fleet_config.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal into the event loop: the handler writes to end 1, the notifier in main()
// watches end 0.
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions; write() is one, quitting the Qt loop
// is not.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// Thousands of listening sockets need far more descriptors than the usual soft limit of 1024.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

rlim_t openFileLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
}

} // namespace

// Returns 0 for help or a normal stop, 2 for a bad command line, 3 when an address is already in
// use and 1 for other start failures.
int main(int argc, char** argv) {
    // Qt's plain poll() dispatcher copes better than the GLib one with thousands of sockets.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    raiseOpenFileLimit();
    // Writing to a client that has gone then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    sim::SimulatorOptions options;
    QString error;
    switch (sim::parseCommandLine(QCoreApplication::arguments(), &options, &error)) {
    case sim::ParseOutcome::Help:
        std::fputs(qPrintable(sim::usageText()), stdout);
        return 0;
    case sim::ParseOutcome::Error:
        std::fprintf(stderr, "miner_simulator: error: %s\n(try --help)\n", qPrintable(error));
        return 2;
    case sim::ParseOutcome::Ok:
        break;
    }

    const auto firmwareCount = std::count_if(options.miners.begin(), options.miners.end(), [](const auto& m) {
        return m.kind == sim::MinerKind::Firmware;
    });
    // One descriptor per miner, a second for each firmware miner and 64 to spare: 1000 miners, 400
    // of them firmware, need 1464. Falling short only warns.
    const auto needed = rlim_t(options.miners.size() + firmwareCount + 64);
    if (openFileLimit() < needed)
        std::fprintf(stderr,
                     "miner_simulator: warning: open-file limit %llu is below the %llu listening sockets "
                     "needed; raise the hard limit (ulimit -Hn)\n",
                     static_cast<unsigned long long>(openFileLimit()),
                     static_cast<unsigned long long>(needed));

    // The pair must exist before the handlers are installed, as onSignal() writes to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("miner_simulator: socketpair");
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are restarted where the kernel allows, rather than failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    // The range and the values below are taken now, because options is moved into the fleet before
    // the READY line needs them.
    quint32 first = 0xffffffffu;
    quint32 last = 0;
    for (const auto& m : options.miners) {
        first = std::min(first, m.ip);
        last = std::max(last, m.ip);
    }
    const auto count = options.miners.size();
    const QString controlHost = sim::ipv4ToString(options.controlHost);

    int exitCode = 0;
    {
        // The inner block destroys the fleet before the stop message is printed and while app
        // still exists.
        sim::Fleet fleet(std::move(options));
        switch (fleet.start(&error)) {
        case sim::Fleet::StartResult::AddressInUse:
            std::fprintf(stderr, "miner_simulator: error: %s (address in use)\n", qPrintable(error));
            return 3;
        case sim::Fleet::StartResult::Failed:
            std::fprintf(stderr, "miner_simulator: error: %s\n", qPrintable(error));
            return 1;
        case sim::Fleet::StartResult::Ok:
            break;
        }
        std::printf("READY %lld miners %s-%s control=%s:%u\n", static_cast<long long>(count),
                    qPrintable(sim::ipv4ToString(first)), qPrintable(sim::ipv4ToString(last)),
                    qPrintable(controlHost), unsigned(fleet.controlPort()));
        // stdout is fully buffered when it is a pipe, so without the flush a waiting parent
        // process would not see READY.
        std::fflush(stdout);
        exitCode = app.exec();
    }
    std::fprintf(stderr, "miner_simulator: stopped\n");
    return exitCode;
}
