#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace sim {

class ByteSource;

qint64 monotonicMs();
// Numbers every accepted connection, so the log can tell reused connections apart.
qint64 nextConnectionId();

// Closes connections that stayed idle past their deadline. One sweep a second over every open
// connection is far cheaper than one timer per connection when thousands are open.
class IdleReaper : public QObject {
public:
    class Reapable {
    public:
        virtual ~Reapable() = default;
        virtual qint64 idleDeadlineMs() const = 0;
        virtual void reap() = 0;
    };
    explicit IdleReaper(QObject* parent = nullptr);
    void add(Reapable* r) { tracked_.insert(r); }
    void remove(Reapable* r) { tracked_.remove(r); }
    qsizetype count() const { return tracked_.size(); }

private:
    void sweep();
    QSet<Reapable*> tracked_;
    QTimer timer_;
};

struct HttpRequest {
    QByteArray method;
    QByteArray target;
    QByteArray path;
    QByteArray query;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in arrival order
    QByteArray body;                              // empty when a body sink took the bytes
    qint64 bodyBytes = 0;
    qint64 receivedAtMs = 0; // wall clock, when the request line arrived

    QByteArray header(const QByteArray& lowerName) const;
    QJsonObject headersJson() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    bool close = false;
    QList<QPair<QByteArray, QByteArray>> headers; // further header lines, as given

    static HttpResponse json(int status, const QJsonObject& body, bool charset = false);
    static HttpResponse text(int status, const QByteArray& body);
};

class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void write(const char* data, qsizetype size) = 0;
    virtual void finish() = 0;
};

// One HTTP/1.1 server connection: keep-alive, pipelining, Content-Length and chunked bodies, optional
// streaming of a body into a sink, and answers that may come later than the request.
class HttpConnection : public QObject, public IdleReaper::Reapable {
    Q_OBJECT
public:
    struct Settings {
        int keepAliveMs = 5000;
        int idleTimeoutMs = 120000;
        qsizetype bufferedBodyLimit = 8 * 1024 * 1024;
    };
    // Called once the head is read; may return a sink that receives the body instead of a buffer.
    using SinkFactory = std::function<std::unique_ptr<BodySink>(const HttpRequest&)>;
    // Called with the whole request. The handler answers with respond(), now or later.
    using Handler = std::function<void(HttpConnection*, HttpRequest&, BodySink*)>;

    HttpConnection(QTcpSocket* socket, Handler handler, SinkFactory sinkFactory, Settings settings,
                   IdleReaper* reaper);
    ~HttpConnection() override;

    void respond(const HttpResponse& response);
    // A hostile answer: the source's bytes exactly (status line and head included), streamed as the
    // client reads them; then the connection closes or is held open. Nothing more of it is read.
    void respondStream(std::unique_ptr<ByteSource> source, bool holdAtEnd);
    qint64 id() const { return id_; }
    qint64 idleDeadlineMs() const override;
    void reap() override;

private:
    enum class State { Head, Body, Awaiting, Closing };
    enum class ChunkState { Size, Data, DataEnd, Trailer };

    void onReadyRead();
    void process();
    bool parseHead(const QByteArray& head);
    bool consumeBody();
    void deliverBody(const char* data, qsizetype size);
    void dispatch();
    void fail(int status, const QByteArray& message);

    QTcpSocket* socket_;
    Handler handler_;
    SinkFactory sinkFactory_;
    Settings settings_;
    IdleReaper* reaper_;

    State state_ = State::Head;
    QByteArray in_;
    HttpRequest request_;
    std::unique_ptr<BodySink> sink_;
    bool chunked_ = false;
    ChunkState chunkState_ = ChunkState::Size;
    qint64 remaining_ = 0;
    bool closeAfter_ = false;
    bool processing_ = false;
    qint64 lastActivityMs_ = 0;
    qint64 id_ = nextConnectionId();
};

} // namespace sim
