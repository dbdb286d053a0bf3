// The firmware HTTP client against the fleet simulator (and, where the simulator cannot produce an
// answer, a small scripted server on loopback): requests, headers, bodies, error texts, time-outs
// and the streamed firmware upload.

#include "miners/antminer.h"
#include "protocol/firmware/antminer_api.h"
#include "support/simulator_process.h"
#include "support/test_support.h"
#include "work/isolate_service.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs a coroutine to its end on the test's event loop; its error is rethrown.
template <typename T>
T run(QCoro::Task<T> task, int timeoutMs = 20'000) {
    auto pending = toPending(std::move(task));
    if (!waitFor(pending, timeoutMs))
        throw std::runtime_error("the operation did not finish in time");
    if (pending.hasError())
        std::rethrow_exception(pending.error());
    if constexpr (!std::is_void_v<T>)
        return pending.value();
}

// The text of the error a command fails with ("" when it succeeds).
template <typename T>
QString failureOf(QCoro::Task<T> task, int timeoutMs = 20'000) {
    auto pending = toPending(std::move(task));
    if (!waitFor(pending, timeoutMs))
        return QStringLiteral("<did not finish>");
    return pending.hasError() ? errorText(pending.error()) : QString();
}

// A server on loopback port 80 that answers each path with a canned reply and records requests.
class ScriptedServer {
public:
    struct Reply {
        QByteArray statusLine; // e.g. "403 Forbidden"
        QByteArray contentType;
        QByteArray body;
        bool silent = false; // read the request, never answer
    };
    struct Seen {
        QByteArray method;
        QByteArray path;
        QByteArray head;
        QByteArray body;
    };

