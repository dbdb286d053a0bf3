#include "http_connection.h"

#include "hostile.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>

namespace sim {

namespace {

// Limits in bytes: 65536 for a head still without its blank line, 1048576 for input that piles up
// behind an unanswered request.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxPipelined = 1024 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// The clock starts on the first call and is not moved by wall-clock changes, so deadlines built on
// it hold when the system time is set.
qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

qint64 nextConnectionId() {
    static qint64 next = 0;
    return ++next;
}

IdleReaper::IdleReaper(QObject* parent) : QObject(parent) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &IdleReaper::sweep);
    timer_.start();
}

// Expired entries are gathered first because reap() removes them from tracked_, which must not
// change while it is being iterated.
void IdleReaper::sweep() {
    const qint64 now = monotonicMs();
    QList<Reapable*> expired;
    for (Reapable* r : std::as_const(tracked_))
        if (r->idleDeadlineMs() <= now)
            expired.append(r);
    for (Reapable* r : expired)
        if (tracked_.contains(r)) // reaping one connection never deletes another, but stay safe
            r->reap();
}

// Returns the first match, and an empty array both for a missing header and for one with an empty
// value. The name must be passed in lower case, as parseHead() stores names that way.
QByteArray HttpRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QJsonObject HttpRequest::headersJson() const {
    QJsonObject o;
    for (const auto& [name, value] : headers) {
        const QString key = QString::fromLatin1(name);
        const QString v = QString::fromUtf8(value);
        o.insert(key, o.contains(key) ? o.value(key).toString() + QStringLiteral(", ") + v : v);
    }
    return o;
}

HttpResponse HttpResponse::json(int status, const QJsonObject& body, bool charset) {
    return {status,
            charset ? QByteArray("application/json; charset=utf-8") : QByteArray("application/json"),
            QJsonDocument(body).toJson(QJsonDocument::Compact),
            false,
            {}};
}

HttpResponse HttpResponse::text(int status, const QByteArray& body) {
    return {status, "text/plain", body, false, {}};
}

// Takes ownership of the socket by becoming its parent, while the reaper is only borrowed and must
// outlive the connection, whose destructor calls it.
HttpConnection::HttpConnection(QTcpSocket* socket, Handler handler, SinkFactory sinkFactory,
                               Settings settings, IdleReaper* reaper)
    : socket_(socket), handler_(std::move(handler)), sinkFactory_(std::move(sinkFactory)),
      settings_(settings), reaper_(reaper), lastActivityMs_(monotonicMs()) {
    socket_->setParent(this);
    reaper_->add(this);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // A socket that dropped before the signal was connected will not emit disconnected again, so
    // deletion is scheduled here.
    if (socket_->state() != QAbstractSocket::ConnectedState)
        deleteLater();
}

HttpConnection::~HttpConnection() {
    reaper_->remove(this);
}

qint64 HttpConnection::idleDeadlineMs() const {
    // Between requests an idle connection is released soon, as embedded web servers do; a request in
    // progress (or a miner that never answers) is given the long limit.
    const bool betweenRequests = state_ == State::Head && in_.isEmpty();
    // With the default settings and last activity at 20000 the deadline is 25000 between requests,
    // but 140000 once even one byte of a head is waiting in in_.
    return lastActivityMs_ + (betweenRequests ? settings_.keepAliveMs : settings_.idleTimeoutMs);
}

void HttpConnection::reap() {
    reaper_->remove(this);
    // Closing is set before abort(), so that an answer arriving before the deferred deletion is
    // dropped by respond().
    state_ = State::Closing;
    socket_->abort();
    deleteLater();
}

void HttpConnection::onReadyRead() {
    lastActivityMs_ = monotonicMs();
    if (state_ == State::Closing) {
        socket_->readAll();
        return;
    }
    in_.append(socket_->readAll());
    if (state_ == State::Awaiting && in_.size() > kMaxPipelined) {
        fail(413, "too much pipelined data");
        return;
    }
    process();
}

