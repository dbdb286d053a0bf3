#pragma once

// Starts the miner fleet simulator (tools/simulator) for a test and talks to its control interface.
// Every call blocks; meant for tests only.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A plain blocking HTTP/1.1 exchange (one request, "Connection: close"), for tests that want to see
// the simulator's exact answer without going through the product's client.
struct SimpleHttpReply {
    int status = 0;                               // 0 when no answer arrived
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    QString error;

    QByteArray header(const QByteArray& lowerName) const;
    QJsonObject json() const; // the body as a JSON object; empty when it is not one
};
SimpleHttpReply simpleHttp(const QString& host, quint16 port, const QByteArray& method,
                           const QByteArray& path, const QList<QPair<QByteArray, QByteArray>>& headers = {},
                           const QByteArray& body = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One request a simulated miner received (HTTP or cgminer), as the simulator logged it.
struct SimulatedRequest {
    qint64 seq = 0;
    qint64 connection = 0; // TCP connection that carried it: equal numbers mean keep-alive reuse
    QString ip;
    QString protocol;    // "http" or "cgminer"
    QString method;      // HTTP method or cgminer command
    QString path;        // HTTP path; empty for cgminer
    QJsonObject headers; // lower-case names
    QByteArray body;
    qint64 bodyBytes = 0;
    qint64 receivedAtMs = 0;
    std::optional<qint64> respondedAtMs;
    int status = 0;
    QString outcome;    // "answered", "silent", "closed", "abandoned", "pending"
    QJsonObject upload; // firmware uploads: parts, byte counts, digest, field order

    QJsonObject json() const; // the body as a JSON object; empty when it is not one
    QString header(const QString& lowerName) const { return headers.value(lowerName).toString(); }
};

struct RequestQuery {
    QString ip = {};
    QString protocol = {};
    QString method = {};
    QString path = {};
    qint64 since = 0;
};

class SimulatorProcess {
public:
    struct Options {
        int count = 8; // addresses of the fleet (ignored when `fleet` lists miners)
        QString mix = QStringLiteral("firmware=100");
        quint32 seed = 1;
        QJsonObject fleet;          // a fleet file's content ("miners", ...); its "range" is overridden
        QStringList extraArguments; // passed on unchanged, e.g. {"--after", "1"}
        int secondOctet = -1;       // miners live in 127.<octet>.x.y; -1 picks one at random
        std::chrono::milliseconds readyTimeout{60000};
    };

    SimulatorProcess();
    explicit SimulatorProcess(Options options);
    ~SimulatorProcess(); // SIGTERM, then waits
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts the simulator and waits for its READY line. With a random octet an address clash with a
    // test running in parallel is retried on another octet.
    bool start();
    QString errorString() const { return error_; }
    bool isRunning() const;
    // SIGTERM and wait; returns the exit code (-1 when it had to be killed or was not running).
    int stop();

    QString readyLine() const { return readyLine_; }
    int secondOctet() const { return octet_; }
    QString range() const; // "first-last", the way an operator would type it
    QStringList addresses() const;
    QStringList addresses(const QString& kind) const; // "firmware" or "cgminer"
    QJsonArray miners() const { return miners_; }     // ip, kind, model, faults, online (as started)
    quint16 controlPort() const { return controlPort_; }
    static QString executablePath();

    // Request log.
    QList<SimulatedRequest> requests(const RequestQuery& query = {}) const;
    QStringList addressesWithRequest(const QString& method, const QString& path) const; // sorted, unique
    void clearRequests();

    // Faults and state at run time.
    bool setFaults(const QString& ip, const QStringList& faults);
    QJsonObject minerState(const QString& ip) const;
    bool setMinerState(const QString& ip, const QJsonObject& changes);

    struct ControlReply {
        int status = 0;
        QJsonObject body;
    };
    ControlReply control(const QByteArray& method, const QString& pathAndQuery,
                         const QJsonObject& body = {}) const;

private:
    enum class Attempt { Ready, AddressInUse, Failed };
    Attempt attempt(int octet);

    Options options_;
    std::unique_ptr<QProcess> process_;
    qint64 remoteId_ = 0; // a simulator started through the spawner (Windows tests under Wine)
    std::unique_ptr<QTemporaryFile> fleetFile_;
    QString error_;
    QString readyLine_;
    int octet_ = -1;
    quint16 controlPort_ = 0;
    QJsonArray miners_;
};

// The simulator's options for a fleet of these miners ({"kind": …, "model": …, "faults": […]}).
inline SimulatorProcess::Options fleetOf(const QJsonArray& miners) {
    SimulatorProcess::Options options;
    options.fleet = {{"miners", miners}};
    return options;
}

// The most requests the simulator was answering at the same moment.
inline int maxOverlap(const QList<SimulatedRequest>& requests) {
    std::vector<std::pair<qint64, int>> edges;
    for (const auto& request : requests) {
        edges.emplace_back(request.receivedAtMs, +1);
        edges.emplace_back(request.respondedAtMs.value_or(request.receivedAtMs), -1);
    }
    std::sort(edges.begin(), edges.end()); // at equal times the ends (-1) come first
    int current = 0;
    int peak = 0;
    for (const auto& [time, step] : edges)
        peak = std::max(peak, current += step);
    return peak;
}
