#include "core/net/http_fetch.h"

#include "core/net/exchange_deadline.h"
#include "core/net/exchange_socket.h"
#include "core/util/external_result.h"
#include "core/util/worker_stop.h"

QString httpSecondsText(qint64 ms) {
    return QString::number(static_cast<double>(ms) / 1000.0) + QStringLiteral(" s");
}

namespace {

using Failure = HttpFetchResult::Failure;

// Whether `line` (without its CR LF) names header `name`, ignoring case; `value` gets the trimmed
// rest.
bool headerIs(QByteArrayView line, QByteArrayView name, QByteArrayView& value) {
    if (line.size() <= name.size() || line.at(name.size()) != ':')
        return false;
    if (line.first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return false;
    value = line.sliced(name.size() + 1).trimmed();
    return true;
}

// One exchange: owns its socket, lives on the calling thread, deletes itself once it has handed
// its result over.
class FetchExchange : public QObject, ConnectionListener {
public:
    FetchExchange(HttpFetchRequest request, ExternalResult<HttpFetchResult> result)
        : request_(std::move(request)), result_(std::move(result)) {}

    void start() {
        if (WorkerStop* notice = WorkerStop::current())
            stopSubscription_ = QObject::connect(
                notice, &WorkerStop::stopping, this, [this, job = WorkerStop::currentJob()](quint64 stopped) {
                    if (WorkerStop::concerns(stopped, job))
                        fail(Failure::cancelled, QStringLiteral("Operation canceled"));
                });

        deadline_.start(request_.connectMs, this);
        socket_.connectToHost(request_.host, request_.port);
    }

protected:
    void timerEvent(QTimerEvent* event) override {
        if (!deadline_.owns(event))
            return QObject::timerEvent(event);
        if (!deadline_.reached(this))
            return;
        const bool partly = stage_ != Stage::statusLine || !buffer_.isEmpty();
        if (receiving_ && !partly)
            fail(Failure::receiveTimeout, QStringLiteral("Receiving the answer timed out after %1")
                                              .arg(httpSecondsText(request_.receiveMs)));
        else if (receiving_)
            fail(Failure::receiveTimeout, QStringLiteral("The answer did not arrive in full within %1")
                                              .arg(httpSecondsText(request_.receiveMs)));
        else
            fail(Failure::connectTimeout,
                 QStringLiteral("Connection timed out after %1").arg(httpSecondsText(request_.connectMs)));
    }

private:
    void connectionEstablished() override { sendRequest(); }
    void connectionWritten() override { written(); }
    // The peer's close too: the read tells it, and a failed read lands in socketFailed.
    void connectionReadable() override { receive(); }
    void connectionFailed(QAbstractSocket::SocketError error) override { socketFailed(error); }

    enum class Stage { statusLine, headers, sizedBody, chunkSize, chunkData, chunkEnd, trailers, untilClose };

    void sendRequest() {
        QByteArray out;
        out.reserve(128 + request_.path.size());
        out += "GET ";
        out += request_.path;
        out += " HTTP/1.1\r\nHost: ";
        const bool ipv6 = request_.host.contains(u':');
        if (ipv6)
            out += '[';
        out += request_.host.toLatin1();
        if (ipv6)
            out += ']';
        if (request_.port != 80) {
            out += ':';
            out += QByteArray::number(request_.port);
        }
        out += "\r\nConnection: close\r\n";
        for (const auto& [name, value] : request_.headers) {
            out += name;
            out += ": ";
            out += value;
            out += "\r\n";
        }
        out += "\r\n";
        // Unbuffered: what the kernel took is gone at once; only a rest is kept and told by
        // bytesWritten as it leaves.
        if (socket_.write(out) < 0)
            return socketFailed(socket_.error());
        written();
    }

    void written() {
        if (socket_.bytesToWrite() == 0)
            enterReceiving();
    }

    // Once per exchange: the answer has its time from the request on, and what arrives of it does
    // not extend that (a device dripping a byte at a time would otherwise hold the exchange, and the
    // worker's job with it, for as long as it likes).
    void enterReceiving() {
        if (receiving_)
            return;
        receiving_ = true;
        deadline_.start(request_.receiveMs, this);
    }

    void receive() {
        if (finished_)
            return;
        // An answer that comes before the request is all out starts the receive time then.
        enterReceiving();
        const ExchangeRead read = socket_.read(buffer_, readLimit());
        parse();
        if (read == ExchangeRead::closed && !finished_)
            socketFailed(socket_.error());
    }

    // Takes what the buffer holds as far as it goes; finishes the exchange once the answer is
    // complete or broken.
    void parse() {
        while (!finished_) {
            switch (stage_) {
            case Stage::statusLine:
            case Stage::headers:
            case Stage::chunkSize:
            case Stage::chunkEnd:
            case Stage::trailers: {
                const qsizetype end = buffer_.indexOf('\n', position_);
                if (end < 0) {
                    if (buffer_.size() - position_ > lineLimit())
                        lineTooLong();
                    else
                        compact();
                    return;
                }
                QByteArrayView line(buffer_.constData() + position_, end - position_);
                if (line.endsWith('\r'))
                    line.chop(1);
                headBytes_ += end + 1 - position_;
                position_ = end + 1;
                if (!takeLine(line))
                    return;
                break;
            }
            case Stage::sizedBody:
            case Stage::chunkData: {
                const qint64 take = std::min<qint64>(remaining_, buffer_.size() - position_);
                answer_.body.append(buffer_.constData() + position_, take);
                position_ += take;
                remaining_ -= take;
                if (remaining_ > 0) {
                    compact();
                    return;
                }
                if (stage_ == Stage::sizedBody)
                    return complete();
                stage_ = Stage::chunkEnd;
                break;
            }
            case Stage::untilClose: {
                const qint64 take = buffer_.size() - position_;
                if (answer_.body.size() + take > request_.maxBodyBytes)
                    return tooLarge();
                answer_.body.append(buffer_.constData() + position_, take);
                position_ = buffer_.size();
                compact();
                return;
            }
            }
        }
    }

    // A read beyond what an answer may hold is not needed: parse() refuses it.
    qint64 readLimit() const { return request_.maxBodyBytes + httpFetchMaxHeadBytes + 1; }

    qint64 lineLimit() const {
        return stage_ == Stage::chunkSize || stage_ == Stage::chunkEnd ? 1024 : httpFetchMaxHeadBytes;
    }

    void lineTooLong() {
        if (stage_ == Stage::statusLine || stage_ == Stage::headers || stage_ == Stage::trailers)
            fail(Failure::malformed, QStringLiteral("The head of the answer is too large"));
        else
            malformed();
    }

    void compact() {
        if (position_ == 0)
            return;
        if (position_ >= buffer_.size()) {
            buffer_.clear();
        } else {
            buffer_.remove(0, position_);
        }
        position_ = 0;
    }

    // Returns false once the exchange has finished.
    bool takeLine(QByteArrayView line) {
        if ((stage_ == Stage::statusLine || stage_ == Stage::headers || stage_ == Stage::trailers) &&
            headBytes_ > httpFetchMaxHeadBytes) {
            fail(Failure::malformed, QStringLiteral("The head of the answer is too large"));
            return false;
        }
        switch (stage_) {
        case Stage::statusLine:
            return takeStatusLine(line);
        case Stage::headers:
            return takeHeader(line);
        case Stage::chunkSize:
            return takeChunkSize(line);
        case Stage::chunkEnd:
            if (!line.isEmpty()) {
                malformed();
                return false;
            }
            stage_ = Stage::chunkSize;
            return true;
        case Stage::trailers:
            if (line.isEmpty()) {
                complete();
                return false;
            }
            return true;
        default:
            return true;
        }
    }

    bool takeStatusLine(QByteArrayView line) {
        // "HTTP/1.1 200 OK"
        if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ') {
            malformed();
            return false;
        }
        bool ok = false;
        const int status = line.sliced(9, 3).toInt(&ok);
        if (!ok || status < 100 || (line.size() > 12 && line.at(12) != ' ')) {
            malformed();
            return false;
        }
        answer_.status = status;
        answer_.reasonPhrase = QString::fromLatin1(line.size() > 13 ? line.sliced(13) : QByteArrayView());
        answer_.contentType.clear();
        contentLength_ = -1;
        chunked_ = false;
        stage_ = Stage::headers;
        return true;
    }

    bool takeHeader(QByteArrayView line) {
        if (line.isEmpty())
            return headDone();
        QByteArrayView value;
        if (headerIs(line, "content-length", value)) {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0 || (contentLength_ >= 0 && contentLength_ != length)) {
                malformed();
                return false;
            }
            contentLength_ = length;
        } else if (headerIs(line, "transfer-encoding", value)) {
            const QByteArrayView last = value.sliced(value.lastIndexOf(',') + 1).trimmed();
            chunked_ = last.compare("chunked", Qt::CaseInsensitive) == 0;
            if (!chunked_) {
                // Only chunked is understood; anything else cannot be read.
                malformed();
                return false;
            }
        } else if (headerIs(line, "content-type", value)) {
            answer_.contentType = value.toByteArray();
        }
        return true;
    }

