// The stock firmware driver's web client against the fleet simulator (and, where the simulator
// cannot produce the answer, a small scripted server on loopback): Digest authentication with its
// nonce count, a refused password, every command, and hostile answers.

#include "core/protocol/stock_web/stock_web_commands.h"
#include "support/simulator_process.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSecretPassword = QStringLiteral("s3cret-web-pw");

class StockWebAgainstSimulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim = new SimulatorProcess(fleetOf(QJsonArray{
            QJsonObject{{"kind", "stock"}, {"model", "Antminer S19j Pro"}},
            QJsonObject{{"kind", "stock"}, {"model", "Antminer S19j Pro"}, {"password", kSecretPassword}},
            QJsonObject{{"kind", "stock"},
                        {"model", "Antminer S19j Pro"},
                        {"faults", QJsonArray{"http_huge_post=4"}}},
            QJsonObject{{"kind", "firmware"}, {"model", "Antminer S19j Pro"}},
        }));
        if (!sim->start())
            FAIL() << sim->errorString().toStdString();
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sim && sim->isRunning());
        ips = sim->addresses();
        ASSERT_EQ(ips.size(), 4);
        sim->clearRequests();
    }
    QString factoryMiner() const { return ips[0]; }
    QString secretMiner() const { return ips[1]; }
    QString hostileMiner() const { return ips[2]; }
    QString firmwareMiner() const { return ips[3]; }
    QJsonObject stockState(const QString& ip) const { return sim->minerState(ip).value("stock").toObject(); }
    QList<SimulatedRequest> httpTo(const QString& ip) const {
        return sim->requests({.ip = ip, .protocol = "http"});
    }

    static SimulatorProcess* sim;
    QStringList ips;
    StockWebCommands factory;
    StockWebCommands secret{StockWebSettings{QStringLiteral("root"), kSecretPassword}};
};

SimulatorProcess* StockWebAgainstSimulator::sim = nullptr;

TEST_F(StockWebAgainstSimulator, AuthenticatesByDigestAndCountsTheNonceOn) {
    const StockSystemInfoDto info = finishTask(secret.systemInfo(secretMiner()));
    EXPECT_EQ(info.minerType, "Antminer S19j Pro");
    EXPECT_TRUE(info.macAddress && !info.macAddress->isEmpty());
    (void)finishTask(secret.locateState(secretMiner()));

    const auto requests = httpTo(secretMiner());
    ASSERT_EQ(requests.size(), 3);
    // The first request asks without credentials, the 401's challenge is answered, and the next
    // call uses the kept nonce with the next count, without another 401.
    EXPECT_TRUE(requests[0].header("authorization").isEmpty());
    EXPECT_EQ(requests[0].status, 401);
    EXPECT_EQ(requests[1].status, 200);
    EXPECT_TRUE(requests[1].header("authorization").startsWith("Digest "));
    EXPECT_TRUE(requests[1].header("authorization").contains("nc=00000001"));
    EXPECT_EQ(requests[2].path, "/cgi-bin/get_blink_status.cgi");
    EXPECT_EQ(requests[2].status, 200);
    EXPECT_TRUE(requests[2].header("authorization").contains("nc=00000002"));
    for (const auto& request : requests) {
        for (const auto& value : request.headers)
            EXPECT_FALSE(value.toString().contains(kSecretPassword)) << "the password never travels";
        EXPECT_FALSE(request.body.contains(kSecretPassword.toUtf8()));
    }
}

TEST_F(StockWebAgainstSimulator, ANonceTheMinerForgotIsRenewedNotTakenForAWrongPassword) {
    EXPECT_FALSE(finishTask(factory.locateState(factoryMiner())));
    // Other clients' logins push the kept nonce out of the miner's short list.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(finishTask(StockWebCommands().locateState(factoryMiner())));
    sim->clearRequests();

    EXPECT_FALSE(finishTask(factory.locateState(factoryMiner())));
    const auto requests = httpTo(factoryMiner());
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].header("authorization").contains("nc=00000002"));
    EXPECT_EQ(requests[0].status, 401);
    EXPECT_TRUE(requests[1].header("authorization").contains("nc=00000001"));
    EXPECT_EQ(requests[1].status, 200);
}