    explicit ScriptedServer(const QString& ip, int backlog = 50) : ip_(ip) {
        server_.setListenBacklogSize(backlog);
        listening_ = server_.listen(QHostAddress(ip), 80);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }
    bool listening() const { return listening_; }
    void answer(const QByteArray& path, Reply reply) { replies_[path] = std::move(reply); }
    void pauseAccepting() { server_.pauseAccepting(); }
    const QList<Seen>& seen() const { return seen_; }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const QByteArray head = buffer->left(headEnd);
                qsizetype length = 0;
                for (const QByteArray& line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (buffer->size() < headEnd + 4 + length)
                    return;
                const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
                seen_.append({requestLine.value(0), requestLine.value(1), head, buffer->mid(headEnd + 4, length)});
                buffer->clear();
                const Reply reply = replies_.value(requestLine.value(1), Reply{"404 Not Found", "text/plain", "nothing"});
                if (reply.silent)
                    return;
                QByteArray out = "HTTP/1.1 " + reply.statusLine + "\r\n";
                if (!reply.contentType.isEmpty())
                    out += "Content-Type: " + reply.contentType + "\r\n";
                out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
                out += reply.body;
                socket->write(out);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QString ip_;
    QTcpServer server_;
    bool listening_ = false;
    QMap<QByteArray, Reply> replies_;
    QList<Seen> seen_;
};

QJsonObject firmwareMiner(const QStringList& faults = {}, const QJsonObject& extra = {}) {
    QJsonObject o{{"kind", "firmware"}, {"model", "Antminer S19j Pro"}};
    if (!faults.isEmpty())
        o.insert("faults", QJsonArray::fromStringList(faults));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

enum MinerIndex { healthy, charset, failing, silent, badSummary, slow, apiKeyMiner, minerCount };

class FirmwareClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SimulatorProcess::Options options;
        options.fleet = {{"miners", QJsonArray{
                                        firmwareMiner(),
                                        firmwareMiner({"json_charset"}),
                                        firmwareMiner({"http_500=/api/v1/mining/start", "http_500=/api/v1/summary"}),
                                        firmwareMiner({"http_silent"}),
                                        firmwareMiner({"bad_summary"}),
                                        firmwareMiner({"http_delay=800"}),
                                        firmwareMiner({}, {{"api_keys", QJsonArray{"key-of-ops"}}}),
                                    }}};
        simulator = new SimulatorProcess(options);
        started = simulator->start();
        pool = new IsolateService(IsolateService::Options{2, 60'000});
    }
    static void TearDownTestSuite() {
        delete pool;
        delete simulator;
        pool = nullptr;
        simulator = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << simulator->errorString().toStdString();
        ASSERT_EQ(simulator->addresses().size(), minerCount);
        simulator->clearRequests();
    }

    static QString ip(MinerIndex index) { return simulator->addresses().at(index); }
    static AntminerApi api(AntminerRepository::Options options = {}) { return AntminerApi(AntminerRepository(options), pool); }

    static QString tokenFor(const QString& address) {
        Antminer miner(address);
        return run(api().getUnlockToken(miner, QStringLiteral("tulip")));
    }

    static SimulatedRequest onlyRequest(const QString& address, const QString& method, const QString& path) {
        const auto seen = simulator->requests(RequestQuery{address, QStringLiteral("http"), method, path});
        EXPECT_EQ(seen.size(), 1) << qPrintable(method + u' ' + path);
        return seen.value(0);
    }

    static inline SimulatorProcess* simulator = nullptr;
    static inline IsolateService* pool = nullptr;
    static inline bool started = false;
};

} // namespace

TEST_F(FirmwareClientTest, EachOperationSendsItsRequestWithTheMinersHeaderWhereDue) {
    Antminer miner(ip(healthy));
    const QString token = tokenFor(miner.ip());
    ASSERT_FALSE(token.isEmpty());
    miner.setAuthHeader(AuthHeader::fromTokenString(token));
    const AntminerApi client = api();
    simulator->clearRequests();

    EXPECT_TRUE(run(client.getInfo(miner.ip())));
    EXPECT_TRUE(run(client.getLayout(miner)));
    const auto status = run(client.updateStatus(miner));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->unlocked);
    EXPECT_TRUE(run(client.updateSummary(miner)));
    const auto settings = run(client.getSettings(miner));
    ASSERT_TRUE(settings);
    AntminerInputConfigDto input;
    input.ssh = AntminerConfigSshDto{true, 2222};
    const auto saved = run(client.updateSettings(miner, input));
    EXPECT_FALSE(saved.rebootRequired);
    run(client.addApiKey(miner, QStringLiteral("key-2"), QStringLiteral("night shift")));
    run(client.deleteApiKey(miner, QStringLiteral("key-2")));
    run(client.stop(miner));
    run(client.start(miner));
    run(client.restart(miner));

    for (const char* path : {"/api/v1/info", "/api/v1/layout"}) {
        const auto request = onlyRequest(miner.ip(), QStringLiteral("GET"), QString::fromLatin1(path));
        EXPECT_FALSE(request.headers.contains(QStringLiteral("authorization"))) << path;
        EXPECT_FALSE(request.headers.contains(QStringLiteral("x-api-key"))) << path;
    }
    const QString bearer = QStringLiteral("Bearer ") + token;
    const std::pair<const char*, const char*> authenticated[] = {
        {"GET", "/api/v1/status"},        {"GET", "/api/v1/summary"},       {"GET", "/api/v1/settings"},
        {"POST", "/api/v1/settings"},     {"POST", "/api/v1/apikeys"},      {"POST", "/api/v1/apikeys/delete"},
        {"POST", "/api/v1/mining/stop"},  {"POST", "/api/v1/mining/start"}, {"POST", "/api/v1/mining/restart"}};
    for (const auto& [method, path] : authenticated) {
        const auto request = onlyRequest(miner.ip(), QString::fromLatin1(method), QString::fromLatin1(path));
        EXPECT_EQ(request.header(QStringLiteral("authorization")), bearer) << path;
        EXPECT_FALSE(request.headers.contains(QStringLiteral("x-api-key"))) << path;
        EXPECT_EQ(request.status, 200) << path;
    }

