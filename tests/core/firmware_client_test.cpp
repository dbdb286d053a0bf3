// The firmware HTTP client against the fleet simulator (and, where the simulator cannot produce an
// answer, a small scripted server on loopback): requests, headers, bodies, error texts, time-outs
// and the streamed firmware upload.

#include "core/miners/antminer.h"
#include "core/net/worker_pool.h"
#include "core/protocol/firmware/antminer_api.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// A server on loopback port 80 that answers each path with a canned reply and records requests.
// Connections are children of the server and live as long as it.
class ScriptedServer {
public:
    // An empty contentType leaves the header out of the answer.
    struct Reply {
        QByteArray statusLine; // e.g. "403 Forbidden"
        QByteArray contentType;
        QByteArray body;
        bool silent = false; // read the request, never answer
    };
    // One complete request; an entry is added once the announced body has fully arrived. The body
    // is capped but bodyBytes is not, so large uploads can be measured without being kept in
    // memory.
    struct Seen {
        QByteArray method;
        QByteArray path;
        QByteArray head;
        QByteArray body; // the first megabyte at most
        qint64 bodyBytes = 0;
    };

    // The backlog has to be set before listen to take effect. Listening can fail, for instance if
    // the address is taken, so the result is kept and tests assert listening() before they rely on
    // the server.
    explicit ScriptedServer(const QString& ip, int backlog = 50) {
        server_.setListenBacklogSize(backlog);
        listening_ = server_.listen(QHostAddress(ip), 80);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }
    bool listening() const { return listening_; }
    void answer(const QByteArray& path, Reply reply) { replies_[path] = std::move(reply); }
    void pauseAccepting() { server_.pauseAccepting(); }
    // How request bytes are taken in: at once (default), never, or `chunk` bytes every `everyMs`.
    void readNothing() { readNothing_ = true; }
    // Both values are read when a connection is accepted, so this must be called before the client
    // connects.
    void readSlowly(qint64 chunk, int everyMs) {
        readChunk_ = chunk;
        readEveryMs_ = everyMs;
    }
    const QList<Seen>& seen() const { return seen_; }

private:
    // Parsing state of one socket. bodyWanted stays 0 without a Content-Length header, in which
    // case the request counts as complete as soon as its head is.
    struct Connection {
        QByteArray head;
        bool headDone = false;
        qint64 bodyWanted = 0;
        Seen seen;
    };

