#include "core/net/http_fetch.h"

#include "core/net/exchange_deadline.h"
#include "core/net/exchange_socket.h"
#include "core/net/http_answer_parser.h"
#include "core/util/external_result.h"
#include "core/util/worker_stop.h"

QString httpSecondsText(qint64 ms) {
    // 1500 gives "1.5 s" and 3000 gives "3 s".
    return QString::number(static_cast<double>(ms) / 1000.0) + QStringLiteral(" s");
}

namespace {

using Failure = HttpFetchResult::Failure;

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
        const bool partly = parser_.started() || !buffer_.isEmpty();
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

    void sendRequest() {
        QByteArray out;
        out.reserve(128 + request_.path.size() + request_.body.size());
        out += request_.method;
        out += ' ';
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
        if (request_.method != "GET" || !request_.body.isEmpty()) {
            if (!request_.contentType.isEmpty()) {
                out += "Content-Type: ";
                out += request_.contentType;
                out += "\r\n";
            }
            out += "Content-Length: ";
            out += QByteArray::number(request_.body.size());
            out += "\r\n";
        }
        for (const auto& [name, value] : request_.headers) {
            out += name;
            out += ": ";
            out += value;
            out += "\r\n";
        }
        out += "\r\n";
        out += request_.body;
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
        if (parser_.take(buffer_) != HttpAnswerParser::State::reading)
            finish(std::move(parser_.result()));
    }

    qint64 readLimit() const { return parser_.readLimit(); }

    void socketFailed(QAbstractSocket::SocketError error) {
        if (finished_)
            return;
        // A close by the peer is no failure in itself, as it is the normal end of a body without a
        // length.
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
        parser_.close();
        finish(std::move(parser_.result()));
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

    QByteArray buffer_;
    HttpAnswerParser parser_{request_.maxBodyBytes};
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