    // Bodies: JSON objects with the keys in their order; commands without a body send none.
    const auto apikey = onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/apikeys"));
    EXPECT_EQ(apikey.body, QByteArrayLiteral(R"({"description":"night shift","key":"key-2"})"));
    EXPECT_EQ(apikey.header(QStringLiteral("content-type")), QStringLiteral("application/json"));
    EXPECT_EQ(onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/apikeys/delete")).body,
              QByteArrayLiteral(R"({"key":"key-2"})"));
    const auto write = onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/settings"));
    EXPECT_EQ(write.body, input.toJsonText());
    const auto start = onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/mining/start"));
    EXPECT_TRUE(start.body.isEmpty());
    EXPECT_EQ(start.header(QStringLiteral("content-length")), QStringLiteral("0"));
    EXPECT_EQ(simulator->minerState(miner.ip()).value(QStringLiteral("settings")).toObject()
                  .value(QStringLiteral("ssh")).toObject().value(QStringLiteral("port")).toInt(), 2222);
}

TEST_F(FirmwareClientTest, UnlockSendsThePasswordAndAnApiKeyTravelsAsItsOwnHeader) {
    Antminer miner(ip(apiKeyMiner));
    EXPECT_FALSE(tokenFor(miner.ip()).isEmpty());
    EXPECT_EQ(onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/unlock")).body,
              QByteArrayLiteral(R"({"pw":"tulip"})"));

    miner.setAuthHeader(AuthHeader::apiKey(QStringLiteral("key-of-ops")));
    const auto status = run(api().updateStatus(miner));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->unlocked);
    const auto request = onlyRequest(miner.ip(), QStringLiteral("GET"), QStringLiteral("/api/v1/status"));
    EXPECT_EQ(request.header(QStringLiteral("x-api-key")), QStringLiteral("key-of-ops"));
    EXPECT_FALSE(request.headers.contains(QStringLiteral("authorization")));

    // Without a header the device answers, but not as unlocked.
    miner.setAuthHeader(std::nullopt);
    const auto anonymous = run(api().updateStatus(miner));
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE(anonymous->unlocked);
}

TEST_F(FirmwareClientTest, FailuresReadAsTheOperatorSeesThem) {
    const AntminerApi client = api();
    Antminer healthyMiner(ip(healthy));
    EXPECT_EQ(failureOf(client.getUnlockToken(healthyMiner, QStringLiteral("wrong"))),
              QStringLiteral("Unauthorized - Invalid password"));
    EXPECT_EQ(failureOf(client.start(healthyMiner)), QStringLiteral("Unauthorized - Unauthorized"));

    // A charset parameter makes the content type differ from exactly application/json: the
    // bracketed form with the decoded body.
    Antminer charsetMiner(ip(charset));
    EXPECT_EQ(failureOf(client.getUnlockToken(charsetMiner, QStringLiteral("wrong"))),
              QStringLiteral(R"(Unauthorized - [401]: {"err":"Invalid password"})"));

    Antminer failingMiner(ip(failing));
    failingMiner.setAuthHeader(AuthHeader::fromTokenString(tokenFor(failingMiner.ip())));
    EXPECT_EQ(failureOf(client.start(failingMiner)), QStringLiteral("[500]: Internal fault"));

    // Nothing listens on this address (the simulator's own octet, an address it does not serve).
    Antminer nobody(simulator->addresses().first().section(u'.', 0, 1) + QStringLiteral(".250.250"));
    EXPECT_EQ(failureOf(client.reboot(nobody)), QStringLiteral("Connection refused"));

    // Reading requests yield nothing on any failure.
    EXPECT_FALSE(run(client.updateSummary(failingMiner)));
    Antminer badSummaryMiner(ip(badSummary));
    EXPECT_FALSE(run(client.updateSummary(badSummaryMiner)));
    EXPECT_TRUE(run(client.updateStatus(badSummaryMiner))) << "only the summary of this miner is broken";
    EXPECT_FALSE(run(client.getInfo(nobody.ip())));
    EXPECT_FALSE(run(client.getSettings(healthyMiner))) << "settings need authentication";
}