    bool headDone() {
        const int status = answer_.status;
        if (status >= 100 && status < 200) {
            // An interim answer: the real one follows.
            if (status == 101) {
                malformed();
                return false;
            }
            stage_ = Stage::statusLine;
            return true;
        }
        headBytes_ = 0;
        if (status == 204 || status == 304) {
            complete();
            return false;
        }
        if (chunked_) {
            stage_ = Stage::chunkSize;
            return true;
        }
        if (contentLength_ >= 0) {
            if (contentLength_ > request_.maxBodyBytes) {
                tooLarge();
                return false;
            }
            if (contentLength_ == 0) {
                complete();
                return false;
            }
            answer_.body.reserve(contentLength_);
            remaining_ = contentLength_;
            stage_ = Stage::sizedBody;
            return true;
        }
        stage_ = Stage::untilClose;
        return true;
    }

    bool takeChunkSize(QByteArrayView line) {
        const qsizetype extension = line.indexOf(';');
        const QByteArrayView digits = (extension < 0 ? line : line.first(extension)).trimmed();
        bool ok = false;
        const qint64 size = digits.toLongLong(&ok, 16);
        if (!ok || size < 0 || digits.isEmpty()) {
            malformed();
            return false;
        }
        if (size == 0) {
            headBytes_ = 0;
            stage_ = Stage::trailers;
            return true;
        }
        if (answer_.body.size() + size > request_.maxBodyBytes) {
            tooLarge();
            return false;
        }
        remaining_ = size;
        stage_ = Stage::chunkData;
        return true;
    }