    void accept() {
        // One newConnection signal may stand for several waiting sockets, so the queue is drained.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            if (readNothing_) {
                // Qt would otherwise keep reading into an unbounded buffer of its own.
                socket->setReadBufferSize(1);
                continue;
            }
            // The handlers hold the state by shared pointer; it is released together with the
            // socket they are connected to.
            auto connection = std::make_shared<Connection>();
            if (readChunk_ > 0) {
                // A small read buffer makes the sender wait for the timer.
                socket->setReadBufferSize(readChunk_);
                // As a child of the socket, the timer stops when the socket is destroyed and
                // cannot fire on a dead pointer.
                auto* timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket,
                                 [this, socket, connection] { take(socket, *connection); });
                timer->start(readEveryMs_);
            } else {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, connection] { take(socket, *connection); });
            }
        }
    }

    // Called again and again with whatever bytes are available: first it collects the head, then
    // it counts the body, and it answers once the announced length is reached.
    void take(QTcpSocket* socket, Connection& c) {
        QByteArray data = readChunk_ > 0 ? socket->read(readChunk_) : socket->readAll();
        if (!c.headDone) {
            c.head += data;
            // The head may arrive in pieces, so the search runs over everything collected so far;
            // without the blank line there is nothing to parse yet.
            const qsizetype headEnd = c.head.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // Bytes behind the blank line already belong to the body. The 4 skips the two line
            // breaks, and the head is cut only after the remainder has been saved.
            data = c.head.mid(headEnd + 4);
            c.head.truncate(headEnd);
            c.headDone = true;
            // Header names are compared without regard to case. The name with its colon is 15
            // characters long, and trimming removes the carriage return that splitting at the
            // newline leaves behind.
            for (const QByteArray& line : c.head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    c.bodyWanted = line.mid(15).trimmed().toLongLong();
            const QList<QByteArray> requestLine = c.head.left(c.head.indexOf('\r')).split(' ');
            c.seen.method = requestLine.value(0);
            c.seen.path = requestLine.value(1);
            c.seen.head = c.head;
        }
        c.seen.bodyBytes += data.size();
        // Copies no more than the room left below 1 MiB (1 << 20 bytes), even if one read crosses
        // that border.
        if (c.seen.body.size() < (1 << 20))
            c.seen.body += data.left((1 << 20) - c.seen.body.size());
        if (c.seen.bodyBytes < c.bodyWanted)
            return;
        // Recorded before the answer goes out, so a client that has its reply can already find its
        // request here.
        seen_.append(c.seen);
        // Clears the state so that another request on this socket would start with a fresh head.
        c = Connection{};
        // Paths without a scripted answer get a 404, so a wrong path shows up as an error instead
        // of a hang.
        const Reply reply =
            replies_.value(seen_.last().path, Reply{"404 Not Found", "text/plain", "nothing"});
        if (reply.silent)
            return;
        QByteArray out = "HTTP/1.1 " + reply.statusLine + "\r\n";
        if (!reply.contentType.isEmpty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        // Closes after the pending bytes have been written, so the reply is not cut off and
        // matches its Connection: close header.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    bool listening_ = false;
    QMap<QByteArray, Reply> replies_;
    QList<Seen> seen_;
    bool readNothing_ = false;
    qint64 readChunk_ = 0;
    int readEveryMs_ = 0;
};

// A file of `size` bytes: random content, or a sparse file of zeros that costs no disk.
QString makeFile(const QTemporaryDir& dir, const QString& name, qint64 size, bool sparse = false) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    if (sparse) {
        // Growing the file by resize writes no data, so archives of hundreds of MiB are created at
        // once.
        file.resize(size);
    } else {
        // The buffer starts uninitialised, and the loop sets every byte. Random content makes the
        // checksum comparison sensitive to lost, repeated or swapped blocks.
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(QRandomGenerator::global()->bounded(256));
        file.write(bytes);
    }
    return file.fileName();
}

QByteArray sha256Of(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device in blocks, so the file does not have to fit in memory.
    hash.addData(&file);
    return hash.result().toHex();
}

// The peak resident memory of this process so far, in KiB.
qint64 peakResidentKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    // Linux reports a line such as "VmHWM:  51234 kB"; cutting the 6-character label and taking
    // the first word gives 51234. Where the line is missing the result is -1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QJsonObject firmwareMiner(const QStringList& faults = {}, const QJsonObject& extra = {}) {
    QJsonObject o{{"kind", "firmware"}, {"model", "Antminer S19j Pro"}};
    if (!faults.isEmpty())
        o.insert("faults", QJsonArray::fromStringList(faults));
    // Inserted last, so an extra key replaces a default of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Positions in the fleet list of SetUpTestSuite: a new miner must be added at the same place in
// both, with minerCount kept last. SetUp compares that count with the number of addresses, which
// catches a missing entry but not a swapped one.
enum MinerIndex {
    healthy,
    charset,
    failing,
    silent,
    badSummary,
    slow,
    apiKeyMiner,
    uploader,
    bigUploader,
    minerCount
};

// All tests share one simulator and one pool, because starting a process per test would be slow.
// Changes to a miner's settings therefore last beyond a test, while recorded requests are cleared
// before each one. The separate miners keep faults and uploads apart.
class FirmwareClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SimulatorProcess::Options options;
        options.fleet = {
            {"miners", QJsonArray{
                           firmwareMiner(),
                           firmwareMiner({"json_charset"}),
                           firmwareMiner({"http_500=/api/v1/mining/start", "http_500=/api/v1/summary"}),
                           firmwareMiner({"http_silent"}),
                           firmwareMiner({"bad_summary"}),
                           firmwareMiner({"http_delay=800"}),
                           firmwareMiner({}, {{"api_keys", QJsonArray{"key-of-ops"}}}),
                           firmwareMiner(),
                           firmwareMiner(),
                       }}};
        simulator = new SimulatorProcess(options);
        // The outcome is stored instead of asserted, so that SetUp can fail each test with the
        // simulator's own error text.
        started = simulator->start();
        // The second number is the ordinary time limit of a job in milliseconds, here a generous
        // 60 s, so that the shorter time-outs under test strike first.
        pool = new WorkerPool(WorkerPool::Options{2, 60'000});
    }
    static void TearDownTestSuite() {
        delete pool;
        delete simulator;
        pool = nullptr;
        simulator = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << simulator->errorString().toStdString();
        // Guards the indexed access in ip(): with fewer addresses than enum entries, at() would go
        // out of range.
        ASSERT_EQ(simulator->addresses().size(), minerCount);
        simulator->clearRequests();
    }

    static QString ip(MinerIndex index) { return simulator->addresses().at(index); }
    // Builds a new client with its own options on the shared pool, so a test can shorten time-outs
    // without affecting the others.
    static AntminerApi api(AntminerRepository::Options options = {}) {
        return AntminerApi(AntminerRepository(options), pool);
    }

    // Sends a real unlock request, which the simulator records. Tests that count requests clear
    // the record afterwards or include this one in their expectations.
    static QString tokenFor(const QString& address) {
        Antminer miner(address);
        return finishTask(api().getUnlockToken(miner.endpoint(), QStringLiteral("tulip")));
    }

    // Expects exactly one match. On a mismatch it still returns a request, a default one if none
    // was seen, so the caller's checks fail normally instead of reading past the end.
    static SimulatedRequest onlyRequest(const QString& address, const QString& method, const QString& path) {
        const auto seen = simulator->requests(RequestQuery{address, QStringLiteral("http"), method, path});
        EXPECT_EQ(seen.size(), 1) << qPrintable(method + u' ' + path);
        return seen.value(0);
    }

    static inline SimulatorProcess* simulator = nullptr;
    static inline WorkerPool* pool = nullptr;
    static inline bool started = false;
};

} // namespace

