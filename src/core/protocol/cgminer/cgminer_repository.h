#pragma once

#include "core/protocol/cgminer/cgminer_stats_dto.h"
#include "core/util/app_exception.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <memory>

// The device accepted the connection but did not complete its reply in time.
class CgminerSocketTimeoutException : public AppException {
public:
    CgminerSocketTimeoutException() : AppException(QStringLiteral("Socket operation timeout")) {}
};

// The connection itself failed (refused, unreachable, connect time-out): the socket's own error.
class CgminerSocketException : public AppException {
public:
    CgminerSocketException(QString message, QAbstractSocket::SocketError error)
        : AppException(std::move(message)), error_(error) {}
    QAbstractSocket::SocketError socketError() const { return error_; }

private:
    QAbstractSocket::SocketError error_;
};

// Performs cgminer API exchanges over TCP in the calling thread and throws on every failure.
//
// A reply is read until its terminating NUL byte or until the device closes the connection,
// whichever comes first, so replies that cross several TCP segments are read whole. The reply
// time-out starts when the connection is made and bounds the whole reply; connecting has its own
// time-out of the same length.
class CgminerRepository {
public:
    static constexpr quint16 defaultPort = 4028;
    static constexpr int defaultTimeoutMs = 5000;
    // A stats reply is a few kilobytes; a device that sends more than this is not answering the API.
    static constexpr qsizetype maxReplyBytes = 4 * 1024 * 1024;
    // The plain-text form of a status holds a few dozen pairs, a whole stats list in that form about
    // a hundred; a reply with more fails rather than be taken apart at every refresh.
    static constexpr qsizetype maxPlainTextPairs = 4096;

    // The "stats" exchange with `host` (an IPv4 address text).
    QCoro::Task<CgminerStatsDto> stats(QString host, quint16 port = defaultPort);

    // One "stats" exchange; yields the decoded reply. A second exchange with the same host waits
    // until the first has ended, so one repository never holds two connections to one device.
    QCoro::Task<CgminerStatsDto> performRequest(QString host, int timeoutMs = defaultTimeoutMs,
                                                quint16 port = defaultPort);

    // Compact JSON in UTF-8.
    static QByteArray encodeData(const QJsonObject& map);
    // Decodes a whole reply into its record: strict UTF-8; "}{" repaired to "},{"; a text that
    // starts with "{" is JSON (trailing NULs removed), read straight from its bytes; a text that
    // starts with "STATUS" is the plain-text form ("key=value" pairs joined by ","; integers become
    // numbers; a repeated key keeps its last value; more than maxPlainTextPairs fail) and reads as
    // {"STATUS": [pairs]}; anything else as {"raw_response": text}, which has
    // no status. Throws cgminer_json::DecodeException on bad UTF-8 or JSON and on a reply that does
    // not fit the record.
    static CgminerStatsDto decodeStats(const QByteArray& bytes);

    // Exchanges in flight, by host (for diagnostics and tests).
    int pendingCount() const { return static_cast<int>(pendingReplies_.size()); }

private:
    struct Exchange;
    class Connection;
    QHash<QString, std::shared_ptr<Exchange>> pendingReplies_;
};
