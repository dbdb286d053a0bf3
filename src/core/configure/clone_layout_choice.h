#pragma once

// Whether the clone page copies the dashboard layout too: ticked when the miner has a layout, and
// never when it has none.

#include "core/protocol/firmware/antminer_config_dto.h"

#include <QObject>
#include <optional>

class CloneLayoutChoice : public QObject {
    Q_OBJECT
public:
    explicit CloneLayoutChoice(std::optional<AntminerConfigLayoutDto> layout, QObject* parent = nullptr);
    bool state() const { return state_; }
    const std::optional<AntminerConfigLayoutDto>& layout() const { return layout_; }
    // Flips the choice; does nothing without a layout.
    void switchChecked();

Q_SIGNALS:
    void stateChanged(bool checked);

private:
    std::optional<AntminerConfigLayoutDto> layout_;
    bool state_;
};
