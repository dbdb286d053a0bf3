#pragma once

// The program put together: the background services started in their order, the miners list fed
// by discovery and polling, and the main window over them. main() and the end-to-end test build
// the program through this one class.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class AppServices;
class MainWindow;
class FleetTableState;

struct AppRootOptions {
    // The range store's file; empty keeps it in the application data folder.
    QString rangeStoreFile;
    // Ranges added (enabled) to the list once the store is loaded, unless listed already.
    QStringList seedRanges;
    QString seedDescription = QStringLiteral("Demo fleet");
};

class AppRoot : public QObject {
    Q_OBJECT
public:
    explicit AppRoot(AppRootOptions options = {}, QObject* parent = nullptr);
    ~AppRoot() override;

    // Starts the services, then builds the window (not shown).
    void start();
    // Stops the services in their order; the window stays until the root goes.
    void stop();

    MainWindow* window() const { return window_.get(); }
    FleetTableState* miners() const { return miners_; }
    AppServices* services() const { return services_; }

private:
    void seedRanges();

    AppRootOptions options_;
    AppServices* services_;
    FleetTableState* miners_;
    std::unique_ptr<MainWindow> window_;
};
