#include "app/app_services.h"
#include "main/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorq Toolkit"));
    QApplication::setOrganizationName(QStringLiteral("Vantorq"));
    QApplication::setApplicationVersion(QStringLiteral(VANTORQ_VERSION));

    AppServices services;
    MainWindow window;
    services.start();
    window.show();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &services, &AppServices::stop);
    return app.exec();
}
