/*
 * Stores alerts in a journal table, brings them back at the next start and writes them out as CSV.
 * AlertRecords converts between an alert and its JSON row, while AlertHistory ties the journal to
 * the engine: what alertsChanged reports is written, and the rows read at construction are handed
 * to the engine's adopt(). Reading is asynchronous, so alerts of this run may open and be written
 * before the earlier ones arrive.
 */
#include "core/alerts/alert_history.h"

#include "core/util/csv_writer.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {
QString timeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
} // namespace

// The id is not in the JSON, as it is the key of the row. Times are milliseconds since the epoch,
// so a change of time zone does not shift them.
QByteArray AlertRecords::toJson(const Alert& a) {
    QJsonObject o{{QStringLiteral("kind"), AlertKinds::key(a.kind)},
                  {QStringLiteral("ip"), a.ip},
                  {QStringLiteral("value"), a.value},
                  {QStringLiteral("valueText"), a.valueText},
                  {QStringLiteral("opened"), a.openedAt.toMSecsSinceEpoch()},
                  {QStringLiteral("acknowledged"), a.acknowledged},
                  {QStringLiteral("muted"), a.muted}};
    // A missing "closed" is how fromJson() knows an alert is still open.
    if (a.closedAt)
        o.insert(QStringLiteral("closed"), a.closedAt->toMSecsSinceEpoch());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Alert> AlertRecords::fromJson(const QString& id, const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    const auto kind = AlertKinds::fromKey(o.value(QStringLiteral("kind")).toString());
    const QJsonValue ip = o.value(QStringLiteral("ip"));
    const QJsonValue opened = o.value(QStringLiteral("opened"));
    // Kind, address and opening time are required, for an alert cannot be placed without them. The
    // other fields fall back to 0, an empty text or false when missing.
    if (!kind || !ip.isString() || ip.toString().isEmpty() || !opened.isDouble())
        return std::nullopt;
    Alert a;
    a.id = id;
    a.kind = *kind;
    a.ip = ip.toString();
    a.value = o.value(QStringLiteral("value")).toDouble();
    a.valueText = o.value(QStringLiteral("valueText")).toString();
    a.openedAt = QDateTime::fromMSecsSinceEpoch(opened.toInteger());
    if (const QJsonValue closed = o.value(QStringLiteral("closed")); closed.isDouble())
        a.closedAt = QDateTime::fromMSecsSinceEpoch(closed.toInteger());
    a.acknowledged = o.value(QStringLiteral("acknowledged")).toBool();
    a.muted = o.value(QStringLiteral("muted")).toBool();
    return a;
}

QByteArray AlertRecords::csv(const QList<AlertPtr>& alerts) {
    QList<QList<CsvCell>> rows;
    rows.reserve(alerts.size());
    // Dates are written in local time, and an alert still open leaves its closing cell empty.
    for (const auto& a : alerts) {
        rows.append({CsvCell::textCell(a->ip), CsvCell::textCell(AlertKinds::title(a->kind)),
                     CsvCell::textCell(a->valueText), CsvCell::textCell(timeText(a->openedAt)),
                     a->closedAt ? CsvCell::textCell(timeText(*a->closedAt)) : CsvCell::empty(),
                     CsvCell::textCell(a->acknowledged ? QStringLiteral("yes") : QStringLiteral("no"))});
    }
    return Csv::document({QStringLiteral("IP"), QStringLiteral("Rule"), QStringLiteral("Value"),
                          QStringLiteral("Opened"), QStringLiteral("Closed"), QStringLiteral("Acknowledged")},
                         rows);
}

JournalSpec AlertHistory::journalSpec() {
    JournalSpec spec;
    spec.table = QStringLiteral("alert_history");
    spec.version = 1;
    // The same limits as the engine's own list, so the table is not asked to keep more than the
    // engine would.
    spec.maxRows = AlertEngine::maxAlerts;
    spec.maxAgeMs = AlertEngine::keepClosedMs;
    spec.title = QStringLiteral("alert history");
    return spec;
}

AlertHistory::AlertHistory(AlertEngine* engine, JournalTablePtr journal, QObject* parent)
    : QObject(parent), engine_(engine), journal_(std::move(journal)) {
    // The handler is held by the journal, which can outlive this object; the guarded pointer turns
    // a late report into nothing.
    QPointer<AlertHistory> self(this);
    journal_->setProblemHandler([self](const QString& text) {
        if (self)
            Q_EMIT self->problemReported(text);
    });
    // Connected before the reading starts, so changes made meanwhile are written, as are the
    // alerts adopt() closes on taking them over.
    connect(engine, &AlertEngine::alertsChanged, this, &AlertHistory::write);
    load(self, journal_->readAll());
}

// Works through a guarded pointer instead of this, because the object can be destroyed while the
// read is awaited. Both parameters are taken by value so that they live in the coroutine across
// the wait.
QCoro::Task<void> AlertHistory::load(QPointer<AlertHistory> self, QCoro::Task<QList<JournalRow>> reading) {
    const QList<JournalRow> rows = co_await std::move(reading);
    if (!self || !self->engine_)
        co_return;
    // Alerts of this run written before the read reached the file are the engine's already.
    QSet<QString> current;
    for (const auto& alert : self->engine_->alerts())
        current.insert(alert->id);
    QList<Alert> earlier;
    int skipped = 0;
    for (const auto& row : rows) {
        // Adopting such a row would list the same alert twice under one id.
        if (current.contains(row.key))
            continue;
        if (auto alert = AlertRecords::fromJson(row.key, row.payload))
            earlier.append(std::move(*alert));
        else
            ++skipped;
    }
    if (skipped > 0)
        qWarning("Alert history: %d stored alert(s) could not be read and were skipped", skipped);
    // Adopted first and signalled last, so a listener of loaded() finds the earlier alerts in the
    // engine's list.
    self->engine_->adopt(std::move(earlier));
    self->loaded_ = true;
    Q_EMIT self->loaded();
}

// Writes the full state of each changed alert. A value that moves while its alert stays open is
// not written by itself, since the engine reports no change for it.
void AlertHistory::write(const QList<AlertPtr>& changed) {
    // The write time, not the opening, ages a row: an alert open for weeks stays.
    if (!engine_)
        return;
    const qint64 now = engine_->clock().now().toMSecsSinceEpoch();
    QList<JournalRow> rows;
    rows.reserve(changed.size());
    // Taking the later of the two times keeps a row from being dated before its alert opened if
    // the clock was set back in between.
    for (const auto& alert : changed)
        rows.append(JournalRow{alert->id, std::max(now, alert->openedAt.toMSecsSinceEpoch()),
                               AlertRecords::toJson(*alert)});
    journal_->write(std::move(rows));
}