TEST_F(FirmwareClientTest, EachOperationSendsItsRequestWithTheMinersHeaderWhereDue) {
    Antminer miner(ip(healthy));
    const QString token = tokenFor(miner.ip());
    ASSERT_FALSE(token.isEmpty());
    miner.setAuthHeader(AuthHeader::fromTokenString(token));
    const AntminerApi client = api();
    // Drops the unlock request, leaving in the record just the calls made below.
    simulator->clearRequests();

    // Each operation runs exactly once, since onlyRequest rejects duplicates later on.
    EXPECT_TRUE(finishTask(client.getInfo(miner.ip())));
    EXPECT_TRUE(finishTask(client.getLayout(miner.endpoint())));
    const auto status = finishTask(client.updateStatus(miner.endpoint()));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->unlocked);
    EXPECT_TRUE(finishTask(client.updateSummary(miner.endpoint())));
    const auto settings = finishTask(client.getSettings(miner.endpoint()));
    ASSERT_TRUE(settings);
    // Only the ssh group is filled in; port 2222 is looked up in the simulator's state at the end,
    // which proves that the write was applied and not merely accepted.
    AntminerInputConfigDto input;
    input.ssh = AntminerConfigSshDto{true, 2222};
    const auto saved = finishTask(client.updateSettings(miner.endpoint(), input));
    EXPECT_FALSE(saved.rebootRequired);
    finishTask(client.addApiKey(miner.endpoint(), QStringLiteral("key-2"), QStringLiteral("night shift")));
    finishTask(client.deleteApiKey(miner.endpoint(), QStringLiteral("key-2")));
    finishTask(client.stop(miner.endpoint()));
    finishTask(client.start(miner.endpoint()));
    finishTask(client.restart(miner.endpoint()));

    // These two requests go without credentials even though the miner already has a header at this
    // point.
    for (const char* path : {"/api/v1/info", "/api/v1/layout"}) {
        const auto request = onlyRequest(miner.ip(), QStringLiteral("GET"), QString::fromLatin1(path));
        EXPECT_FALSE(request.headers.contains(QStringLiteral("authorization"))) << path;
        EXPECT_FALSE(request.headers.contains(QStringLiteral("x-api-key"))) << path;
    }
    const QString bearer = QStringLiteral("Bearer ") + token;
    // Every path here must carry the bearer token and no API key header, because the two ways of
    // authenticating are not mixed.
    const std::pair<const char*, const char*> authenticated[] = {
        {"GET", "/api/v1/status"},         {"GET", "/api/v1/summary"},
        {"GET", "/api/v1/settings"},       {"POST", "/api/v1/settings"},
        {"POST", "/api/v1/apikeys"},       {"POST", "/api/v1/apikeys/delete"},
        {"POST", "/api/v1/mining/stop"},   {"POST", "/api/v1/mining/start"},
        {"POST", "/api/v1/mining/restart"}};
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
    const auto start =
        onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/mining/start"));
    EXPECT_TRUE(start.body.isEmpty());
    // A command without a body still announces its length, so the device does not wait for one.
    EXPECT_EQ(start.header(QStringLiteral("content-length")), QStringLiteral("0"));
    EXPECT_EQ(simulator->minerState(miner.ip())
                  .value(QStringLiteral("settings"))
                  .toObject()
                  .value(QStringLiteral("ssh"))
                  .toObject()
                  .value(QStringLiteral("port"))
                  .toInt(),
              2222);
}