    void socketFailed(QAbstractSocket::SocketError error) {
        if (finished_)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError)
            return closedByPeer();
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return fail(Failure::refused, QStringLiteral("Connection refused"));
        case QAbstractSocket::HostNotFoundError:
            return fail(Failure::hostNotFound, QStringLiteral("Host %1 not found").arg(request_.host));
        default:
            return fail(Failure::network, socket_.errorString());
        }
    }

    void closedByPeer() {
        if (finished_)
            return;
        // What arrived with the close is part of the answer.
        socket_.read(buffer_, readLimit());
        parse();
        if (finished_)
            return;
        if (stage_ == Stage::untilClose)
            return complete();
        fail(Failure::closed, QStringLiteral("Connection closed"));
    }

    void malformed() { fail(Failure::malformed, QStringLiteral("The answer is not valid HTTP")); }

    void tooLarge() {
        fail(Failure::tooLarge,
             QStringLiteral("The answer is larger than %1 bytes").arg(request_.maxBodyBytes));
    }

    void complete() {
        answer_.failure = Failure::none;
        answer_.error.clear();
        finish(std::move(answer_));
    }

    void fail(Failure failure, QString text) {
        HttpFetchResult result;
        result.failure = failure;
        result.error = std::move(text);
        finish(std::move(result));
    }

    void finish(HttpFetchResult result) {
        if (finished_)
            return;
        finished_ = true;
        deadline_.stop();
        socket_.abort();
        // By its handle: a disconnect by sender and receiver walks every connection of the
        // worker's stop notice, one per exchange in flight (thousands at farm scale).
        QObject::disconnect(stopSubscription_);
        buffer_.clear();
        // The waiting coroutine resumes inside set(); this object is not touched after it.
        const ExternalResult<HttpFetchResult> out = result_;
        deleteLater();
        out.set(std::move(result));
    }

    HttpFetchRequest request_;
    ExternalResult<HttpFetchResult> result_;
    ExchangeSocket socket_{*this};
    ExchangeDeadline deadline_;
    QMetaObject::Connection stopSubscription_;
    bool receiving_ = false;
    bool finished_ = false;

    Stage stage_ = Stage::statusLine;
    QByteArray buffer_;
    qsizetype position_ = 0;
    qint64 headBytes_ = 0;
    qint64 contentLength_ = -1;
    bool chunked_ = false;
    qint64 remaining_ = 0;
    HttpFetchResult answer_;
};

} // namespace

QCoro::Task<HttpFetchResult> httpFetch(HttpFetchRequest request) {
    if (WorkerStop::requested()) {
        HttpFetchResult stopped;
        stopped.failure = Failure::cancelled;
        stopped.error = WorkerStop::stoppedMessage();
        co_return stopped;
    }
    ExternalResult<HttpFetchResult> result;
    auto* exchange = new FetchExchange(std::move(request), result);
    exchange->start();
    // This coroutine is the result's one reader.
    co_return co_await result.taken();
}
