#include "app/app_setup.h"

#include "gui/theme/app_style.h"

#include <QApplication>
#include <QLocale>
#include <QScreen>
#include <QWidget>

QIcon appIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/app/%1.png").arg(size), QSize(size, size));
    return icon;
}

void setUpApplication(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Vantorq Toolkit"));
    QApplication::setOrganizationName(QStringLiteral("Vantorq"));
    QApplication::setApplicationVersion(QStringLiteral(VANTORQ_VERSION));
    // Wayland compositors find the icon and name of a window through its desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTORQ_APP_ID));
    // The only locale the program speaks: decimal points, digit grouping and dialog texts read the
    // same on every operator's desktop.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setWindowIcon(appIcon());
    applyAppTheme(app);
}

void fitWindowToScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    window.resize(window.size().boundedTo(screen->availableGeometry().size()));
}