TEST_F(FirmwareClientTest, UnlockSendsThePasswordAndAnApiKeyTravelsAsItsOwnHeader) {
    Antminer miner(ip(apiKeyMiner));
    EXPECT_FALSE(tokenFor(miner.ip()).isEmpty());
    // Checks the unlock request that tokenFor has just sent. The returned token is not stored in
    // the miner, so the API key below is the sole credential.
    EXPECT_EQ(onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/unlock")).body,
              QByteArrayLiteral(R"({"pw":"tulip"})"));

    miner.setAuthHeader(AuthHeader::apiKey(QStringLiteral("key-of-ops")));
    const auto status = finishTask(api().updateStatus(miner.endpoint()));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->unlocked);
    // Has to come before the anonymous status call: a second request to the same path would break
    // the exactly-one rule.
    const auto request = onlyRequest(miner.ip(), QStringLiteral("GET"), QStringLiteral("/api/v1/status"));
    EXPECT_EQ(request.header(QStringLiteral("x-api-key")), QStringLiteral("key-of-ops"));
    EXPECT_FALSE(request.headers.contains(QStringLiteral("authorization")));

    // Without a header the device answers, but not as unlocked.
    miner.setAuthHeader(std::nullopt);
    const auto anonymous = finishTask(api().updateStatus(miner.endpoint()));
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE(anonymous->unlocked);
}

TEST_F(FirmwareClientTest, FailuresReadAsTheOperatorSeesThem) {
    const AntminerApi client = api();
    Antminer healthyMiner(ip(healthy));
    // An error answer with exactly the JSON content type contributes its err text, placed behind
    // the prefix for unauthorised requests.
    EXPECT_EQ(taskFailure(client.getUnlockToken(healthyMiner.endpoint(), QStringLiteral("wrong"))),
              QStringLiteral("Unauthorized - Invalid password"));
    EXPECT_EQ(taskFailure(client.start(healthyMiner.endpoint())),
              QStringLiteral("Unauthorized - Unauthorized"));

    // A charset parameter makes the content type differ from exactly application/json: the
    // bracketed form with the decoded body.
    Antminer charsetMiner(ip(charset));
    // The same wrong password as above, so the different text comes from the content type alone.
    EXPECT_EQ(taskFailure(client.getUnlockToken(charsetMiner.endpoint(), QStringLiteral("wrong"))),
              QStringLiteral(R"(Unauthorized - [401]: {"err":"Invalid password"})"));

    Antminer failingMiner(ip(failing));
    // Unlocking works on this miner because its faults cover just the start and summary paths.
    // Without a valid header, start could fail as unauthorised instead of with the 500.
    failingMiner.setAuthHeader(AuthHeader::fromTokenString(tokenFor(failingMiner.ip())));
    EXPECT_EQ(taskFailure(client.start(failingMiner.endpoint())), QStringLiteral("[500]: Internal fault"));

    // Nothing listens on this address (the simulator's own octet, an address it does not serve).
    Antminer nobody(simulator->addresses().first().section(u'.', 0, 1) + QStringLiteral(".250.250"));
    EXPECT_EQ(taskFailure(client.reboot(nobody.endpoint())), QStringLiteral("Connection refused"));

    // Reading requests yield nothing on any failure.
    EXPECT_FALSE(finishTask(client.updateSummary(failingMiner.endpoint())));
    Antminer badSummaryMiner(ip(badSummary));
    EXPECT_FALSE(finishTask(client.updateSummary(badSummaryMiner.endpoint())));
    EXPECT_TRUE(finishTask(client.updateStatus(badSummaryMiner.endpoint())))
        << "only the summary of this miner is broken";
    EXPECT_FALSE(finishTask(client.getInfo(nobody.ip())));
    EXPECT_FALSE(finishTask(client.getSettings(healthyMiner.endpoint()))) << "settings need authentication";
}

