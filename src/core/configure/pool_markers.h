#pragma once

// What a pool row does with its position (set, leave, clear); publishes every change.

#include "core/values/miner_values.h"

#include <QObject>

class PoolMarkers : public QObject {
    Q_OBJECT
public:
    explicit PoolMarkers(QObject* parent = nullptr);
    PoolMarker state() const { return state_; }
    void set(PoolMarker marker);

Q_SIGNALS:
    void stateChanged(PoolMarker marker);

private:
    PoolMarker state_ = PoolMarker::skip;
};
