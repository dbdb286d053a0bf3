#include "core/protocol/cgminer/cgminer_repository.h"

#include "core/net/exchange_socket.h"
#include "core/protocol/cgminer/cgminer_request.h"
#include "core/protocol/cgminer/strict_json.h"
#include "core/util/external_result.h"
#include "core/util/per_thread.h"
#include "core/util/worker_stop.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>
#include <cstring>

namespace {
// Off unless asked for (QT_LOGGING_RULES="vantorq.cgminer.debug=true"): faulty devices would
// otherwise write a line at every refresh.
Q_LOGGING_CATEGORY(lcCgminer, "vantorq.cgminer", QtInfoMsg)

std::optional<qint64> readInteger(QStringView text) {
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool digit = c >= u'0' && c <= u'9';
        if (!digit && !(i == 0 && text.size() > 1 && (c == u'+' || c == u'-')))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QJsonObject decodePlainText(const QString& text) {
    QJsonObject pairs;
    for (const QStringView piece : QStringView(text).split(u',')) {
        const qsizetype eq = piece.indexOf(u'=');
        const QString key = (eq < 0 ? piece : piece.left(eq)).toString();
        const QStringView value = eq < 0 ? QStringView() : piece.mid(eq + 1);
        if (auto number = readInteger(value))
            pairs.insert(key, *number);
        else
            pairs.insert(key, value.toString());
    }
    return {{QStringLiteral("STATUS"), QJsonArray{pairs}}};
}

// Whether the text holds "}{" (objects a device joined without a comma). The closing braces are
// found by memchr: most replies have a few dozen and none followed by an opening one.
bool holdsJoinedObjects(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    while (p < end) {
        const auto* brace = static_cast<const char*>(std::memchr(p, '}', std::size_t(end - p)));
        if (!brace || brace + 1 >= end)
            return false;
        if (brace[1] == '{')
            return true;
        p = brace + 1;
    }
    return false;
}

template <typename T> QCoro::Task<void> settled(ExternalResult<T> pending) {
    try {
        co_await pending;
    } catch (...) {
    }
}
} // namespace

// One exchange's state, shared by the socket's handlers and the waiting coroutines. Whichever of the
// socket, the timer or the worker's stop notice speaks first sets the reply, and the coroutines
// waiting on it (this exchange's and later exchanges with the same host) go on at once.
struct CgminerRepository::Exchange {
    ExternalResult<CgminerStatsDto> reply;
    QByteArray buffer;
    bool connected = false;

    void finish(const QString& host, const QByteArray& bytes) {
        if (reply.isSet())
            return;
        try {
            reply.set(decodeStats(bytes));
        } catch (...) {
            qCDebug(lcCgminer).noquote()
                << "socket result handling error:" << host << errorText(std::current_exception());
            reply.fail(std::current_exception());
        }
    }
};

QCoro::Task<CgminerStatsDto> CgminerRepository::stats(QString host, quint16 port) {
    co_return co_await performRequest(host, defaultTimeoutMs, port);
}

QCoro::Task<CgminerStatsDto> CgminerRepository::performRequest(QString host, int timeoutMs, quint16 port) {
    // Let an exchange already running with this host end first (however it ends).
    for (auto it = pendingReplies_.constFind(host); it != pendingReplies_.cend() && !(*it)->reply.isSet();
         it = pendingReplies_.constFind(host)) {
        co_await settled((*it)->reply);
    }
    // A worker that is stopping starts nothing new.
    if (WorkerStop::requested())
        throw AppException(WorkerStop::stoppedMessage());
    auto exchange = std::make_shared<Exchange>();
    pendingReplies_.insert(host, exchange);

    const QHostAddress address(host);
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol) {
        pendingReplies_.remove(host);
        exchange->reply.fail(CgminerSocketException(QStringLiteral("Not an IPv4 address: %1").arg(host),
                                                    QAbstractSocket::HostNotFoundError));
        co_return co_await exchange->reply;
    }

