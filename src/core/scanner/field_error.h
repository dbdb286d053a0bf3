#pragma once

// The error line of one input field: an optional text, absent while the field is fine. The view
// under the field rebuilds from every state it publishes.

#include <QObject>
#include <QString>
#include <optional>

class FieldError : public QObject {
    Q_OBJECT
public:
    static inline const QString emptyError = QStringLiteral("Can not be empty");

    explicit FieldError(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<QString>& state() const { return error_; }

    // Publishes `error`; the same state again is not published twice.
    void setError(std::optional<QString> error);
    void cleanErr() { setError(std::nullopt); }
    void setEmptyError() { setError(emptyError); }

    // No state is published after this.
    void close() { closed_ = true; }
    bool isClosed() const { return closed_; }

Q_SIGNALS:
    void stateChanged(const std::optional<QString>& error);

private:
    std::optional<QString> error_;
    bool closed_ = false;
};
