#include "app/app_root.h"
#include "app/app_setup.h"
#include "core/storage/data_folder_lock.h"
#include "core/util/platform.h"
#include "core/work/app_settings.h"
#include "core/work/iteration_bound.h"
#include "gui/main/main_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {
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
    setUpApplication(app);
    // The system's request to end the program quits through the event loop, so the services stop
    // in order and no worker thread is left running.
    Platform::quitOnTerminationRequest(app);
    // A scan holds thousands of connections open at once: the bound on iterations in flight follows
    // the limit got here.
    if (const auto limit = raiseOpenFileLimit()) {
        qInfo("Open-file limit %lld (hard %lld): up to %d iterations in flight per task",
              static_cast<long long>(limit->soft), static_cast<long long>(limit->hard),
              IterationBound::forProgram(limit, AppSettings().explicitMaxIterationsInFlight()));
    }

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

    // A second program on the same folder would overwrite this one's range list: it is told so and
    // ends without opening the folder.
    DataFolderLock folderLock(parser.isSet(dataDir) ? parser.value(dataDir) : Platform::dataDirectory());
    if (!folderLock.tryLock()) {
        std::fprintf(stderr, "%s\n", qPrintable(folderLock.refusal()));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantorq Toolkit"), folderLock.refusal(),
                        QMessageBox::Close);
        box.setTextFormat(Qt::PlainText);
        QObject::connect(&box, &QMessageBox::finished, &app, &QCoreApplication::quit);
        box.show();
        app.exec();
        return 1;
    }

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
    fitWindowToScreen(*window);
    window->show();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &root, &AppRoot::stop);
    return app.exec();
}
