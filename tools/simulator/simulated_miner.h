#pragma once

#include "fleet_config.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <random>
#include <vector>

namespace sim {

struct HttpRequest;

// Live readings of one moment: hash rates in GH/s, temperatures in degrees, fans in rpm.
struct Readings {
    struct Chain {
        double rateGhs = 0;
        double idealGhs = 0;
        QList<int> chipTemps;
        QList<int> pcbTemps;
        int powerW = 0;
        qint64 hwErrors = 0;
        double freqMhz = 0;
        int voltageMv = 0;
        int activeChips = 0;
    };
    bool mining = true;
    qint64 elapsedS = 0;
    double ghs5s = 0;
    double ghsAv = 0;
    std::vector<Chain> chains;
    QList<int> fans;
    int fanPwm = 0;
    int powerW = 0;
};

// One simulated miner: its identity, its faults and the state its commands change. The network side
// lives in the fleet; this class only answers "what would the device say now".
class SimulatedMiner {
public:
    SimulatedMiner(const MinerSpec& spec, const SimulatorOptions& options);

    quint32 ip() const { return ip_; }
    const QString& ipText() const { return ipText_; }
    MinerKind kind() const { return kind_; }
    const MinerModel& model() const { return *model_; }
    // The model as the device reports it (its faults may make it hostile text).
    QString modelText() const;
    const Faults& faults() const { return faults_; }
    void setFaults(const Faults& f) { faults_ = f; }
    bool servesHttp() const {
        return kind_ == MinerKind::Stock || (kind_ == MinerKind::Firmware && !firmwareRemoved_);
    }

    // cgminer API: the full reply (NUL terminators included) to a command, before transport faults.
    QByteArray cgminerReply(const QByteArray& command, bool plainRequest);

    // Firmware API bodies.
    QJsonObject infoJson() const;
    QJsonObject statusJson(bool unlocked) const;
    QJsonObject summaryJson();
    QJsonObject settingsJson() const;
    QJsonObject layoutJson() const { return layout_; }
    QJsonArray apiKeysJson() const;

    bool isAuthenticated(const HttpRequest& request) const;
    std::optional<QByteArray> unlock(const QString& password); // a new token, or nothing
    // Validates the whole input before changing anything; on failure returns the error text.
    std::optional<QString> applySettings(const QJsonObject& input, QJsonObject* response);
    std::optional<QString> addApiKey(const QString& key, const QString& description);
    std::optional<QString> deleteApiKey(const QString& key);
    void setMining(bool on);
    void restartMining();
    void reboot();
    void recordFirmwareUpload(const QJsonObject& upload, bool keepSettings);
    void markFirmwareRemoved();
    void factoryReset();

    // Stock firmware web interface (/cgi-bin/): its system info, its configuration (the pools are
    // those of the settings above), the locate light and the web login's password.
    QJsonObject stockSystemInfoJson() const;
    QJsonObject stockConfJson() const;
    // The keys given replace those kept; every other key stays as it was.
    void applyStockConf(const QJsonObject& input);
    bool blinking() const { return blink_; }
    void setBlinking(bool on) { blink_ = on; }
    const QString& webPassword() const { return password_; }
    void setWebPassword(const QString& password) { password_ = password; }
    // Digest nonces this miner handed out, with the highest count each was used with.
    struct DigestNonce {
        QByteArray nonce;
        quint32 lastCount = 0;
    };
    QByteArray newDigestNonce();
    DigestNonce* findDigestNonce(const QByteArray& nonce);

    // Control interface: everything a test may want to assert on, secrets included.
    QJsonObject stateJson(bool online) const;
    std::optional<QString> applyControlState(const QJsonObject& changes);

    int cgminerFd = -1; // listening descriptors, -1 while closed
    int httpFd = -1;
    bool rebooting = false;

private:
    Readings read();
    QJsonObject versionElement() const;
    QJsonObject detailsElement(const Readings& r) const;
    QByteArray plainReply(const QJsonObject& status, const QList<QJsonObject>& elements) const;
    QJsonObject statusObject(const char* letter, int code, const QString& msg) const;
    double hrFactor() const;
    QString hrMeasure() const;
    qint64 uptimeS() const;
    qint64 stateTimeS() const;
    QJsonArray poolsArray() const;
    QJsonObject defaultSettings() const;

    quint32 ip_;
    QString ipText_;
    MinerKind kind_;
    const MinerModel* model_;
    Faults faults_;
    std::optional<QByteArray> statsReply_;
    QString factoryPassword_;

    QString password_;
    QList<ApiKeyEntry> apiKeys_;
    QList<QByteArray> tokens_;
    bool mining_ = true;
    qint64 bootMs_ = 0;
    qint64 stateSinceMs_ = 0;
    QJsonObject settings_;
    QJsonObject layout_;
    QString fwVersion_;
    int reboots_ = 0;
    int firmwareUpdates_ = 0;
    bool firmwareRemoved_ = false;
    QJsonObject stockConf_; // the stock configuration's keys other than "pools"
    bool blink_ = false;
    QList<DigestNonce> digestNonces_;
    quint64 nonceSerial_ = 0;
    QJsonObject lastUpload_;
    qint64 bestShare_ = 0;
    double avOffset_ = 1.0;
    int tempOffset_ = 0;
    std::mt19937 rng_;
};

} // namespace sim
