/*
 * Keeps the checked tree built from the settings; each flip changes it, replaces it with its clone
 * and then emits it.
 */
#include "core/configure/clone_selection.h"

CloneSelection::CloneSelection(const QJsonObject& json, QObject* parent)
    : QObject(parent), state_(CheckedMapRoot::buildCheckedMap(json)) {}

void CloneSelection::switchField(const QStringList& path, const QString& key) {
    state_.switchField(path, key);
    state_ = state_.clone();
    Q_EMIT stateChanged(state_);
}
