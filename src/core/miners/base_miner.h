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

    const QString& ip() const { return readings_.ip; }
    qint64 intCode() const { return readings_.intCode; }
    int notRespondingCount() const { return readings_.notRespondingCount; }
    void setNotRespondingCount(int count) { readings_.notRespondingCount = count; }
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
    const std::optional<QString>& busy() const { return readings_.busy; }
    void setBusy(std::optional<QString> text) { readings_.busy = std::move(text); }

    // Every reading of the miner as it is now: the driver fills it as its answers arrive (absent
    // what was not read yet). Copy it to keep it past the next answer.
    const MinerReadings& readings() const { return readings_; }

    // Opens the miner's own web interface in the browser; absent when the kind has none.
    virtual std::optional<std::function<void()>> openDashboard() const { return std::nullopt; }
    // The kind's name, for diagnostics and filters.
    virtual QString kindName() const = 0;
    // Whether the miner's kind takes any command of the catalogue (and so an unlock); a kind that
    // only watches is refused every one before any network work.
    bool takesCommands() const;
    // The device's own word that it needs a reboot or a restart to apply its settings ("reboot
    // required", "restart required"); absent when it says neither or the kind does not tell.
    virtual std::optional<QString> restartNeeded() const { return std::nullopt; }

    // Device operations; each completes when the device has answered and throws on failure.
    virtual QCoro::Task<void> updateStatisticsInfo(bool updateStatus = false) = 0;
    virtual QCoro::Task<void> unlock(std::optional<QString> password, std::optional<QString> apiKey) = 0;
    // Whether the kind takes the command; the task refuses every other one with
    // notSupportedBy(kindName()) before anything is sent.
    virtual bool supports(CommandKind) const { return false; }
    // Carries out a command the kind supports; throws notSupportedBy(kindName()) for any other.
    virtual QCoro::Task<void> run(MinerCommand command);

protected:
    // For the driver: the readings it fills from its answers. The address, the silence count and
    // the busy text are the base's to keep.
    MinerReadings& ownReadings() { return readings_; }

private:
    struct PollRefresh {
        std::vector<std::function<void(std::exception_ptr)>> onEnd;
        bool missCounted = false; // by a pass it outlived, and no pass has joined it since
    };
    static QCoro::Task<void> runPollRefresh(std::shared_ptr<BaseMiner> miner,
                                            std::shared_ptr<PollRefresh> state);

    MinerReadings readings_;
    std::shared_ptr<PollRefresh> pollRefresh_; // while one runs
};

using MinerPtr = std::shared_ptr<BaseMiner>;
// Known miners by address text.
using MinersMap = QMap<QString, MinerPtr>;
