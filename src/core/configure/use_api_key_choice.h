#pragma once

// Whether the unlock dialog is in API-key mode (otherwise it asks for the password). Announces
// only real changes.

#include <QObject>

class UseApiKeyChoice : public QObject {
    Q_OBJECT
public:
    explicit UseApiKeyChoice(QObject* parent = nullptr);
    bool state() const { return state_; }
    void set(bool value);

Q_SIGNALS:
    void stateChanged(bool useApiKey);

private:
    bool state_ = false;
};
