// The connection of one exchange, on both roads (QTcpSocket on the test's thread; the system's
// socket on a worker's loop): the same events, error codes and texts either way.

#include "core/net/exchange_socket.h"
#include "support/test_support.h"
#include "support/worker_loop.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// What a connection told its owner, in order, and what the owner read.
struct Story {
    QStringList events;
    QByteArray received;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorString;
    qint64 writtenAtOnce = -1;
    qint64 leftToWrite = -1;
};

// Connects, writes `request` once connected, reads to the end; ends at the first failure or close.
// Lives on the thread that starts it; deletes itself once it has ended.
class Client : public QObject, ConnectionListener {
public:
    Client(QByteArray request, std::shared_ptr<Story> story, std::shared_ptr<std::atomic<bool>> done)
        : request_(std::move(request)), story_(std::move(story)), done_(std::move(done)) {}

    void start(quint16 port) { socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port); }

private:
    void connectionEstablished() override {
        story_->events << QStringLiteral("established");
        story_->writtenAtOnce = socket_.write(request_);
        story_->leftToWrite = socket_.bytesToWrite();
    }
    void connectionWritten() override { story_->events << QStringLiteral("written"); }
    void connectionReadable() override {
        if (socket_.read(story_->received, 64 * 1024 * 1024) == ExchangeRead::closed)
            end(QStringLiteral("closed"));
    }
    void connectionFailed(QAbstractSocket::SocketError) override { end(QStringLiteral("failed")); }

    void end(const QString& how) {
        story_->events << how;
        story_->error = socket_.error();
        story_->errorString = socket_.errorString();
        // Closing from inside a callback: nothing may be told after it.
        socket_.abort();
        deleteLater();
        done_->store(true, std::memory_order_release);
    }

    QByteArray request_;
    std::shared_ptr<Story> story_;
    std::shared_ptr<std::atomic<bool>> done_;
    ExchangeSocket socket_{*this};
};

// Runs one client on `road` against `port` until it has ended.
Story exchangeOn(Road road, quint16 port, QByteArray request) {
    auto story = std::make_shared<Story>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto start = [=] { (new Client(request, story, done))->start(port); };
    if (road == Road::testThread)
        start();
    else
        QMetaObject::invokeMethod(&WorkerLoopThread::context(), start, Qt::QueuedConnection);
    EXPECT_TRUE(spinUntil([&] { return done->load(std::memory_order_acquire); }, 20'000)) << "never ended";
    // What the client thread wrote is read only after its release above.
    return *story;
}

class ExchangeSocketRoads : public ::testing::TestWithParam<Road> {};

} // namespace

TEST_P(ExchangeSocketRoads, AnswerCloseResetAndRefusalReadAsQtWordsThem) {
    enum class Peer { answerThenClose, resetAfterRequest };
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Peer peer = Peer::answerThenClose;
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        if (peer == Peer::resetAfterRequest) {
            // Closed with the request still unread: the kernel answers with a reset.
            socket->write("partial");
            socket->flush();
            QTimer::singleShot(300, socket, [socket] { socket->abort(); });
            return;
        }
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            request += socket->readAll();
            socket->write("the answer");
            socket->disconnectFromHost();
        });
    });

    const Story answered = exchangeOn(GetParam(), server.serverPort(), "ask");
    EXPECT_EQ(answered.events, QStringList({"established", "closed"}));
    EXPECT_EQ(answered.writtenAtOnce, 3);
    EXPECT_EQ(answered.leftToWrite, 0);
    EXPECT_EQ(request, "ask");
    EXPECT_EQ(answered.received, "the answer");
    EXPECT_EQ(answered.error, QAbstractSocket::RemoteHostClosedError);
    EXPECT_EQ(answered.errorString, QStringLiteral("The remote host closed the connection"));

    peer = Peer::resetAfterRequest;
    const Story reset = exchangeOn(GetParam(), server.serverPort(), "ask");
    EXPECT_EQ(reset.events.value(0), QStringLiteral("established"));
    EXPECT_EQ(reset.received, "partial");
    // Both roads read a reset as the peer's close, as QTcpSocket does.
    EXPECT_EQ(reset.error, QAbstractSocket::RemoteHostClosedError) << reset.errorString.toStdString();

    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const Story refused = exchangeOn(GetParam(), closedPort, "ask");
    EXPECT_EQ(refused.events, QStringList({"failed"}));
    EXPECT_EQ(refused.error, QAbstractSocket::ConnectionRefusedError);
    EXPECT_EQ(refused.errorString, QStringLiteral("Connection refused"));
}

TEST_P(ExchangeSocketRoads, ARequestTheKernelCannotTakeAtOnceIsSentWholeAsThePeerReads) {
    // 16 MiB: more than a loopback socket's buffers hold while the peer reads nothing.
    const QByteArray request(16 * 1024 * 1024, 'r');
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    qsizetype got = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QPointer<QTcpSocket> socket = server.nextPendingConnection();
        // Reads only after a pause, then answers once everything is in.
        QTimer::singleShot(300, socket, [&, socket] {
            auto drain = [&, socket] {
                got += socket->readAll().size();
                if (got == request.size()) {
                    socket->write("done");
                    socket->disconnectFromHost();
                }
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, drain);
            drain();
        });
    });
    const Story story = exchangeOn(GetParam(), server.serverPort(), request);
    if (GetParam() == Road::workerLoop && story.leftToWrite == 0)
        GTEST_SKIP() << "this system's socket buffers took the whole request at once";
    EXPECT_EQ(story.writtenAtOnce, request.size()) << "a write hands everything over";
    EXPECT_GT(story.leftToWrite, 0);
    EXPECT_EQ(story.events, QStringList({"established", "written", "closed"}));
    EXPECT_EQ(got, request.size());
    EXPECT_EQ(story.received, "done");
}

INSTANTIATE_TEST_SUITE_P(Roads, ExchangeSocketRoads, ::testing::Values(Road::testThread, Road::workerLoop),
                         roadName);
