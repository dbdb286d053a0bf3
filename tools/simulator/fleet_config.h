#pragma once

#include "faults.h"
#include "miner_models.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

namespace sim {

// Firmware: the firmware HTTP API (/api/v1). Cgminer: the cgminer API alone. Stock: the maker's
// own firmware, the cgminer API and the web interface under /cgi-bin/ behind HTTP Digest.
enum class MinerKind { Firmware, Cgminer, Stock };
QString kindName(MinerKind kind);

struct ApiKeyEntry {
    QString key;
    QString description;
};

// One simulated miner as the fleet description asks for it.
struct MinerSpec {
    quint32 ip = 0;
    MinerKind kind = MinerKind::Firmware;
    const MinerModel* model = nullptr;
    Faults faults;
    QString password;
    QList<ApiKeyEntry> apiKeys;
    bool mining = true;
    std::optional<qint64> uptimeS;
    std::optional<QJsonArray> pools; // elements {"url","user","pass"}
    // When set, "stats" is answered with these bytes as they are (a captured reply), then a NUL.
    std::optional<QByteArray> statsReply;
};

struct SimulatorOptions {
    QList<MinerSpec> miners;
    quint16 httpPort = 80;
    quint16 cgminerPort = 4028;
    quint32 controlHost = 0x7f000001; // 127.0.0.1
    quint16 controlPort = 0;          // 0: an ephemeral port, printed in the READY line
    qsizetype logLimit = 100000;      // entries kept in the request log (oldest dropped first)
    int keepAliveMs = 5000;           // idle keep-alive HTTP connections are closed after this
    int idleTimeoutMs = 120000;       // any connection idle this long is closed (silent miners too)
    int afterS = 5;                   // "after" of firmware update/removal, then the miner reboots
    int rebootDowntimeMs = 0;         // a rebooting miner refuses connections this long
    quint32 seed = 1;
    QString factoryPassword = QStringLiteral("tulip");
    // The stock firmware's web login as the maker ships it (user "root", this password).
    QString stockFactoryPassword = QStringLiteral("root");
};

enum class ParseOutcome { Ok, Help, Error };

// Reads the command line (and the fleet file it names) into options with a fully expanded miner list.
ParseOutcome parseCommandLine(const QStringList& arguments, SimulatorOptions* options, QString* error);
QString usageText();

} // namespace sim
