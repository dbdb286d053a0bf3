#pragma once

// The alerts kept across runs: every opening, closing and acknowledgement is written to a bounded
// journal in the program's SQLite file (its own table; 30 days, at most AlertEngine::maxAlerts
// rows). At start the stored alerts are handed to the engine, which lists them and takes over the
// open ones. A stored alert that does not decode is skipped; a history that cannot be read or
// written is told once and never touches the range list.

#include "core/alerts/alert_engine.h"
#include "core/storage/journal_table.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <optional>

namespace AlertRecords {
QByteArray toJson(const Alert& alert);
// Absent for a payload that is not an alert.
std::optional<Alert> fromJson(const QString& id, const QByteArray& json);
// The alerts as the table exports them: address, rule, value, opened, closed, acknowledged.
QByteArray csv(const QList<AlertPtr>& alerts);
} // namespace AlertRecords

class AlertHistory : public QObject {
    Q_OBJECT
public:
    static JournalSpec journalSpec();

    AlertHistory(AlertEngine* engine, JournalTablePtr journal, QObject* parent = nullptr);

    bool isLoaded() const { return loaded_; }

Q_SIGNALS:
    void loaded();
    void problemReported(const QString& text);

private:
    static QCoro::Task<void> load(QPointer<AlertHistory> self, QCoro::Task<QList<JournalRow>> reading);
    void write(const QList<AlertPtr>& changed);

    QPointer<AlertEngine> engine_;
    JournalTablePtr journal_;
    bool loaded_ = false;
};