TEST_F(FirmwareClientTest, AnswersTheSimulatorCannotGive) {
    ScriptedServer server(QStringLiteral("127.77.0.1"));
    ASSERT_TRUE(server.listening());
    server.answer("/api/v1/mining/start", {"403 Forbidden", "application/json", ""});
    server.answer("/api/v1/mining/stop", {"401 Unauthorized", "application/json", R"({"message":"no"})"});
    server.answer("/api/v1/mining/restart", {"400 Bad Request", "application/json", R"({"err":42})"});
    server.answer("/api/v1/system/reboot", {"409 Conflict", "application/json", R"({"err":"Busy"})"});
    server.answer("/api/v1/firmware/remove", {"200 OK", "application/json", R"({"later":5})"});
    server.answer("/api/v1/summary", {"200 OK", "application/json", "{}"});
    server.answer("/api/v1/apikeys", {"200 OK", "text/html", "<html>not read</html>"});

    const AntminerApi client = api();
    Antminer miner(QStringLiteral("127.77.0.1"));
    EXPECT_EQ(failureOf(client.start(miner)), QStringLiteral("Unauthorized - [403]: Forbidden"));
    EXPECT_EQ(failureOf(client.stop(miner)), QStringLiteral(R"(Unauthorized - [401]: {"message":"no"})"));
    EXPECT_EQ(failureOf(client.restart(miner)), QStringLiteral(R"([400]: {"err":42})"));
    EXPECT_EQ(failureOf(client.reboot(miner)), QStringLiteral("Busy"));

    // A 2xx answer that does not fit its record.
    auto removal = toPending(client.removeFirmware(miner));
    ASSERT_TRUE(waitFor(removal));
    ASSERT_TRUE(removal.hasError());
    try {
        std::rethrow_exception(removal.error());
    } catch (const AntminerApiException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unknown error"));
        EXPECT_TRUE(error.error().toString().contains(QStringLiteral("after"))) << qPrintable(error.error().toString());
    }

    EXPECT_FALSE(run(client.updateSummary(miner))) << "a summary without \"miner\" yields nothing";
    EXPECT_EQ(failureOf(client.addApiKey(miner, QStringLiteral("k"), QStringLiteral("d"))), QString())
        << "the add-key answer is not read";
}

TEST_F(FirmwareClientTest, ReceiveTimeOutEndsAnExchangeTheDeviceNeverAnswers) {
    AntminerRepository::Options options;
    options.client.receiveMs = 300;
    options.longClient.receiveMs = 400;
    const AntminerApi client = api(options);
    Antminer miner(ip(silent));
    EXPECT_FALSE(run(client.getInfo(miner.ip())));
    EXPECT_EQ(failureOf(client.reboot(miner)), QStringLiteral("Receiving the answer timed out after 0.4 s"));
}

TEST_F(FirmwareClientTest, ConnectTimeOutWhenTheDeviceNeverAcceptsTheConnection) {
    // A listener whose accept queue is full and never served drops further connection attempts,
    // the way an address without a host stays silent on a real network.
    ScriptedServer server(QStringLiteral("127.77.0.2"), 1);
    ASSERT_TRUE(server.listening());
    server.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QStringLiteral("127.77.0.2"), 80);
    }
    spinUntil([] { return false; }, 200);

    AntminerRepository::Options options;
    options.longClient.connectMs = 300;
    Antminer miner(QStringLiteral("127.77.0.2"));
    EXPECT_EQ(failureOf(api(options).reboot(miner)), QStringLiteral("Connection timed out after 0.3 s"));
}
