#pragma once

// The desktop program put together: the background services (built by AppServices), the fleet
// table fed by discovery and polling, and the main window over them. main() and the end-to-end
// tests build the program through this one class; nothing below it reaches a global.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class AlertViews;
class AppServices;
class MainWindow;
class FleetTableState;
class QSettings;

struct AppRootOptions {
    // The range store's file; empty keeps it in the application data folder.
    QString rangeStoreFile;
    // Ranges added (enabled) to the list once the store is loaded, unless listed already.
    QStringList seedRanges;
    QString seedDescription = QStringLiteral("Demo fleet");
    // How a miner's dashboard address is opened (the program: the system browser); unset, opening
    // does nothing.
    std::function<void(const QUrl&)> openUrl;
    // Where the window's layout is kept: empty for the program's own settings, a path for an INI
    // file there; absent keeps no layout (tests).
    std::optional<QString> settingsFile;
    // Where the alert rules are kept: empty for the program's own settings, a path for an INI file.
    QString alertSettingsFile;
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
    // Made by start(); null before it.
    FleetTableState* miners() const { return miners_; }
    AppServices* services() const { return services_; }
    // The alerts on the window; made with the window.
    AlertViews* alertViews() const { return alertViews_; }

private:
    void seedRanges();

    AppRootOptions options_;
    AppServices* services_;
    FleetTableState* miners_ = nullptr;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<MainWindow> window_;
    AlertViews* alertViews_ = nullptr;
};