TEST_F(FirmwareClientTest, AnswersTheSimulatorCannotGive) {
    ScriptedServer server(QStringLiteral("127.78.0.1"));
    ASSERT_TRUE(server.listening());
    // The replies vary what an error body may lack: it is empty, has no err key, has an err that
    // is not a string, or is well formed under a less common status. The 200 replies have bodies
    // that do not match what the client expects.
    server.answer("/api/v1/mining/start", {"403 Forbidden", "application/json", ""});
    server.answer("/api/v1/mining/stop", {"401 Unauthorized", "application/json", R"({"message":"no"})"});
    server.answer("/api/v1/mining/restart", {"400 Bad Request", "application/json", R"({"err":42})"});
    server.answer("/api/v1/system/reboot", {"409 Conflict", "application/json", R"({"err":"Busy"})"});
    server.answer("/api/v1/firmware/remove", {"200 OK", "application/json", R"({"later":5})"});
    server.answer("/api/v1/summary", {"200 OK", "application/json", "{}"});
    server.answer("/api/v1/apikeys", {"200 OK", "text/html", "<html>not read</html>"});

    const AntminerApi client = api();
    Antminer miner(QStringLiteral("127.78.0.1"));
    // 403 gets the same prefix as 401. With an empty body the reason phrase from the status line
    // takes the place of the text.
    EXPECT_EQ(taskFailure(client.start(miner.endpoint())), QStringLiteral("Unauthorized - [403]: Forbidden"));
    EXPECT_EQ(taskFailure(client.stop(miner.endpoint())),
              QStringLiteral(R"(Unauthorized - [401]: {"message":"no"})"));
    // The err value is a number, not a string, so the whole body is shown in the bracketed form,
    // without the prefix because 400 is no authorisation failure.
    EXPECT_EQ(taskFailure(client.restart(miner.endpoint())), QStringLiteral(R"([400]: {"err":42})"));
    EXPECT_EQ(taskFailure(client.reboot(miner.endpoint())), QStringLiteral("Busy"));

    // A 2xx answer that does not fit its record.
    auto removal = track(client.removeFirmware(miner.endpoint()));
    // Tracked by hand instead of through taskFailure, because the exception object itself is
    // examined below.
    ASSERT_TRUE(waitFor(removal));
    ASSERT_TRUE(removal.hasError());
    // Rethrowing gives access to the typed exception. Another type would leave the block uncaught
    // and fail the test.
    try {
        std::rethrow_exception(removal.error());
    } catch (const AntminerApiException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unknown error"));
        // The operator sees a general text, while the inner error names the field: the reply had
        // "later" where "after" was expected.
        EXPECT_TRUE(error.error().toString().contains(QStringLiteral("after")))
            << qPrintable(error.error().toString());
    }

    EXPECT_FALSE(finishTask(client.updateSummary(miner.endpoint())))
        << "a summary without \"miner\" yields nothing";
    // The scripted 200 answer is HTML. Adding a key succeeds all the same, since the status alone
    // decides.
    EXPECT_EQ(taskFailure(client.addApiKey(miner.endpoint(), QStringLiteral("k"), QStringLiteral("d"))),
              QString())
        << "the add-key answer is not read";
}

TEST_F(FirmwareClientTest, TokensAndKeysWithControlCharactersNeverReachARequestHead) {
    ScriptedServer server(QStringLiteral("127.78.61.1"));
    ASSERT_TRUE(server.listening());
    server.answer("/api/v1/unlock", {"200 OK", "application/json", R"({"token":"abc\r\nX-Injected: 1"})"});
    server.answer("/api/v1/status", {"200 OK", "application/json", "{}"});
    server.answer("/api/v1/mining/start", {"200 OK", "application/json", "{}"});
    const AntminerApi client = api();
    Antminer miner(QStringLiteral("127.78.61.1"));
    EXPECT_EQ(taskFailure(client.getUnlockToken(miner.endpoint(), QStringLiteral("tulip"))),
              QStringLiteral("The miner's unlock answer holds a token with control characters (a line break "
                             "or the like): refused"));
    ASSERT_EQ(server.seen().size(), 1);

    // A header that got its value some other way is not sent either, on the lean reading path and
    // on the command path alike.
    const QString values[] = {QStringLiteral("key\r\nX-Injected: 1"), QStringLiteral("key\tk"),
                              QStringLiteral("key\u0085k"), QStringLiteral("key\u2028k")};
    for (const QString& value : values) {
        miner.setAuthHeader(AuthHeader::apiKey(value));
        EXPECT_FALSE(finishTask(client.updateStatus(miner.endpoint())));
        EXPECT_EQ(taskFailure(client.start(miner.endpoint())),
                  QStringLiteral("The x-api-key header holds control characters: not sent"));
    }
    EXPECT_EQ(server.seen().size(), 1) << "nothing after the unlock reached the device";
}

