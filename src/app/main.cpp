#include "app/app_root.h"
#include "gui/main/main_window.h"
#include "gui/theme/app_style.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program through the normal quit path, so the services stop in
// order and no worker thread is left running.
void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Prints how long the program took from its start to its first drawn window.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QElapsedTimer clock, QWidget* window) : clock_(clock), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !reported_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window_) {
            reported_ = true;
            // After this paint has been handled and flushed.
            QTimer::singleShot(0, this, [this] {
                std::fprintf(stderr, "first-window-drawn-ms %lld\n",
                             static_cast<long long>(clock_.elapsed()));
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer clock_;
    QWidget* window_;
    bool reported_ = false;
};
} // namespace

int main(int argc, char** argv) {
    QElapsedTimer startClock;
    startClock.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorq Toolkit"));
    QApplication::setOrganizationName(QStringLiteral("Vantorq"));
    QApplication::setApplicationVersion(QStringLiteral(VANTORQ_VERSION));
    quitOnTerminationSignals(app);
    applyAppTheme(app);

    // Developer options (the demo fleet and measurements); an operator starts the program without any.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vantorq Toolkit"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the range list in <dir> instead of the application data folder."),
        QStringLiteral("dir"));
    const QCommandLineOption addRange(
        QStringLiteral("add-range"),
        QStringLiteral("Add <range> (enabled) to the range list unless it is listed."),
        QStringLiteral("range"));
    const QCommandLineOption reportFirstPaint(
        QStringLiteral("report-first-paint"),
        QStringLiteral("Print the time from start to the first drawn window."));
    parser.addOptions({dataDir, addRange, reportFirstPaint});
    parser.process(app);

    AppRootOptions options;
    if (parser.isSet(dataDir)) {
        const QString dir = parser.value(dataDir);
        QDir().mkpath(dir);
        options.rangeStoreFile = QDir(dir).filePath(QStringLiteral("ranges.sqlite"));
        options.settingsFile = QDir(dir).filePath(QStringLiteral("layout.ini"));
    } else {
        options.settingsFile = QString();
    }
    options.seedRanges = parser.values(addRange);
    // The core has no GUI dependency: it opens a miner's web interface through this hook.
    options.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    AppRoot root(options);
    root.start();
    MainWindow* window = root.window();
    if (parser.isSet(reportFirstPaint))
        app.installEventFilter(new FirstPaintProbe(startClock, window));
    window->show();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &root, &AppRoot::stop);
    return app.exec();
}