void HttpConnection::process() {
    // respond() may be called from inside dispatch() and calls process() again; this guard makes
    // the inner call return, and the outer loop goes on with the next request instead of
    // recursing.
    if (processing_)
        return;
    processing_ = true;
    for (;;) {
        if (state_ == State::Head) {
            while (in_.startsWith("\r\n")) // stray line breaks between requests are allowed
                in_.remove(0, 2);
            const auto end = in_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (in_.size() > kMaxHead)
                    fail(431, "request head too large");
                break;
            }
            const QByteArray head = in_.left(end);
            in_.remove(0, end + 4);
            if (!parseHead(head))
                break;
            if (!chunked_ && remaining_ == 0) {
                // Awaiting must be set before dispatch(), as respond() ignores calls in other
                // states. If the handler answers at once the state is Head again and the loop goes
                // on; otherwise the next pass leaves it.
                state_ = State::Awaiting;
                dispatch();
                continue;
            }
            if (request_.header("expect").toLower() == "100-continue")
                socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
            state_ = State::Body;
        } else if (state_ == State::Body) {
            if (!consumeBody())
                break;
            state_ = State::Awaiting;
            dispatch();
        } else {
            break;
        }
    }
    processing_ = false;
}

// Clears what the previous request left behind, then fills request_ and decides how the body is
// framed. On false, fail() has already sent the answer and the connection is closing.
bool HttpConnection::parseHead(const QByteArray& head) {
    request_ = HttpRequest{};
    sink_.reset();
    chunked_ = false;
    chunkState_ = ChunkState::Size;
    remaining_ = 0;
    request_.receivedAtMs = QDateTime::currentMSecsSinceEpoch();

    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.") || first[0].isEmpty() ||
        !first[1].startsWith('/')) {
        fail(400, "malformed request line");
        return false;
    }
    request_.method = first[0];
    request_.target = first[1];
    request_.version = first[2];
    const auto q = request_.target.indexOf('?');
    request_.path = q < 0 ? request_.target : request_.target.left(q);
    request_.query = q < 0 ? QByteArray() : request_.target.mid(q + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        if (colon <= 0) {
            fail(400, "malformed header line");
            return false;
        }
        request_.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }

    const QByteArray connection = request_.header("connection").toLower();
    closeAfter_ = connection.contains("close") ||
                  (request_.version == "HTTP/1.0" && !connection.contains("keep-alive"));

    const QByteArray te = request_.header("transfer-encoding").toLower();
    if (!te.isEmpty()) {
        if (te != "chunked") {
            fail(501, "unsupported transfer encoding");
            return false;
        }
        chunked_ = true;
    } else if (const QByteArray cl = request_.header("content-length"); !cl.isEmpty()) {
        bool ok = false;
        remaining_ = cl.toLongLong(&ok);
        if (!ok || remaining_ < 0) {
            fail(400, "invalid Content-Length");
            return false;
        }
    }
    if ((chunked_ || remaining_ > 0) && sinkFactory_)
        sink_ = sinkFactory_(request_);
    return true;
}

void HttpConnection::deliverBody(const char* data, qsizetype size) {
    request_.bodyBytes += size;
    if (sink_)
        sink_->write(data, size);
    else
        request_.body.append(data, size);
}