TEST_F(FirmwareClientTest, ReceiveTimeOutEndsAnExchangeTheDeviceNeverAnswers) {
    AntminerRepository::Options options;
    // The two limits differ on purpose: the 0.4 s in the message below shows that reboot runs on
    // the long client and not on the ordinary one.
    options.client.receiveMs = 300;
    options.longClient.receiveMs = 400;
    const AntminerApi client = api(options);
    Antminer miner(ip(silent));
    // AntminerApi turns a failed reading into an empty result, so the time-out text cannot be seen
    // here; the test of the reading requests checks it on the repository.
    EXPECT_FALSE(finishTask(client.getInfo(miner.ip())));
    EXPECT_EQ(taskFailure(client.reboot(miner.endpoint())),
              QStringLiteral("Receiving the answer timed out after 0.4 s"));
}

// The reading requests take their own lean path; what they fail with reads as it always has.
TEST_F(FirmwareClientTest, ReadingRequestsFailWithTheOperatorsTexts) {
    AntminerRepository::Options options;
    options.client.receiveMs = 300;
    // Used directly, without AntminerApi, because that layer swallows the failures of readings and
    // would hide these texts.
    const AntminerRepository repository(options);
    const QString nobody = simulator->addresses().first().section(u'.', 0, 1) + QStringLiteral(".250.250");
    EXPECT_EQ(taskFailure(repository.info(ip(silent))),
              QStringLiteral("Receiving the answer timed out after 0.3 s"));
    EXPECT_EQ(taskFailure(repository.status(nobody, {})), QStringLiteral("Connection refused"));
    EXPECT_EQ(taskFailure(repository.summary(ip(failing), {})), QStringLiteral("[500]: Internal fault"));
    EXPECT_EQ(taskFailure(repository.getSettings(ip(healthy), {})),
              QStringLiteral("Unauthorized - Unauthorized"));
    // The device answers with success but the record cannot be read from it, which gives the
    // general text instead of a status code.
    EXPECT_EQ(taskFailure(repository.summary(ip(badSummary), {})), QStringLiteral("Unknown error"))
        << "an answer that does not fit its record";
    // The counterpart: layout needs no credentials, so this reading succeeds with the same empty
    // header.
    EXPECT_EQ(taskFailure(repository.getLayout(ip(healthy))), QString());
}

TEST_F(FirmwareClientTest, ConnectTimeOutWhenTheDeviceNeverAcceptsTheConnection) {
    // A listener whose accept queue is full and never served drops further connection attempts,
    // the way an address without a host stays silent on a real network.
    ScriptedServer server(QStringLiteral("127.78.0.2"), 1);
    ASSERT_TRUE(server.listening());
    server.pauseAccepting();
    // Owning pointers keep the sockets alive for the whole test; a destroyed one would close its
    // connection and could free a place in the queue.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // Four attempts against a backlog of 1 are more than the queue holds, so the client's own
    // attempt below finds no room.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QStringLiteral("127.78.0.2"), 80);
    }
    // The condition is never true, so this runs the event loop for the full 200 ms and lets the
    // fillers reach the queue first.
    spinUntil([] { return false; }, 200);

    AntminerRepository::Options options;
    // Both clients get the same short limit, because reboot uses the long one while info and
    // status use the ordinary one.
    options.longClient.connectMs = 300;
    options.client.connectMs = 300;
    // A receive limit far above the connect limit: the phase named in the error is the one that
    // ended the exchange.
    options.client.receiveMs = 8'000;
    Antminer miner(QStringLiteral("127.78.0.2"));
    EXPECT_EQ(taskFailure(api(options).reboot(miner.endpoint())),
              QStringLiteral("Connection timed out after 0.3 s"));
    // A request without a body (the info probe of a discovery, the readings) is bound by the
    // connect limit as well, not by the receive limit.
    EXPECT_EQ(taskFailure(AntminerRepository(options).info(miner.ip())),
              QStringLiteral("Connection timed out after 0.3 s"));
    EXPECT_EQ(taskFailure(AntminerRepository(options).status(miner.ip(), {})),
              QStringLiteral("Connection timed out after 0.3 s"));
}

