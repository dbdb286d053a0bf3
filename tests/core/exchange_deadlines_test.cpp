// Deadlines that a device cannot stretch: each exchange (the lean HTTP read, the network access
// manager's commands, the cgminer socket) ends at its total limit however its device drips the
// answer, and a worker job past its own limit ends its exchange and closes the socket on the worker.
// The devices are small scripted servers on loopback that count the connections they hold open.

#include "core/net/http_fetch.h"
#include "core/net/worker_pool.h"
#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/firmware/antminer_repository.h"
#include "core/work/task_queue.h"
#include "support/real_clients.h"
#include "support/test_support.h"
#include "support/worker_loop.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Once a request arrives, answers `head` and then one byte every `everyMs` without end (or, with
// `everyMs` 0, nothing more); counts the connections still open from its side.
class DripDevice {
public:
    DripDevice(const QString& ip, quint16 port, QByteArray head, int everyMs)
        : head_(std::move(head)), everyMs_(everyMs) {
        listening_ = server_.listen(QHostAddress(ip), port);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }
    bool listening() const { return listening_; }
    quint16 port() const { return server_.serverPort(); }
    int accepted() const { return accepted_; }
    int open() const { return open_; }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++accepted_;
            ++open_;
            auto started = std::make_shared<bool>(false);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                --open_;
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, started] {
                socket->readAll();
                if (*started)
                    return;
                *started = true;
                socket->write(head_);
                if (everyMs_ <= 0)
                    return;
                auto* drip = new QTimer(socket);
                QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x", 1); });
                drip->start(everyMs_);
            });
        }
    }

    QTcpServer server_;
    QByteArray head_;
    int everyMs_;
    bool listening_ = false;
    int accepted_ = 0;
    int open_ = 0;
};

const QByteArray largeHttpHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
const QByteArray cgminerHead = R"({"STATUS":[{"STATUS":"S","Msg":"CGMiner stats"}],"STATS":[{"x":")";

// One "stats" exchange of its own, as a worker job makes it.
QCoro::Task<CgminerStatsDto> cgminerExchange(QString host, quint16 port, int limitMs) {
    CgminerRepository repository;
    co_return co_await repository.performRequest(std::move(host), limitMs, port);
}

QCoro::Task<QString> failureOf(QCoro::Task<void> work) {
    try {
        co_await std::move(work);
    } catch (...) {
        co_return errorText(std::current_exception());
    }
    co_return QString();
}

template <typename T> QCoro::Task<void> discarded(QCoro::Task<T> work) {
    co_await std::move(work);
}

// One kind of exchange against a device at `ip`: started on the calling thread, with `limitMs` as
// its receive (or reply) limit.
struct ExchangeKind {
    const char* name;
    int host;  // the last byte of its address; each test has a third byte of its own, as ctest runs them side
               // by side
    bool http; // an HTTP device on port 80, else a cgminer device on an ephemeral port
    std::function<QCoro::Task<void>(QString ip, quint16 port, qint64 limitMs)> run;
};

std::vector<ExchangeKind> exchangeKinds() {
    return {
        {"lean HTTP read", 1, true,
         [](QString ip, quint16, qint64 limitMs) {
             AntminerRepository::Options options;
             options.client.receiveMs = limitMs;
             return discarded(AntminerRepository(options).summary(std::move(ip), {}));
         }},
        {"network access manager command", 2, true,
         [](QString ip, quint16, qint64 limitMs) {
             AntminerRepository::Options options;
             options.longClient.receiveMs = limitMs;
             return AntminerRepository(options).reboot(std::move(ip), {});
         }},
        {"cgminer socket", 3, false,
         [](QString ip, quint16 port, qint64 limitMs) {
             return discarded(cgminerExchange(std::move(ip), port, static_cast<int>(limitMs)));
         }},
    };
}

} // namespace

// A device that answers at once and then drips a byte every 100 ms, well within any pause limit,
// is cut at the exchange's limit counted from the request: nothing it sends extends it.
TEST(ExchangeDeadlines, EachExchangeEndsAtItsLimitWhileItsDeviceDrips) {
    const QString texts[] = {QStringLiteral("The answer did not arrive in full within 0.8 s"),
                             QStringLiteral("The answer did not arrive in full within 0.8 s"),
                             QStringLiteral("Socket operation timeout")};
    int index = 0;
    for (const ExchangeKind& kind : exchangeKinds()) {
        SCOPED_TRACE(kind.name);
        const QString ip = QStringLiteral("127.36.1.%1").arg(kind.host);
        DripDevice device(ip, kind.http ? 80 : 0, kind.http ? largeHttpHead : cgminerHead, 100);
        ASSERT_TRUE(device.listening());
        const quint16 port = device.port();
        auto run = kind.run;
        const auto outcome = runOnRoad<QString>(
            Road::workerLoop, [run, ip, port] { return failureOf(run(ip, port, 800)); }, 15'000);
        ASSERT_TRUE(outcome.finished) << "the exchange ran on while the device dripped";
        EXPECT_EQ(outcome.value.value_or(QString()), texts[index++]);
        EXPECT_TRUE(spinUntil([&] { return device.accepted() == 1 && device.open() == 0; }))
            << "the connection is closed";
    }
}

// A job whose pool limit passes first (its exchange's own limits are a minute) fails its caller with
// the pool's text, and its exchange ends on the worker: the device sees the connection closed at
// once, not when the exchange would have given up, and no descriptor stays behind.
TEST(ExchangeDeadlines, AJobPastItsPoolLimitClosesItsSocketOnTheWorker) {
    WorkerPool::Options options;
    options.workers = 1;
    options.jobLimitMs = 300;
    WorkerPool pool(options);
    for (const ExchangeKind& kind : exchangeKinds()) {
        SCOPED_TRACE(kind.name);
        const QString ip = QStringLiteral("127.36.2.%1").arg(kind.host);
        // Reads the request and never says a word.
        DripDevice device(ip, kind.http ? 80 : 0, QByteArray(), 0);
        ASSERT_TRUE(device.listening());
        const quint16 port = device.port();
        auto run = kind.run;
        const QString failure = taskFailure(pool.run([run, ip, port] { return run(ip, port, 60'000); }));
        EXPECT_EQ(failure, QStringLiteral("Isolated task timeout reached"));
        EXPECT_TRUE(spinUntil([&] { return device.accepted() == 1 && device.open() == 0; }, 10'000))
            << "the device still holds " << device.open() << " connection(s)";
    }
}

// A scan is bounded by the same limits: an address whose device drips its firmware answer (and has
// no cgminer API) is done with once the info read's limit has passed, not after the pool's minute
// per job, and leaves no connection behind.
TEST(ExchangeDeadlines, AScanOfADrippingDeviceEndsAtTheExchangeLimits) {
    DripDevice device(QStringLiteral("127.36.0.4"), 80, largeHttpHead, 100);
    ASSERT_TRUE(device.listening());
    WorkerPool pool;
    AntminerRepository::Options firmware;
    firmware.client = {500, 800, 500};
    TaskQueue::Options options;
    options.probes = MinerProbes::over(realClients(&pool, firmware));
    TaskQueue queue(options);
    const quint32 code = MinerIp(QStringLiteral("127.36.0.4")).code();
    auto found = track(queue.discoverMiners(AddressSequence({IpSequence(code, code)}), MinersMap{}, 0));
    ASSERT_TRUE(waitFor(found, 15'000)) << "the scan waited on the dripping device";
    ASSERT_FALSE(found.hasError()) << errorText(found.error()).toStdString();
    EXPECT_TRUE(found.value().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return device.accepted() >= 1 && device.open() == 0; }));
}
