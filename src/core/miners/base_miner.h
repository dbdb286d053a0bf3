#pragma once

#include "core/miners/miner_command.h"
#include "core/miners/miner_readings.h"
#include "core/values/miner_values.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The common record of every miner, keyed by its address text. Lives on the main thread.
class BaseMiner {
public:
    explicit BaseMiner(QString ip);
    virtual ~BaseMiner() = default;
    BaseMiner(const BaseMiner&) = delete;
    BaseMiner& operator=(const BaseMiner&) = delete;

    const QString& ip() const { return ip_; }
    qint64 intCode() const { return intCode_; }
    int notRespondingCount() const { return notRespondingCount_; }
    void setNotRespondingCount(int count) { notRespondingCount_ = count; }
    // What one refresh learnt: an answer sets the count of silent refreshes back to 0, none adds
    // one. Not when the polling refresh that learnt it was counted missed already by a pass it
    // outlived and no later pass waits on it: one pass, one count.
    void countRefresh(bool answered);

    // The refresh one pass of the polling loop makes of `miner` (see UpdateStatisticsTask): starts
    // updateStatisticsInfo() unless the one an earlier pass started still runs, which this pass
    // then waits on instead of asking the device again. `onEnd` is called when it has ended, with
    // its failure if it threw.
    static void joinPollRefresh(const std::shared_ptr<BaseMiner>& miner,
                                std::function<void(std::exception_ptr)> onEnd);
    // The pass that waited on the running polling refresh ended first: that pass counts as missed.
    void countOutlivedPass();

    // What a running command is doing with the miner ("updating firmware…"); absent while none
    // holds it. A held miner is not dropped for missed refreshes.
    const std::optional<QString>& busy() const { return busy_; }
    void setBusy(std::optional<QString> text) { busy_ = std::move(text); }

    // A copy of every reading below, as they are now.
    MinerReadings readings() const;

    // Readings; absent when not read (yet).
    virtual std::optional<QString> model() const = 0;
    virtual std::optional<std::chrono::microseconds> uptime() const = 0;
    virtual std::optional<double> hashrate() const = 0;
    virtual std::optional<HrMeasureEnum> hashrateMeasure() const = 0;
    virtual std::optional<QString> platform() const = 0;
    virtual std::optional<QString> installType() const = 0;
    virtual std::optional<QString> firmware() const = 0;
    virtual std::optional<int> power() const = 0;
    virtual std::optional<TempRange> chipTemp() const = 0;
    virtual std::optional<TempRange> boardTemp() const = 0;
    virtual std::optional<QList<Fan>> fanSpeed() const = 0;
    virtual bool unlocked() const = 0;
    // Opens the miner's own web interface in the browser; absent when the kind has none.
    virtual std::optional<std::function<void()>> openDashboard() const { return std::nullopt; }
    // The kind's name, for diagnostics and filters.
    virtual QString kindName() const = 0;
    // Whether the miner's driver takes an unlock and commands at all; a driver that only watches
    // refuses every one before any network work.
    virtual bool takesCommands() const { return true; }
    // The device's own word that it needs a reboot or a restart to apply its settings ("reboot
    // required", "restart required"); absent when it says neither or the kind does not tell.
    virtual std::optional<QString> restartNeeded() const { return std::nullopt; }
    // The pool the miner mines on (its URL and worker); absent when the kind does not report it.
    virtual std::optional<BaseMinerPool> activePool() const { return std::nullopt; }
    // Network identity and the firmware's state of the miner; absent when the kind does not say.
    virtual std::optional<QString> mac() const { return std::nullopt; }
    virtual std::optional<QString> hostname() const { return std::nullopt; }
    virtual std::optional<QString> minerState() const { return std::nullopt; }

    // Device operations; each completes when the device has answered and throws on failure.
    virtual QCoro::Task<void> updateStatisticsInfo(bool updateStatus = false) = 0;
    virtual QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) = 0;
    // Whether the kind takes the command; the task refuses every other one with
    // notSupportedBy(kindName()) before anything is sent.
    virtual bool supports(CommandKind) const { return false; }
    // Carries out a command the kind supports; throws notSupportedBy(kindName()) for any other.
    virtual QCoro::Task<void> run(MinerCommand command);

private:
    struct PollRefresh {
        std::vector<std::function<void(std::exception_ptr)>> onEnd;
        bool missCounted = false; // by a pass it outlived, and no pass has joined it since
    };
    static QCoro::Task<void> runPollRefresh(std::shared_ptr<BaseMiner> miner,
                                            std::shared_ptr<PollRefresh> state);

    QString ip_;
    qint64 intCode_;
    int notRespondingCount_ = 0;
    std::shared_ptr<PollRefresh> pollRefresh_; // while one runs
    std::optional<QString> busy_;
};

using MinerPtr = std::shared_ptr<BaseMiner>;
// Known miners by address text.
using MinersMap = QMap<QString, MinerPtr>;