TEST_F(FirmwareClientTest, FirmwareUploadIsAMultipartFormWithProgressBeforeTheResult) {
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("S19-2025.01-update.tar.gz"), 3 * 1024 * 1024 + 17);
    Antminer miner(ip(uploader));
    miner.setAuthHeader(AuthHeader::fromTokenString(tokenFor(miner.ip())));
    simulator->clearRequests();

    std::vector<double> progress;
    auto finished = std::make_shared<bool>(false);
    bool progressAfterResult = false;
    auto upload = track(api()
                            .updateFirmware(miner.endpoint(), FirmwareArchive::open(path),
                                            [&, finished](double fraction) {
                                                progressAfterResult |= *finished;
                                                progress.push_back(fraction);
                                            })
                            .then([finished](auto result) {
                                *finished = true;
                                return result;
                            }));
    ASSERT_TRUE(waitFor(upload, 30'000));
    ASSERT_FALSE(upload.hasError()) << qPrintable(errorText(upload.error()));
    EXPECT_EQ(upload.value().after, 5);

    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(progressAfterResult);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    const auto request =
        onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/firmware/update"));
    EXPECT_TRUE(request.header(QStringLiteral("content-type"))
                    .startsWith(QStringLiteral("multipart/form-data; boundary=")));
    EXPECT_TRUE(request.header(QStringLiteral("authorization")).startsWith(QStringLiteral("Bearer ")));
    EXPECT_EQ(request.upload.value(QStringLiteral("field_order")).toArray(),
              QJsonArray({"keep_settings", "file"}));
    const QJsonArray parts = request.upload.value(QStringLiteral("parts")).toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].toObject().value(QStringLiteral("value")).toString(), QStringLiteral("true"));
    const QJsonObject file = parts[1].toObject();
    EXPECT_EQ(file.value(QStringLiteral("filename")).toString(), QStringLiteral("firmware.tar.gz"));
    EXPECT_EQ(file.value(QStringLiteral("content_type")).toString(),
              QStringLiteral("application/octet-stream"));
    EXPECT_EQ(file.value(QStringLiteral("bytes")).toInteger(), QFileInfo(path).size());
    EXPECT_EQ(file.value(QStringLiteral("sha256")).toString().toLatin1(), sha256Of(path));
}

TEST_F(FirmwareClientTest, MissingArchiveFailsWithoutContactingTheMiner) {
    Antminer miner(ip(uploader));
    try {
        FirmwareArchive::open(QStringLiteral("/nonexistent/x-update.tar.gz"));
        ADD_FAILURE() << "a missing archive opened";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Cannot read the firmware file x-update.tar.gz: No such file"));
    }
    EXPECT_FALSE(taskFailure(api().updateFirmware(miner.endpoint(), nullptr, {})).isEmpty());
    EXPECT_TRUE(simulator->requests(RequestQuery{miner.ip(), QStringLiteral("http")}).isEmpty());
}

TEST_F(FirmwareClientTest, UploadJobsGetALimitThatFitsTheFileOtherJobsKeepTheOrdinaryOne) {
    // A pool whose ordinary limit (300 ms) is shorter than this miner takes to answer (800 ms).
    WorkerPool shortLimits(WorkerPool::Options{2, 300});
    const AntminerApi client(AntminerRepository(), &shortLimits);
    Antminer miner(ip(slow));
    miner.setAuthHeader(AuthHeader::fromTokenString(tokenFor(miner.ip())));

    EXPECT_FALSE(finishTask(client.updateStatus(miner.endpoint())));
    EXPECT_EQ(taskFailure(client.start(miner.endpoint())), QStringLiteral("Isolated task timeout reached"));

    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("a-update.tar.gz"), 256 * 1024);
    EXPECT_EQ(taskFailure(client.updateFirmware(miner.endpoint(), FirmwareArchive::open(path), {})),
              QString());

    EXPECT_EQ(AntminerApi::uploadLimitMs(0), 10 * 60 * 1000);
    EXPECT_EQ(AntminerApi::uploadLimitMs(qint64(1) << 30), 4096 * 1000);
}