TEST_F(StockWebAgainstSimulator, AWrongPasswordIsThisMinersErrorAlone) {
    StockWebCommands wrong{StockWebSettings{QStringLiteral("root"), QStringLiteral("not-it")}};
    try {
        finishTask(wrong.reboot(secretMiner()));
        FAIL() << "a wrong password must fail";
    } catch (const StockWebException& error) {
        EXPECT_TRUE(error.credentialsRefused());
        EXPECT_EQ(error.message(), "The miner refused the user name or password");
    }
    EXPECT_EQ(sim->minerState(secretMiner()).value("reboots").toInt(), 0);
    // Two tries at most (the challenge, then the refused digest), and the next miner is untouched.
    EXPECT_EQ(httpTo(secretMiner()).size(), 2);
    EXPECT_FALSE(finishTask(factory.locateState(factoryMiner())));
}

TEST_F(StockWebAgainstSimulator, PoolsWriteKeepsEverySettingItDoesNotChange) {
    const QJsonObject before = stockState(factoryMiner()).value("conf").toObject();
    ASSERT_EQ(before.value("pools").toArray().size(), 3);
    const QJsonObject keptPool = before.value("pools").toArray()[1].toObject();

    finishTask(factory.changePools(factoryMiner(),
                                   {BaseMinerPool{"stratum+tcp://new.pool.invalid:3333", "farm.w1", "x"},
                                    std::nullopt, BaseMinerPool{}}));

    const QJsonObject after = stockState(factoryMiner()).value("conf").toObject();
    const QJsonArray pools = after.value("pools").toArray();
    ASSERT_EQ(pools.size(), 3);
    EXPECT_EQ(
        pools[0].toObject(),
        (QJsonObject{{"url", "stratum+tcp://new.pool.invalid:3333"}, {"user", "farm.w1"}, {"pass", "x"}}));
    EXPECT_EQ(pools[1].toObject(), keptPool);
    EXPECT_EQ(pools[2].toObject(), (QJsonObject{{"url", ""}, {"user", ""}, {"pass", ""}}));
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() != "pools") {
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        }
    }

    // The write itself carries every other setting back as it was read.
    const auto writes =
        sim->requests({.ip = factoryMiner(), .method = "POST", .path = "/cgi-bin/set_miner_conf.cgi"});
    ASSERT_FALSE(writes.isEmpty());
    const QJsonObject sent = writes.last().json();
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() != "pools") {
            EXPECT_EQ(sent.value(it.key()), it.value()) << it.key().toStdString();
        }
    }

    EXPECT_EQ(taskFailure(factory.changePools(factoryMiner(), QList<std::optional<BaseMinerPool>>(4))),
              "This firmware takes at most 3 pools");
}

TEST_F(StockWebAgainstSimulator, LocateLightTurnsOnAndOffAndTellsItsState) {
    EXPECT_FALSE(finishTask(factory.locateState(factoryMiner())));
    finishTask(factory.setLocate(factoryMiner(), true));
    EXPECT_TRUE(stockState(factoryMiner()).value("blink").toBool());
    EXPECT_TRUE(finishTask(factory.locateState(factoryMiner())));
    finishTask(factory.setLocate(factoryMiner(), false));
    EXPECT_FALSE(stockState(factoryMiner()).value("blink").toBool());
    EXPECT_FALSE(finishTask(factory.locateState(factoryMiner())));

    const auto posts = sim->requests({.ip = factoryMiner(), .method = "POST", .path = "/cgi-bin/blink.cgi"});
    ASSERT_FALSE(posts.isEmpty());
    EXPECT_EQ(posts.last().json(), (QJsonObject{{"blink", "false"}}));
}

