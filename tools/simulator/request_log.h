#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <optional>

namespace sim {

// What one miner received: an HTTP request or a cgminer command. Bodies are kept up to a limit;
// uploads keep their byte count and digest instead of their bytes.
struct LogEntry {
    qint64 seq = 0;
    qint64 connection = 0; // which TCP connection carried it (keep-alive reuse shows here)
    quint32 ip = 0;
    QString protocol; // "http" or "cgminer"
    QString method;   // HTTP method, or the cgminer command ("stats")
    QString path;     // HTTP path without query; empty for cgminer
    QJsonObject headers;
    QByteArray body;
    qint64 bodyBytes = 0;
    qint64 receivedAtMs = 0;
    qint64 respondedAtMs = 0;
    int status = 0;  // HTTP status sent; 0 while nothing was sent
    QString outcome; // "pending", "answered", "silent", "closed", "refused"...
    QJsonObject upload;

    QJsonObject toJson() const;
};

struct LogFilter {
    qint64 since = 0; // entries with seq greater than this
    std::optional<quint32> ip;
    QString protocol;
    QString method;
    QString path;
    qsizetype limit = -1;
};

class RequestLog {
public:
    explicit RequestLog(qsizetype capacity) : capacity_(capacity) {}

    // Returns the entry's sequence number (0 when the log is disabled).
    qint64 add(LogEntry entry);
    LogEntry* find(qint64 seq);
    QJsonObject query(const LogFilter& filter) const;
    qsizetype clear();

private:
    qsizetype capacity_;
    std::deque<LogEntry> entries_;
    qint64 nextSeq_ = 1;
    qint64 dropped_ = 0;
};

inline constexpr qsizetype kLoggedBodyLimit = 64 * 1024;

} // namespace sim
