#pragma once

// The ticks of the clone page's settings tree; publishes a new tree after every flip.

#include "core/configure/settings_cloning.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class CloneSelection : public QObject {
    Q_OBJECT
public:
    // Every setting of `json` ticked.
    explicit CloneSelection(const QJsonObject& json, QObject* parent = nullptr);
    const CheckedMapRoot& state() const { return state_; }
    // Flips the tick of `key` in the map reached by `path`.
    void switchField(const QStringList& path, const QString& key);

Q_SIGNALS:
    void stateChanged(const CheckedMapRoot& root);

private:
    CheckedMapRoot state_;
};
