#pragma once

// The error line of a pool row: absent while the row's texts are valid; publishes every change.

#include <QObject>
#include <QString>
#include <optional>

class PoolErrors : public QObject {
    Q_OBJECT
public:
    explicit PoolErrors(QObject* parent = nullptr);
    const std::optional<QString>& state() const { return state_; }
    void set(std::optional<QString> error);

Q_SIGNALS:
    void stateChanged(const std::optional<QString>& error);

private:
    std::optional<QString> state_;
};