// Returns true once the whole body is taken. False means either that more bytes are needed or that
// fail() has answered; progress stays in remaining_ and chunkState_, so the next read resumes
// where this one stopped.
bool HttpConnection::consumeBody() {
    if (!chunked_) {
        // Takes no more than belongs to this body: with 10 bytes due and 14 in in_, the last 4
        // stay for the next request.
        const qsizetype take = qsizetype(std::min<qint64>(remaining_, in_.size()));
        if (!sink_ && request_.body.size() + take > settings_.bufferedBodyLimit) {
            fail(413, "body too large");
            return false;
        }
        deliverBody(in_.constData(), take);
        in_.remove(0, take);
        remaining_ -= take;
        if (remaining_ > 0)
            return false;
    } else {
        for (bool done = false; !done;) {
            switch (chunkState_) {
            case ChunkState::Size: {
                const auto eol = in_.indexOf("\r\n");
                if (eol < 0) {
                    if (in_.size() > 1024)
                        fail(400, "malformed chunk size");
                    return false;
                }
                bool ok = false;
                // The size is hexadecimal and an extension after a semicolon is dropped, so
                // "1A;x=y" means 26 bytes.
                remaining_ = in_.left(eol).split(';').value(0).trimmed().toLongLong(&ok, 16);
                in_.remove(0, eol + 2);
                if (!ok || remaining_ < 0) {
                    fail(400, "malformed chunk size");
                    return false;
                }
                chunkState_ = remaining_ == 0 ? ChunkState::Trailer : ChunkState::Data;
                break;
            }
            case ChunkState::Data: {
                const qsizetype take = qsizetype(std::min<qint64>(remaining_, in_.size()));
                if (!sink_ && request_.body.size() + take > settings_.bufferedBodyLimit) {
                    fail(413, "body too large");
                    return false;
                }
                deliverBody(in_.constData(), take);
                in_.remove(0, take);
                remaining_ -= take;
                if (remaining_ > 0)
                    return false;
                chunkState_ = ChunkState::DataEnd;
                break;
            }
            case ChunkState::DataEnd:
                if (in_.size() < 2)
                    return false;
                if (!in_.startsWith("\r\n")) {
                    fail(400, "malformed chunk");
                    return false;
                }
                in_.remove(0, 2);
                chunkState_ = ChunkState::Size;
                break;
            case ChunkState::Trailer: {
                const auto eol = in_.indexOf("\r\n");
                if (eol < 0)
                    return false;
                in_.remove(0, eol + 2);
                if (eol == 0)
                    done = true; // an empty line ends the trailers
                break;
            }
            }
        }
    }
    // Runs before dispatch(), so the handler gets a sink that has seen the full body.
    if (sink_)
        sink_->finish();
    return true;
}

void HttpConnection::dispatch() {
    lastActivityMs_ = monotonicMs();
    // The request and the sink remain owned by the connection. respond() frees the sink and may
    // parse the next head over request_, so a handler must be done with both before it answers.
    handler_(this, request_, sink_.get());
}

void HttpConnection::respond(const HttpResponse& response) {
    if (state_ != State::Awaiting)
        return;
    lastActivityMs_ = monotonicMs();
    const bool close = closeAfter_ || response.close;
    QByteArray out;
    out.reserve(256 + response.body.size());
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Server: miner-simulator\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n"
                 : "Connection: keep-alive\r\nKeep-Alive: timeout=" +
                       QByteArray::number(std::max(1, settings_.keepAliveMs / 1000)) + "\r\n";
    out += "\r\n";
    out += response.body;
    socket_->write(out);
    sink_.reset();
    if (close) {
        state_ = State::Closing;
        socket_->disconnectFromHost();
        return;
    }
    state_ = State::Head;
    if (!in_.isEmpty())
        process();
}

void HttpConnection::respondStream(std::unique_ptr<ByteSource> source, bool holdAtEnd) {
    if (state_ != State::Awaiting)
        return;
    state_ = State::Closing;
    in_.clear();
    sink_.reset();
    lastActivityMs_ = monotonicMs();
    new StreamWriter(
        socket_, std::move(source), holdAtEnd ? StreamWriter::AtEnd::Hold : StreamWriter::AtEnd::Close,
        [this] { lastActivityMs_ = monotonicMs(); }, this);
}

// Forces Awaiting so that respond() accepts the answer in the middle of a head or body, and closes
// afterwards because the start of the next request can no longer be located.
void HttpConnection::fail(int status, const QByteArray& message) {
    state_ = State::Awaiting;
    closeAfter_ = true;
    respond(HttpResponse::json(status, QJsonObject{{"err", QString::fromUtf8(message)}}));
}

} // namespace sim