    // Owned by the event loop, not the coroutine: the coroutine resumes from inside the socket's
    // own signals, where the socket must not be deleted at once.
    auto* socket = new QTcpSocket;
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);

    QObject::connect(timer, &QTimer::timeout, [exchange] {
        if (exchange->connected)
            exchange->reply.fail(CgminerSocketTimeoutException());
        else
            exchange->reply.fail(CgminerSocketException(QStringLiteral("Connection timed out"),
                                                        QAbstractSocket::SocketTimeoutError));
    });
    auto failed = [exchange, socket](QAbstractSocket::SocketError error) {
        auto cause = std::make_exception_ptr(CgminerSocketException(socket->errorString(), error));
        if (exchange->connected)
            exchange->reply.fail(AppException(QStringLiteral("Socket error"), cause));
        else
            exchange->reply.fail(cause);
    };
    // The device closing the connection ends the reply.
    auto closed = [exchange, host] {
        if (exchange->buffer.isEmpty())
            exchange->reply.fail(AppException(QStringLiteral("No data")));
        else
            exchange->finish(host, exchange->buffer);
    };
    QObject::connect(socket, &QAbstractSocket::connected, [exchange, socket, timer, timeoutMs, failed] {
        exchange->connected = true;
        timer->start(timeoutMs);
        if (socket->write(encodeData(CgminerRequest{QStringLiteral("stats")}.toJson())) < 0)
            failed(socket->error());
    });
    QObject::connect(socket, &QIODevice::readyRead, [exchange, socket, host, failed, closed] {
        const ExchangeRead read = readExchangeSocket(*socket, exchange->buffer, maxReplyBytes);
        // cgminer ends a reply with a NUL byte; whatever follows it is not part of the reply.
        if (const qsizetype end = exchange->buffer.indexOf('\0'); end >= 0)
            exchange->finish(host, exchange->buffer.left(end));
        else if (exchange->buffer.size() > maxReplyBytes)
            exchange->reply.fail(AppException(QStringLiteral("Reply too large")));
        else if (read == ExchangeRead::closed && socket->error() != QAbstractSocket::RemoteHostClosedError)
            failed(socket->error());
        else if (read == ExchangeRead::closed)
            closed();
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred,
                     [exchange, failed](QAbstractSocket::SocketError error) {
                         // The device closing the connection ends the reply; `disconnected` handles it.
                         if (error == QAbstractSocket::RemoteHostClosedError && exchange->connected)
                             return;
                         failed(error);
                     });
    QObject::connect(socket, &QAbstractSocket::disconnected, closed);

    if (WorkerStop* notice = WorkerStop::current()) {
        QObject::connect(notice, &WorkerStop::stopping, socket,
                         [exchange] { exchange->reply.fail(AppException(WorkerStop::stoppedMessage())); });
    }

    timer->start(timeoutMs);
    socket->connectToHost(address, port, exchangeSocketMode);

    std::exception_ptr error;
    std::optional<CgminerStatsDto> reply;
    try {
        reply = co_await exchange->reply;
    } catch (...) {
        error = std::current_exception();
    }

    timer->stop();
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
    if (auto it = pendingReplies_.find(host); it != pendingReplies_.end() && *it == exchange)
        pendingReplies_.erase(it);

    if (error)
        std::rethrow_exception(error);
    co_return std::move(*reply);
}

QByteArray CgminerRepository::encodeData(const QJsonObject& map) {
    return QJsonDocument(map).toJson(QJsonDocument::Compact);
}

CgminerStatsDto CgminerRepository::decodeStats(const QByteArray& bytes) {
    if (!QByteArrayView(bytes).isValidUtf8())
        throw cgminer_json::DecodeException(QStringLiteral("Reply is not valid UTF-8"));

    // A JSON reply is repaired and read as bytes: "{", "}" and NUL never occur inside a
    // multi-byte UTF-8 sequence, so this is the same as working on the decoded text.
    if (bytes.startsWith('{')) {
        QByteArray json = bytes;
        // Devices join adjacent objects of "STATS" without a comma.
        if (holdsJoinedObjects(json))
            json.replace("}{", "},{");
        qsizetype end = json.size();
        while (end > 0 && json.at(end - 1) == '\0')
            --end;
        const QByteArrayView text(json.constData(), end);
        // One view per thread: its token list keeps its capacity from one reply to the next.
        static PerThread<json::JsonView> views;
        json::JsonView& view = views.local();
        if (view.read(text))
            return CgminerStatsDto::fromJson(view.root());
        // Refused: QJsonDocument says why, in the words the operators' logs have always shown.
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw cgminer_json::DecodeException(QStringLiteral("Reply is not valid JSON: %1 at %2")
                                                    .arg(parseError.errorString())
                                                    .arg(parseError.offset));
        // The view refuses only what QJsonDocument refuses; should they ever differ, Qt's reading
        // counts.
        return CgminerStatsDto::fromJson(json::JsonCopy(document.object()).value());
    }

    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("}{"), QStringLiteral("},{"));
    const QJsonObject map = text.startsWith(QStringLiteral("STATUS"))
                                ? decodePlainText(text)
                                : QJsonObject{{QStringLiteral("raw_response"), text}};
    return CgminerStatsDto::fromJson(json::JsonCopy(map).value());
}
