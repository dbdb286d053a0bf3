#include "core/protocol/cgminer/cgminer_repository.h"

#include "core/net/exchange_deadline.h"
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
#include <algorithm>
#include <cstring>
#include <vector>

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
    struct Pair {
        QStringView key;
        QStringView value;
    };
    std::vector<Pair> pairs;
    for (const QStringView piece : QStringView(text).tokenize(u',')) {
        if (qsizetype(pairs.size()) == CgminerRepository::maxPlainTextPairs)
            throw cgminer_json::DecodeException(QStringLiteral("Reply has more than %1 key=value pairs")
                                                    .arg(CgminerRepository::maxPlainTextPairs));
        const qsizetype eq = piece.indexOf(u'=');
        pairs.push_back({eq < 0 ? piece : piece.left(eq), eq < 0 ? QStringView() : piece.mid(eq + 1)});
    }
    // The object finds each key's place by a search and moves every member after it: keys in
    // descending order would cost n² moves. In ascending order each lands at the end; the sort is
    // stable, so a repeated key still ends with its last value.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    QJsonObject object;
    for (const Pair& pair : pairs) {
        const QString key = pair.key.toString();
        if (auto number = readInteger(pair.value))
            object.insert(key, *number);
        else
            object.insert(key, pair.value.toString());
    }
    return {{QStringLiteral("STATUS"), QJsonArray{object}}};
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

// One exchange's connection. Whichever speaks first of the connection, its time-out and the
// worker's stop notice sets the exchange's reply; the waiting coroutine then ends it.
class CgminerRepository::Connection final : public QObject, ConnectionListener {
public:
    Connection(std::shared_ptr<Exchange> exchange, QString host, int timeoutMs)
        : exchange_(std::move(exchange)), host_(std::move(host)), timeoutMs_(timeoutMs) {}

    void start(const QHostAddress& address, quint16 port) {
        if (WorkerStop* notice = WorkerStop::current()) {
            // Left by its handle (see end()).
            stopSubscription_ = QObject::connect(
                notice, &WorkerStop::stopping, this, [this, job = WorkerStop::currentJob()](quint64 stopped) {
                    if (WorkerStop::concerns(stopped, job))
                        exchange_->reply.fail(AppException(WorkerStop::stoppedMessage()));
                });
        }
        deadline_.start(timeoutMs_, this);
        socket_.connectToHost(address, port);
    }

    // Closes the connection; the object goes once the event loop is back.
    void end() {
        deadline_.stop();
        socket_.abort();
        // By its handle: a disconnect by sender and receiver walks every connection of the
        // worker's stop notice, one per exchange in flight.
        QObject::disconnect(stopSubscription_);
        deleteLater();
    }

protected:
    void timerEvent(QTimerEvent* event) override {
        if (!deadline_.owns(event))
            return QObject::timerEvent(event);
        if (!deadline_.reached(this))
            return;
        if (exchange_->connected)
            exchange_->reply.fail(CgminerSocketTimeoutException());
        else
            exchange_->reply.fail(CgminerSocketException(QStringLiteral("Connection timed out"),
                                                         QAbstractSocket::SocketTimeoutError));
    }

private:
    void connectionEstablished() override {
        exchange_->connected = true;
        // The reply has its own time-out, from the connection on.
        deadline_.start(timeoutMs_, this);
        static const QByteArray request = encodeData(CgminerRequest{QStringLiteral("stats")}.toJson());
        if (socket_.write(request) < 0)
            connectionFailed(socket_.error());
    }

    void connectionWritten() override {}

    void connectionReadable() override {
        QByteArray& buffer = exchange_->buffer;
        const ExchangeRead read = socket_.read(buffer, maxReplyBytes);
        // cgminer ends a reply with a NUL byte; whatever follows it is not part of the reply.
        if (const qsizetype end = buffer.indexOf('\0'); end >= 0) {
            buffer.truncate(end);
            exchange_->finish(host_, buffer);
        } else if (buffer.size() > maxReplyBytes) {
            exchange_->reply.fail(
                AppException(QStringLiteral("Reply is larger than %1 bytes").arg(maxReplyBytes)));
        } else if (read == ExchangeRead::closed &&
                   socket_.error() != QAbstractSocket::RemoteHostClosedError) {
            connectionFailed(socket_.error());
        } else if (read == ExchangeRead::closed) {
            // The device closing the connection ends the reply.
            if (buffer.isEmpty())
                exchange_->reply.fail(AppException(QStringLiteral("No data")));
            else
                exchange_->finish(host_, buffer);
        }
    }

    void connectionFailed(QAbstractSocket::SocketError error) override {
        auto cause = std::make_exception_ptr(CgminerSocketException(socket_.errorString(), error));
        if (exchange_->connected)
            exchange_->reply.fail(AppException(QStringLiteral("Socket error"), cause));
        else
            exchange_->reply.fail(cause);
    }

    std::shared_ptr<Exchange> exchange_;
    QString host_;
    int timeoutMs_;
    ExchangeSocket socket_{*this};
    ExchangeDeadline deadline_;
    QMetaObject::Connection stopSubscription_;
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

    // Owned by the event loop, not the coroutine: the coroutine resumes from inside the
    // connection's own callbacks, where it must not be deleted at once.
    auto* connection = new Connection(exchange, host, timeoutMs);
    connection->start(address, port);

    std::exception_ptr error;
    std::optional<CgminerStatsDto> reply;
    try {
        // Taken: whoever else waits on this exchange (a later one with the same host) only waits
        // for its end.
        reply = co_await exchange->reply.taken();
    } catch (...) {
        error = std::current_exception();
    }

    connection->end();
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
