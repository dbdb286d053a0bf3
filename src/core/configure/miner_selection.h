#pragma once

// Holds the configure screen's MinerGroupState and publishes a new value after every change.

#include "core/configure/miner_group_state.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class MinerSelection : public QObject {
    Q_OBJECT
public:
    explicit MinerSelection(QList<MinerPtr> miners, QObject* parent = nullptr);

    const MinerGroupState& state() const { return state_; }

    // An absent value clears the filter.
    void setMinerTypeFilter(const std::optional<QString>& value);
    void setInstallTypeFilter(const std::optional<QString>& value);
    void setPlatformFilter(const std::optional<QString>& value);
    void setFirmwareFilter(const std::optional<QString>& value);

    void changeMinerSelection(const BaseMiner* miner, bool selected);
    // Sets the flag of every miner, also of those the filters hide.
    void changeMinerGroupSelection(bool selected);
    // Republishes the state so views show the current readings of the miners.
    void refresh();
    void refreshOverclock();

Q_SIGNALS:
    void stateChanged(const MinerGroupState& state);

private:
    void publish(MinerGroupState state);

    MinerGroupState state_;
};
