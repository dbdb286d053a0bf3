/*
 * Stores the marker before emitting, and emits even when it is unchanged.
 */
#include "core/configure/pool_markers.h"

PoolMarkers::PoolMarkers(QObject* parent) : QObject(parent) {}

void PoolMarkers::set(PoolMarker marker) {
    state_ = marker;
    Q_EMIT stateChanged(marker);
}