TEST_F(StockWebAgainstSimulator, SleepAndWakeGoThroughTheWorkMode) {
    const QJsonObject before = stockState(factoryMiner()).value("conf").toObject();
    finishTask(factory.setSleep(factoryMiner(), true));
    EXPECT_EQ(stockState(factoryMiner()).value("work_mode").toString(), "1");
    EXPECT_FALSE(sim->minerState(factoryMiner()).value("mining").toBool());
    EXPECT_TRUE(finishTask(factory.sleeping(factoryMiner())));

    finishTask(factory.setSleep(factoryMiner(), false));
    EXPECT_EQ(stockState(factoryMiner()).value("work_mode").toString(), "0");
    EXPECT_TRUE(sim->minerState(factoryMiner()).value("mining").toBool());
    const QJsonObject after = stockState(factoryMiner()).value("conf").toObject();
    EXPECT_EQ(after.value("pools"), before.value("pools"));
    EXPECT_EQ(after.value("bitmain-freq"), before.value("bitmain-freq"));

    const auto writes =
        sim->requests({.ip = factoryMiner(), .method = "POST", .path = "/cgi-bin/set_miner_conf.cgi"});
    ASSERT_FALSE(writes.isEmpty());
    EXPECT_EQ(writes.last().json().value("miner-mode"), QJsonValue(0));
}

TEST_F(StockWebAgainstSimulator, RebootsAndChangesThePassword) {
    const int reboots = sim->minerState(factoryMiner()).value("reboots").toInt();
    finishTask(factory.reboot(factoryMiner()));
    EXPECT_EQ(sim->minerState(factoryMiner()).value("reboots").toInt(), reboots + 1);

    finishTask(secret.changePassword(secretMiner(), QStringLiteral("next-pw")));
    EXPECT_EQ(sim->minerState(secretMiner()).value("password").toString(), "next-pw");
    StockWebCommands next{StockWebSettings{QStringLiteral("root"), QStringLiteral("next-pw")}};
    EXPECT_FALSE(finishTask(next.locateState(secretMiner())));
    EXPECT_EQ(taskFailure(secret.locateState(secretMiner())), "The miner refused the user name or password");
    ASSERT_TRUE(sim->setMinerState(secretMiner(), {{"password", kSecretPassword}}));
}

TEST_F(StockWebAgainstSimulator, AnOversizedAnswerFailsThatMinerOnly) {
    const QString failure = taskFailure(factory.setLocate(hostileMiner(), true));
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_TRUE(failure.contains("too large", Qt::CaseInsensitive) ||
                failure.contains("larger", Qt::CaseInsensitive))
        << failure.toStdString();
    EXPECT_EQ(taskFailure(factory.setLocate(factoryMiner(), true)), "");
    finishTask(factory.setLocate(factoryMiner(), false));
}

// A server on a loopback port answering every request with one canned answer.
class CannedServer {
public:
    explicit CannedServer(QByteArray answer) : answer_(std::move(answer)) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    received_ += socket->readAll();
                    if (!received_.contains("\r\n\r\n"))
                        return;
                    ++requests_;
                    socket->write(answer_);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    const QByteArray& received() const { return received_; }
    int requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray answer_;
    QByteArray received_;
    int requests_ = 0;
};

TEST(StockWebHostile, A401WithoutAUsableChallengeSendsNoCredentials) {
    const QByteArray answers[] = {
        "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"antMiner "
        "Configuration\"\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
        "algorithm=MD5-sess\r\n"
        "Content-Length: 0\r\n\r\n",
    };
    for (const QByteArray& answer : answers) {
        SCOPED_TRACE(answer.toStdString());
        CannedServer server(answer);
        StockWebClient::Options options;
        options.port = server.port();
        const StockWebClient client(options);
        const QString failure =
            taskFailure(client.reboot(QStringLiteral("127.0.0.1"), {"root", "hunter2-pw"}));
        EXPECT_EQ(failure,
                  "The miner asked for a login without a Digest challenge this program can answer; the "
                  "password was not sent");
        EXPECT_EQ(server.requests(), 1);
        EXPECT_FALSE(server.received().contains("Authorization"));
        EXPECT_FALSE(server.received().contains("hunter2-pw"));
    }
}

TEST(StockWebHostile, AnAnswerThatDoesNotReadIsNamed) {
    CannedServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n{\"blink\":\"on\"}");
    StockWebClient::Options options;
    options.port = server.port();
    const StockWebClient client(options);
    const QString failure = taskFailure(client.blinking(QStringLiteral("127.0.0.1"), {"root", "root"}));
    EXPECT_TRUE(failure.startsWith("The miner's answer to /cgi-bin/get_blink_status.cgi does not read: "))
        << failure.toStdString();
}

} // namespace