TEST_F(FirmwareClientTest, ArchiveIsStreamedFromDiskNotHeldInMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "the address sanitizer keeps freed memory in quarantine, so peak memory says nothing here";
#endif
    QTemporaryDir dir;
    constexpr qint64 size = 128LL * 1024 * 1024;
    const QString path = makeFile(dir, QStringLiteral("big-update.tar.gz"), size, true);
    Antminer miner(ip(bigUploader));
    miner.setAuthHeader(AuthHeader::fromTokenString(tokenFor(miner.ip())));

    const qint64 before = peakResidentKib();
    EXPECT_EQ(taskFailure(api().updateFirmware(miner.endpoint(), FirmwareArchive::open(path), {}), 120'000),
              QString());
    const qint64 grownMib = (peakResidentKib() - before) / 1024;
    EXPECT_LT(grownMib, 64) << "peak memory grew by " << grownMib << " MiB for a 128 MiB archive";
    std::printf("peak memory growth during a 128 MiB upload: %lld MiB\n", static_cast<long long>(grownMib));
    const auto request =
        onlyRequest(miner.ip(), QStringLiteral("POST"), QStringLiteral("/api/v1/firmware/update"));
    EXPECT_EQ(request.upload.value(QStringLiteral("parts"))
                  .toArray()[1]
                  .toObject()
                  .value(QStringLiteral("bytes"))
                  .toInteger(),
              size);
}

TEST_F(FirmwareClientTest, UploadThatStopsMovingHitsTheSendTimeOut) {
    ScriptedServer server(QStringLiteral("127.78.0.3"));
    ASSERT_TRUE(server.listening());
    server.readNothing();
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("stuck-update.tar.gz"), 256LL * 1024 * 1024, true);

    AntminerRepository::Options options;
    options.firmwareSendMs = 500;
    Antminer miner(QStringLiteral("127.78.0.3"));
    EXPECT_EQ(
        taskFailure(api(options).updateFirmware(miner.endpoint(), FirmwareArchive::open(path), {}), 60'000),
        QStringLiteral("Sending the request timed out after 0.5 s"));
}

TEST_F(FirmwareClientTest, SlowButSteadyUploadOutlastsTheReceiveTimeOut) {
    // The device takes the archive in over about four seconds; the receive time-out (1.5 s) only
    // counts once the request is out. The client sees the request out when the last bytes are in
    // the socket buffers, which the slow reader still has to drain: the time-out leaves room for
    // that on a loaded machine.
    ScriptedServer server(QStringLiteral("127.78.0.4"));
    ASSERT_TRUE(server.listening());
    server.readSlowly(512 * 1024, 20);
    server.answer("/api/v1/firmware/update", {"200 OK", "application/json", R"({"after":7})"});
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("slow-update.tar.gz"), 96LL * 1024 * 1024, true);

    AntminerRepository::Options options;
    options.longClient.receiveMs = 1'500;
    options.firmwareSendMs = 2'000;
    Antminer miner(QStringLiteral("127.78.0.4"));
    EXPECT_EQ(
        taskFailure(api(options).updateFirmware(miner.endpoint(), FirmwareArchive::open(path), {}), 60'000),
        QString());
    ASSERT_EQ(server.seen().size(), 1);
    EXPECT_GT(server.seen()[0].bodyBytes, QFileInfo(path).size()) << "the whole form arrived";
}

// An archive changed in place after it was hashed (a copy over it, an editor's save) is never
// sent whole: the upload fails with a clear text before its last bytes leave.
TEST_F(FirmwareClientTest, AnArchiveChangedInPlaceAfterTheHashIsNotSentWhole) {
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("s19-update.tar.gz"), 1024 * 1024 + 3);
    const FirmwareArchivePtr archive = FirmwareArchive::open(path);
    EXPECT_EQ(archive->sha256().toLatin1(), sha256Of(path));
    EXPECT_EQ(archive->size(), 1024 * 1024 + 3);
    Antminer miner(ip(uploader));
    miner.setAuthHeader(AuthHeader::fromTokenString(tokenFor(miner.ip())));

    const auto overwrite = [&](qint64 size) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(size));
        ASSERT_TRUE(file.seek(size / 2));
        file.write("changed");
    };
    // The same size with other bytes, then another size.
    for (const qint64 size : {archive->size(), archive->size() / 2}) {
        overwrite(size);
        simulator->clearRequests();
        EXPECT_EQ(taskFailure(api().updateFirmware(miner.endpoint(), archive, {}), 30'000),
                  FirmwareArchive::changedText);
        for (const auto& request : simulator->requests(RequestQuery{miner.ip(), QStringLiteral("http")})) {
            const QJsonArray parts = request.upload.value(QStringLiteral("parts")).toArray();
            EXPECT_FALSE(parts.size() == 2 &&
                         parts[1].toObject().value(QStringLiteral("bytes")).toInteger() == archive->size())
                << "a whole archive reached the miner";
        }
    }
}
