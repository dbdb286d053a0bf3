// The one main() of every test binary: a QApplication (offscreen in the test run) so that core
// tests get an event loop and GUI tests get widgets.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(Q_OS_WIN)
    // Windows' offscreen platform reads fonts from one folder: the test fonts the build puts
    // beside the test executables (cmake/WindowsRuntime.cmake).
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") && argc > 0)
        qputenv("QT_QPA_FONTDIR",
                QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteDir().filePath("fonts").toLocal8Bit());
    // Without a console window (a test run under ctest or Wine) Qt logs to the debugger only; the
    // tests read the log from the standard error, as on Linux.
    if (qEnvironmentVariableIsEmpty("QT_FORCE_STDERR_LOGGING"))
        qputenv("QT_FORCE_STDERR_LOGGING", "1");
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
