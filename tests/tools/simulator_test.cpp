// The fleet simulator is the stand-in for real miners in every network test, so its own behaviour is
// checked here through real sockets: what a device sends is what these tests read byte by byte.

#include "support/simulator_process.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Simulated miners are told apart by IP address alone and share these two port numbers, so the
// helpers below take an address and fill in the port themselves.
constexpr quint16 kCgminerPort = 4028;
constexpr quint16 kHttpPort = 80;
// Sent as is, without a newline or NUL at the end. The first test compares the logged body with
// this same constant, so the request log has to hold the request byte for byte.
const QByteArray kStatsRequest = R"({"command":"stats"})";

// What a cgminer exchange delivered: the chunks as they arrived and whether the peer closed.
struct Exchange {
    // When this is false the other fields keep their defaults: no chunks, and closedByPeer false
    // as well. A test that expects an empty answer checks this field too, to tell a quiet miner
    // from an unreachable one.
    bool connected = false;
    // Stays false when the time limit ends the read first. The tests of stalled and dripping
    // answers rely on that to show that the miner still holds the connection.
    bool closedByPeer = false;
    // One entry per read, not per write of the peer: TCP may merge or cut what was sent. Tests
    // therefore put a lower bound on the number of chunks and compare content on the joined bytes.
    QList<QByteArray> chunks;
    // Grows in step with chunks, so both lists have the same length and the same index means the
    // same piece.
    QList<qint64> chunkAtMs; // arrival of each chunk, from the moment the request was written
    QByteArray all() const { return chunks.join(); }
};

// Writes `request` and reads whatever comes for `timeoutMs`, or until the peer closes.
Exchange rawExchange(const QString& ip, quint16 port, const QByteArray& request, int timeoutMs) {
    Exchange ex;
    QTcpSocket socket;
    // The exchange uses the blocking waitFor calls, so it needs no running event loop. The socket
    // is local: returning closes the connection, even one the miner would have held open for
    // longer.
    socket.connectToHost(ip, port);
    ex.connected = socket.waitForConnected(3000);
    if (!ex.connected)
        return ex;
    // Qt buffers the write, and the bytes go out while waitForReadyRead runs below. The clock
    // starts right after this call, so an arrival time includes the sending of the request and the
    // miner's own delay.
    socket.write(request);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Both conditions are needed. A miner may answer and close at once, leaving bytes in the
        // buffer of a socket that is already unconnected; those are read first, and the close is
        // noted on the next round. Testing the state alone would lose the end of such a reply.
        if (socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState) {
            ex.closedByPeer = true;
            break;
        }
        // The wait is at least 1 ms because time moves on after the loop's check. With a limit of
        // 1000 and a clock now at 1001 the difference is -1, which Qt takes as "wait without a
        // limit", and a silent miner would then hang the test.
        if (socket.bytesAvailable() == 0)
            socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
        // Checked again, since the wait above also ends on a timeout or a close, with nothing to
        // read. Without the check, empty chunks would be recorded as arrivals.
        if (socket.bytesAvailable() > 0) {
            ex.chunks.append(socket.readAll());
            ex.chunkAtMs.append(clock.elapsed());
        }
    }
    return ex;
}

// The limit matters most for a miner that holds its connection: the call then lasts the full
// timeoutMs. A healthy miner closes after its reply, which ends the call early.
Exchange cgminerExchange(const QString& ip, const QByteArray& request = kStatsRequest, int timeoutMs = 3000) {
    return rawExchange(ip, kCgminerPort, request, timeoutMs);
}

// The client's repairs: a comma between joined objects and no NUL terminators.
QJsonObject decodeStats(QByteArray bytes) {
    // Removes however many NULs there are, so it serves both the normal single terminator and the
    // four that the extra_nul=3 case expects. The parameter is a copy, so the caller's raw bytes
    // stay as received for other checks.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    // A well-formed reply has no "}{" between objects and passes through unchanged. If the result
    // is still not a JSON object, the function gives an empty one, which callers test for as "no
    // usable answer".
    bytes.replace("}{", "},{");
    return QJsonDocument::fromJson(bytes).object();
}

// STATS holds two objects: the version fields at index 0 and the readings at index 1. With a
// missing second object at(1) is undefined, and the result is an empty object rather than a crash.
QJsonObject statsDetails(const QJsonObject& reply) {
    return reply.value("STATS").toArray().at(1).toObject();
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Leaves the time limit at simpleHttp's default. The large firmware upload calls simpleHttp
// directly, because it needs to pass a longer one.
SimpleHttpReply http(const QString& ip, const QByteArray& method, const QByteArray& path,
                     const Headers& headers = {}, const QByteArray& body = {}) {
    return simpleHttp(ip, kHttpPort, method, path, headers, body);
}

// A refused password gives an empty result, since the answer then has no "token" member; tests use
// that emptiness as the sign of refusal. The default is the password that a firmware miner accepts
// when the fleet gives it none.
QByteArray unlockToken(const QString& ip, const QString& password = QStringLiteral("tulip")) {
    const auto r = http(ip, "POST", "/api/v1/unlock", {{"Content-Type", "application/json"}},
                        QJsonDocument(QJsonObject{{"pw", password}}).toJson(QJsonDocument::Compact));
    return r.json().value("token").toString().toLatin1();
}

// Carries the JSON content type too, so that one helper serves both the reads and the JSON posts.
// The multipart upload needs another content type and builds its headers by hand.
Headers bearer(const QByteArray& token) {
    return {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
}

// Makes one entry of the fleet description. A fault is written as a bare name, such as "silent",
// or as a name with a value, such as "split=80"; the "faults" key is left out when there are none.
QJsonObject miner(const QString& kind, const QString& model, const QStringList& faults = {}) {
    QJsonObject o{{"kind", kind}, {"model", model}};
    if (!faults.isEmpty())
        o.insert("faults", QJsonArray::fromStringList(faults));
    return o;
}

// A macro and not a function, because ASSERT_TRUE leaves the function it stands in. Inside a
// helper it would end the helper alone, and the test would go on against a simulator that never
// started.
#define START_OR_FAIL(sim) ASSERT_TRUE((sim).start()) << (sim).errorString().toStdString()

} // namespace

// Reads the raw reply of each miner first, then the types and signs of its fields, and last polls
// the firmware miner repeatedly. The count of log entries at the end depends on the number of
// polls made on the way, so an added poll changes it.
TEST(SimulatorTest, HealthyMinersAnswerStatsWithEveryKeyTheClientRequires) {
    SimulatorProcess sim(fleetOf({miner("cgminer", "Antminer S9"), miner("firmware", "Antminer S19j Pro"),
                                  miner("cgminer", "Sim ASIC X2")}));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();
    ASSERT_EQ(ips.size(), 3);

    for (const QString& ip : ips) {
        SCOPED_TRACE(ip.toStdString());
        const Exchange ex = cgminerExchange(ip);
        // An assertion that ends the test, because a close is what shows that the reply is
        // complete. Without it, the checks below could judge a reply cut off by the time limit.
        ASSERT_TRUE(ex.closedByPeer) << "cgminer closes the connection after its reply";
        const QByteArray raw = ex.all();
        ASSERT_TRUE(raw.startsWith('{'));
        ASSERT_TRUE(raw.endsWith('\0'));
        // One NUL is taken off and the rest must not end in another, so "...}\0" passes and
        // "...}\0\0" fails.
        EXPECT_FALSE(raw.chopped(1).endsWith('\0')) << "exactly one terminating NUL";

        // Parsed without decodeStats on purpose: a healthy reply has to be valid JSON once its
        // single terminator is gone, with no repair of joined objects.
        const QJsonObject reply = QJsonDocument::fromJson(raw.chopped(1)).object();
        ASSERT_FALSE(reply.isEmpty()) << raw.toStdString();
        const QJsonObject status = reply.value("STATUS").toArray().at(0).toObject();
        EXPECT_TRUE(status.value("STATUS").isString());
        EXPECT_TRUE(status.value("When").isDouble());
        EXPECT_TRUE(status.value("Code").isDouble());
        EXPECT_TRUE(status.value("Msg").isString());
        EXPECT_TRUE(status.value("Description").isString());

        const QJsonArray stats = reply.value("STATS").toArray();
        ASSERT_EQ(stats.size(), 2);
        const QJsonObject version = stats.at(0).toObject();
        for (const char* key : {"Type", "Miner", "CGMiner", "CompileTime"})
            EXPECT_TRUE(version.value(key).isString()) << key;

        const QJsonObject d = stats.at(1).toObject();
        EXPECT_TRUE(d.value("Elapsed").isDouble());
        // JSON has one number type, so isDouble() holds for 12 and for 12.5 alike. Comparing the
        // value with its floor is what tells whole seconds from fractions.
        EXPECT_EQ(d.value("Elapsed").toDouble(), std::floor(d.value("Elapsed").toDouble()))
            << "integer seconds";
        // The two rates differ in type: "GHS 5s" is a number written as a string, "GHS av" a real
        // JSON number. The ghs5s_number case in the next test covers the variant in which the
        // first is a number as well.
        ASSERT_TRUE(d.value("GHS 5s").isString());
        bool numeric = false;
        // This call also sets numeric, so it has to run before the next check reads it.
        EXPECT_GT(d.value("GHS 5s").toString().toDouble(&numeric), 0.0);
        EXPECT_TRUE(numeric);
        EXPECT_GT(d.value("GHS av").toDouble(), 0.0);
        for (const char* key :
             {"chain_hw1", "chain_hw2", "chain_hw3", "fan_num", "fan1", "chain_consumption1"})
            EXPECT_TRUE(d.value(key).isDouble()) << key;
        // Temperatures come as one string with a reading per sensor, joined by dashes: "55-57"
        // splits into two parts. A part that is not a number turns into 0 and fails the check.
        for (const char* key : {"temp_chip1", "temp_pcb1"}) {
            const QStringList parts = d.value(key).toString().split('-');
            EXPECT_GE(parts.size(), 2) << key;
            for (const QString& p : parts)
                EXPECT_GT(p.toInt(), 0) << key;
        }
    }

    // The firmware miner names an Antminer, so clients probe its HTTP API; the readings vary.
    const QString firmware = sim.addresses("firmware").value(0);
    const QJsonObject first = decodeStats(cgminerExchange(firmware).all());
    EXPECT_EQ(first.value("STATS").toArray().at(0).toObject().value("Type").toString(), "Antminer S19j Pro");
    QStringList rates;
    // The readings vary at random, so two polls could agree by chance. Five are taken, and it is
    // enough that two of them differ once duplicates are removed.
    for (int i = 0; i < 5; ++i)
        rates.append(statsDetails(decodeStats(cgminerExchange(firmware).all())).value("GHS 5s").toString());
    rates.removeDuplicates();
    EXPECT_GT(rates.size(), 1) << "hash rate jitters between polls";

    // Every exchange is in the request log as a cgminer "stats" command.
    const auto logged = sim.requests({.ip = firmware, .protocol = "cgminer"});
    // Seven exchanges reached this miner: one in the loop over the addresses, one for its Type,
    // and five for the rates.
    ASSERT_EQ(logged.size(), 7);
    EXPECT_EQ(logged.first().method, "stats");
    EXPECT_EQ(logged.first().body, kStatsRequest);
    EXPECT_EQ(logged.first().outcome, "answered");
}

// Runs a table of faults, each with its own check. Every case gets a miner of its own in one
// fleet, so a single simulator start serves the whole table.
TEST(SimulatorTest, CgminerQuirksAreSentByteForByte) {
    struct Case {
        const char* fault;
        std::function<void(const Exchange&)> check;
    };
    // Position links the parts together: case i becomes miner i of the fleet and is reached at
    // address i. A new case can go anywhere in the table, as long as it needs no more than one
    // fault and one stats exchange.
    const std::vector<Case> cases = {
        {"brace_join",
         [](const Exchange& ex) {
             const QByteArray raw = ex.all();
             EXPECT_TRUE(raw.contains("}{\"Calls\"")) << "STATS objects joined without a comma";
             EXPECT_FALSE(raw.contains("},{\"Calls\""));
             // The terminator is cut off first, so the missing comma is what makes the parse fail
             // and not the NUL. The next line shows that the comma repair alone brings both
             // objects back.
             EXPECT_TRUE(QJsonDocument::fromJson(raw.chopped(1)).isNull()) << "not JSON until repaired";
             EXPECT_EQ(decodeStats(raw).value("STATS").toArray().size(), 2);
         }},
        {"extra_nul=3", [](const Exchange& ex) { EXPECT_TRUE(ex.all().endsWith(QByteArray(4, '\0'))); }},
        {"not_utf8",
         [](const Exchange& ex) {
             // The decoder reports an error only after it has read the bytes, so decode() comes
             // before hasError(). The decoded text serves just for the failure message.
             QStringDecoder utf8(QStringDecoder::Utf8);
             const QString text = utf8.decode(ex.all());
             EXPECT_TRUE(utf8.hasError()) << text.left(60).toStdString();
         }},
        {"plain_text",
         [](const Exchange& ex) {
             const QByteArray raw = ex.all();
             // Here the reply is not JSON at all but key=value pairs separated by commas, with '|'
             // ending a section. decodeStats would give an empty object for it, so the raw bytes
             // are checked.
             EXPECT_TRUE(raw.startsWith("STATUS=S,When=")) << raw.left(80).toStdString();
             EXPECT_TRUE(raw.contains(",Code=70,Msg=CGMiner stats,Description=cgminer "));
             EXPECT_TRUE(raw.contains('|'));
         }},
        {"single_stats",
         [](const Exchange& ex) { EXPECT_EQ(decodeStats(ex.all()).value("STATS").toArray().size(), 1); }},
        {"ghs5s_number",
         [](const Exchange& ex) {
             EXPECT_TRUE(statsDetails(decodeStats(ex.all())).value("GHS 5s").isDouble());
         }},
        {"bmminer_key",
         [](const Exchange& ex) {
             const QJsonObject version = decodeStats(ex.all()).value("STATS").toArray().at(0).toObject();
             EXPECT_TRUE(version.contains("BMMiner"));
             EXPECT_FALSE(version.contains("CGMiner"));
             EXPECT_FALSE(version.contains("Cgminer"));
         }},
        {"split=80",
         [](const Exchange& ex) {
             // The assertion guards the first() and last() calls below, which must not run on an
             // empty list. It leaves this lambda, not the whole test, so the cases that follow
             // still run.
             ASSERT_GE(ex.chunks.size(), 2) << "the reply arrives in several writes";
             // A gap of 100 ms between the first and the last piece shows real pauses between the
             // writes. The network could cut a single write into pieces too, but they would arrive
             // nearly together.
             EXPECT_GE(ex.chunkAtMs.last() - ex.chunkAtMs.first(), 100);
             EXPECT_FALSE(decodeStats(ex.all()).isEmpty()) << "the pieces form the whole reply";
         }},
        {"close",
         [](const Exchange& ex) {
             // The caller has already asserted that the connection was made, so an empty reply
             // here means accepted and then closed, not refused.
             EXPECT_TRUE(ex.closedByPeer);
             EXPECT_TRUE(ex.all().isEmpty());
         }},
        {"delay=700",
         [](const Exchange& ex) {
             ASSERT_FALSE(ex.chunks.isEmpty());
             // 650 instead of 700 leaves room for timer rounding, while still being far above the
             // arrival time of an undelayed local reply.
             EXPECT_GE(ex.chunkAtMs.first(), 650);
             EXPECT_FALSE(decodeStats(ex.all()).isEmpty());
         }},
    };
    QJsonArray miners;
    for (const auto& c : cases)
        miners.append(miner("cgminer", "Sim ASIC X1", {c.fault}));
    SimulatorProcess sim(fleetOf(miners));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();
    ASSERT_EQ(ips.size(), qsizetype(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].fault);
        // Reads the fault back from the simulator before using the miner. If addresses and cases
        // ever fell out of step, this would fail first and name the mismatch, instead of a byte
        // check failing for no visible reason.
        EXPECT_EQ(sim.minerState(ips[qsizetype(i)]).value("faults").toArray().at(0).toString(),
                  cases[i].fault);
        const Exchange ex = cgminerExchange(ips[qsizetype(i)]);
        ASSERT_TRUE(ex.connected);
        cases[i].check(ex);
    }
}

// One miner goes from silent to healthy to offline and back to healthy while the simulator keeps
// running. Each setFaults call replaces the whole set of faults, so an empty list heals the miner.
TEST(SimulatorTest, SilentMinerAcceptsAndNeverAnswersUntilItsFaultIsCleared) {
    SimulatorProcess sim(fleetOf({miner("cgminer", "Antminer S9", {"silent"})}));
    START_OR_FAIL(sim);
    const QString ip = sim.addresses().value(0);

    // Uses its own socket instead of rawExchange, because the state of the connection has to be
    // examined while it is still open.
    QTcpSocket socket;
    socket.connectToHost(ip, kCgminerPort);
    ASSERT_TRUE(socket.waitForConnected(3000)) << "a silent miner still accepts";
    socket.write(kStatsRequest);
    EXPECT_FALSE(socket.waitForReadyRead(1500));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState) << "and keeps the connection open";
    EXPECT_EQ(socket.bytesAvailable(), 0);
    const auto logged = sim.requests({.ip = ip});
    // The request is logged though nothing was sent back. The count of one holds because this
    // comes before the healed exchanges below, which add entries for the same address.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.first().outcome, "silent");
    EXPECT_FALSE(logged.first().respondedAtMs.has_value());

    ASSERT_TRUE(sim.setFaults(ip, {}));
    EXPECT_FALSE(decodeStats(cgminerExchange(ip).all()).isEmpty()) << "answers again once healed";

    // Offline: nothing listens any more, so the connection is refused; back online it answers.
    ASSERT_TRUE(sim.setFaults(ip, {"offline"}));
    EXPECT_FALSE(cgminerExchange(ip).connected);
    ASSERT_TRUE(sim.setFaults(ip, {}));
    EXPECT_FALSE(decodeStats(cgminerExchange(ip).all()).isEmpty());
}

// Covers the three outcomes a client has to tell apart: a token for the right password, 401 for a
// wrong one, and 400 for a body that is not JSON.
TEST(SimulatorTest, FirmwareUnlockGivesATokenOrA401WithJsonErr) {
    SimulatorProcess sim(fleetOf({miner("firmware", "Antminer S19j Pro")}));
    START_OR_FAIL(sim);
    const QString ip = sim.addresses().value(0);

    const auto good =
        http(ip, "POST", "/api/v1/unlock", {{"Content-Type", "application/json"}}, R"({"pw":"tulip"})");
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.header("content-type"), "application/json");
    EXPECT_FALSE(good.json().value("token").toString().isEmpty());

    // The wrong password is the right one plus a character, so a check that compared just the
    // beginning would let it through and fail here.
    const auto bad =
        http(ip, "POST", "/api/v1/unlock", {{"Content-Type", "application/json"}}, R"({"pw":"tulip2"})");
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.header("content-type"), "application/json") << "exactly, so clients read \"err\"";
    EXPECT_TRUE(bad.json().value("err").isString());
    EXPECT_FALSE(bad.json().contains("token"));

    const auto malformed = http(ip, "POST", "/api/v1/unlock", {}, "pw=tulip");
    EXPECT_EQ(malformed.status, 400);
}

// The status endpoint answers without credentials too and tells in its "unlocked" member whether
// it accepted them. That makes it a probe for tokens and API keys that changes nothing on the
// miner.
TEST(SimulatorTest, StatusIsUnlockedExactlyWhenTheRequestIsAuthenticated) {
    SimulatorProcess sim(fleetOf({miner("firmware", "Antminer S19 XP")}));
    START_OR_FAIL(sim);
    const QString ip = sim.addresses().value(0);
    // Returns the raw JSON value rather than a bool. A missing member is then undefined and
    // differs from false, whereas toBool() would turn both into false.
    const auto unlocked = [&](const Headers& h) {
        return http(ip, "GET", "/api/v1/status", h).json().value("unlocked");
    };

    EXPECT_EQ(unlocked({}), QJsonValue(false));
    const QByteArray token = unlockToken(ip);
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(unlocked(bearer(token)), QJsonValue(true));
    EXPECT_EQ(unlocked(bearer("not-a-token")), QJsonValue(false));
    // The key is tried before it is registered. The same header has to be accepted after the
    // registration below and refused again after the deletion, so the three checks together show
    // that the registration is what counts.
    EXPECT_EQ(unlocked({{"x-api-key", "k-123"}}), QJsonValue(false));

    // API keys: added with a token, then they authenticate on their own, until deleted.
    EXPECT_EQ(http(ip, "POST", "/api/v1/apikeys", {}, R"({"description":"ops","key":"k-123"})").status, 401);
    EXPECT_EQ(
        http(ip, "POST", "/api/v1/apikeys", bearer(token), R"({"description":"ops","key":"k-123"})").status,
        200);
    EXPECT_EQ(unlocked({{"x-api-key", "k-123"}}), QJsonValue(true));
    EXPECT_EQ(http(ip, "GET", "/api/v1/settings", {{"x-api-key", "k-123"}}).status, 200);
    // The key authenticates its own deletion, which shows that an API key is enough for commands
    // and not just for reads.
    EXPECT_EQ(
        http(ip, "POST", "/api/v1/apikeys/delete", {{"x-api-key", "k-123"}}, R"({"key":"k-123"})").status,
        200);
    EXPECT_EQ(unlocked({{"x-api-key", "k-123"}}), QJsonValue(false));

    // Reading endpoints answer without authentication; settings and commands do not.
    EXPECT_EQ(http(ip, "GET", "/api/v1/info").status, 200);
    EXPECT_EQ(http(ip, "GET", "/api/v1/layout").status, 200);
    EXPECT_EQ(http(ip, "GET", "/api/v1/summary").status, 200);
    const auto denied = http(ip, "GET", "/api/v1/settings");
    EXPECT_EQ(denied.status, 401);
    EXPECT_TRUE(denied.json().value("err").isString());
}

// Follows commands from both sides: what the request log recorded and how the miner's state
// changed. Later steps build on earlier ones, such as the tokens, the cleared log and the stopped
// miner, so their order matters.
TEST(SimulatorTest, CommandsChangeStateAndShowInTheRequestLog) {
    SimulatorProcess sim(fleetOf({miner("firmware", "Antminer S19j Pro"), miner("firmware", "Antminer S21"),
                                  miner("firmware", "Antminer T19"), miner("cgminer", "Antminer S9")}));
    START_OR_FAIL(sim);
    const QStringList fw = sim.addresses("firmware");
    ASSERT_EQ(fw.size(), 3);
    // Gives the reboot check below its meaning: an uptime under 5 seconds proves a restart only if
    // the miner had been up for much longer before.
    for (const QString& ip : fw)
        EXPECT_GT(sim.minerState(ip).value("uptime_s").toInteger(), 300);

    const QByteArray t0 = unlockToken(fw[0]);
    const QByteArray t2 = unlockToken(fw[2]);
    // Comes after the unlock calls, so that those are not in the log when the requests are
    // examined.
    sim.clearRequests();
    EXPECT_EQ(http(fw[0], "POST", "/api/v1/system/reboot", bearer(t0)).status, 200);
    EXPECT_EQ(http(fw[2], "POST", "/api/v1/system/reboot", bearer(t2)).status, 200);
    EXPECT_EQ(http(fw[1], "POST", "/api/v1/system/reboot", bearer(t0)).status, 401) << "tokens are per miner";

    // Refused requests are listed as well, hence fw[1] with its 401. The requests went out in the
    // order 0, 2, 1 and the result is expected as 0, 1, 2: the list follows the fleet, not the
    // time of sending.
    EXPECT_EQ(sim.addressesWithRequest("POST", "/api/v1/system/reboot"), QStringList({fw[0], fw[1], fw[2]}));
    // Filtering by status separates the miners that obeyed from those that were merely asked. The
    // refused fw[1] drops out here, and its reboot count stays 0 below.
    QStringList accepted;
    for (const auto& r : sim.requests({.path = "/api/v1/system/reboot"}))
        if (r.status == 200)
            accepted.append(r.ip);
    EXPECT_EQ(accepted, QStringList({fw[0], fw[2]}));
    EXPECT_EQ(sim.minerState(fw[0]).value("reboots").toInt(), 1);
    EXPECT_LT(sim.minerState(fw[0]).value("uptime_s").toInteger(), 5) << "a reboot restarts the uptime";
    EXPECT_EQ(sim.minerState(fw[1]).value("reboots").toInt(), 0);

    // Stop and start change the mining state the status and the cgminer API report.
    EXPECT_EQ(http(fw[0], "POST", "/api/v1/mining/stop", bearer(t0)).status, 200);
    EXPECT_EQ(http(fw[0], "GET", "/api/v1/status").json().value("miner_state").toString(), "stopped");
    EXPECT_EQ(statsDetails(decodeStats(cgminerExchange(fw[0]).all())).value("GHS av").toDouble(), 0.0);
    EXPECT_EQ(http(fw[0], "POST", "/api/v1/mining/start", bearer(t0)).status, 200);
    EXPECT_EQ(sim.minerState(fw[0]).value("miner_state").toString(), "mining");

    // Pools as the client writes them: every other member null.
    const QByteArray pools =
        R"({"layout":null,"miner":{"cooling":null,"devfee":null,"hotel_fee":null,"misc":null,)"
        R"("overclock":null,"pools":[{"pass":"x","url":"stratum+tcp://pool.sim.invalid:3333",)"
        R"("user":"rig.5x37"},{"pass":"","url":"","user":""}]},"network":null,"password":null,)"
        R"("regional":null,"ssh":null,"ui":null})";
    const auto saved = http(fw[2], "POST", "/api/v1/settings", bearer(t2), pools);
    EXPECT_EQ(saved.status, 200);
    EXPECT_TRUE(saved.json().value("restart_required").isBool());
    EXPECT_TRUE(saved.json().value("reboot_required").isBool());
    const QJsonArray statePools = sim.minerState(fw[2]).value("pools").toArray();
    // The second pool in the request has empty fields and is still kept as an entry, so the count
    // is two and positions match what the client wrote.
    ASSERT_EQ(statePools.size(), 2);
    EXPECT_EQ(statePools.at(0).toObject().value("user").toString(), "rig.5x37");
    const auto poolRequests = sim.requests({.ip = fw[2], .path = "/api/v1/settings"});
    // Counted before the settings are read back, since that GET goes to the same path and would be
    // a second entry.
    ASSERT_EQ(poolRequests.size(), 1);
    EXPECT_EQ(
        poolRequests.first().json().value("miner").toObject().value("pools").toArray().at(0).toObject().value(
            "user"),
        "rig.5x37");
    EXPECT_EQ(poolRequests.first().header("authorization"), "Bearer " + QString::fromLatin1(t2));
    const auto readBack = http(fw[2], "GET", "/api/v1/settings", bearer(t2)).json();
    EXPECT_EQ(readBack.value("miner").toObject().value("pools").toArray().at(0).toObject().value("user"),
              "rig.5x37");
    // The write above sent null for most of these sections, yet they read back as objects. Null
    // therefore stands for "leave this alone" and not for "erase it".
    for (const char* key : {"miner", "network", "regional", "ssh", "ui", "layout"})
        EXPECT_TRUE(readBack.value(key).isObject()) << key;

    // Password change: the wrong current password is refused, the right one takes effect.
    EXPECT_EQ(
        http(fw[2], "POST", "/api/v1/settings", bearer(t2), R"({"password":{"current":"nope","pw":"p2"}})")
            .status,
        400);
    EXPECT_EQ(
        http(fw[2], "POST", "/api/v1/settings", bearer(t2), R"({"password":{"current":"tulip","pw":"p2"}})")
            .status,
        200);
    EXPECT_EQ(sim.minerState(fw[2]).value("password").toString(), "p2");
    // Checked from both sides: the old password no longer gives a token and the new one does.
    // Looking at the state alone would not show that the unlock endpoint uses the new value.
    EXPECT_TRUE(unlockToken(fw[2], "tulip").isEmpty());
    EXPECT_FALSE(unlockToken(fw[2], "p2").isEmpty());
}

// Builds the multipart body by hand, so that the exact bytes on the wire are known. The log can
// then be checked for the total size, the order of the fields, and the size and hash of the file.
TEST(SimulatorTest, FirmwareUploadIsReadAsAStreamAndCounted) {
    SimulatorProcess::Options options = fleetOf({miner("firmware", "Antminer S19j Pro")});
    // The number passed here comes back as the "after" member of the upload's answer, which is
    // checked below.
    options.extraArguments = {"--after", "30"};
    SimulatorProcess sim(options);
    START_OR_FAIL(sim);
    const QString ip = sim.addresses().value(0);
    const QByteArray token = unlockToken(ip);

    // The odd 17 bytes keep the size off round buffer sizes, so the end of the file does not fall
    // together with the end of a full block. The loop below writes each byte, so none stays
    // uninitialized.
    QByteArray file(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The content is fixed by the index, so runs are repeatable, and the i / 7 term keeps it from
    // simply repeating every 256 bytes. For i = 7 it gives 917 + 1 = 918, whose low byte is 0x96.
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = char((i * 131 + i / 7) & 0xff);
    // The boundary text also appears, incomplete, inside the file to catch a careless delimiter search.
    file.replace(1000, 12, "\r\n--BOUNDAR");
    // The real delimiter is a line break, two dashes and this text. The 12 bytes placed in the
    // file match its start and stop before "Yx42", so a parser has to give them back as file
    // content. They replaced 12 bytes, so the size is unchanged.
    const QByteArray boundary = "BOUNDARYx42";
    const QByteArray body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"keep_settings\"\r\n\r\ntrue\r\n--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"firmware.tar.gz\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        file + "\r\n--" + boundary + "--\r\n";
    // Calls simpleHttp directly to allow 30 seconds, since several megabytes have to be sent and
    // hashed before the answer comes.
    const auto r = simpleHttp(
        ip, kHttpPort, "POST", "/api/v1/firmware/update",
        {{"Authorization", "Bearer " + token}, {"Content-Type", "multipart/form-data; boundary=" + boundary}},
        body, std::chrono::seconds(30));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json().value("after").toInt(), 30);

    const auto logged = sim.requests({.ip = ip, .path = "/api/v1/firmware/update"});
    ASSERT_EQ(logged.size(), 1);
    // This is the size of the whole multipart body, with delimiters and part headers. The size of
    // the file alone is checked on its part below.
    EXPECT_EQ(logged.first().bodyBytes, body.size());
    EXPECT_TRUE(logged.first().body.isEmpty()) << "uploads are counted, not kept";
    const QJsonObject upload = logged.first().upload;
    EXPECT_EQ(upload.value("field_order").toArray(), QJsonArray({"keep_settings", "file"}));
    const QJsonObject part = upload.value("parts").toArray().at(1).toObject();
    EXPECT_EQ(part.value("bytes").toInteger(), file.size());
    EXPECT_EQ(part.value("filename").toString(), "firmware.tar.gz");
    EXPECT_EQ(part.value("content_type").toString(), "application/octet-stream");
    // The hash shows that the content arrived unchanged, including the false delimiter at offset
    // 1000. A matching size would not reveal swapped or altered bytes.
    EXPECT_EQ(part.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(sim.minerState(ip).value("firmware").toObject().value("updates").toInt(), 1);

    const auto unauthenticated =
        simpleHttp(ip, kHttpPort, "POST", "/api/v1/firmware/update",
                   {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
    EXPECT_EQ(unauthenticated.status, 401);
}

// The product talks to miners through Qt's HTTP client: keep-alive reuse, JSON posts and a streamed
// multipart upload must all work against the simulator exactly as they will against devices.
TEST(SimulatorTest, QtHttpClientKeepsConnectionsAliveAndUploadsMultipart) {
    SimulatorProcess sim(fleetOf({miner("firmware", "Antminer S19j Pro")}));
    START_OR_FAIL(sim);
    const QString ip = sim.addresses().value(0);
    QNetworkAccessManager nam;
    // Runs a local event loop until the reply finishes or 20 seconds pass. Both end the loop the
    // same way, so the return value asks the reply itself which of them it was.
    const auto wait = [](QNetworkReply* reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // A reply that has already finished will not emit the signal again, and entering the loop
        // would then just wait for the timer.
        if (!reply->isFinished())
            loop.exec();
        // Deletion is deferred, so the caller can still read the reply after this returns. It has
        // to do so before the next wait(), whose event loop may carry out the deletion.
        reply->deleteLater();
        return reply->isFinished();
    };
    const QUrl base(QStringLiteral("http://%1").arg(ip));

    QNetworkRequest unlock(base.resolved(QUrl("/api/v1/unlock")));
    unlock.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* r = nam.post(unlock, R"({"pw":"tulip"})");
    ASSERT_TRUE(wait(r));
    const QByteArray token =
        QJsonDocument::fromJson(r->readAll()).object().value("token").toString().toLatin1();
    ASSERT_FALSE(token.isEmpty()) << r->errorString().toStdString();

    // The requests go one after another. Qt opens several connections to a host when requests
    // overlap, and the comparison of connection numbers at the end would then prove nothing.
    for (int i = 0; i < 3; ++i) {
        QNetworkRequest status(base.resolved(QUrl("/api/v1/status")));
        status.setRawHeader("Authorization", "Bearer " + token);
        r = nam.get(status);
        ASSERT_TRUE(wait(r));
        EXPECT_EQ(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        EXPECT_TRUE(QJsonDocument::fromJson(r->readAll()).object().value("unlocked").toBool());
    }

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray content(2 * 1024 * 1024 + 5, 'z');
    file.write(content);
    file.flush();
    // Writing left the position at the end of the file, while the upload has to read it from the
    // start.
    file.seek(0);
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart keep;
    keep.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="keep_settings")");
    keep.setBody("true");
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   R"(form-data; name="file"; filename="firmware.tar.gz")");
    part.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    // The part does not take ownership of the device. The file has to stay open until the upload
    // ends, which the wait() below takes care of.
    part.setBodyDevice(&file);
    form->append(keep);
    form->append(part);
    QNetworkRequest upload(base.resolved(QUrl("/api/v1/firmware/update")));
    upload.setRawHeader("Authorization", "Bearer " + token);
    r = nam.post(upload, form);
    // Posting does not take ownership of the form either. As a child of the reply it lives as long
    // as the upload needs it and is freed together with the reply, whose deletion wait()
    // schedules.
    form->setParent(r);
    ASSERT_TRUE(wait(r));
    EXPECT_EQ(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200)
        << r->errorString().toStdString();

    const auto logged = sim.requests({.ip = ip, .path = "/api/v1/firmware/update"});
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.first().upload.value("field_order").toArray(), QJsonArray({"keep_settings", "file"}));
    EXPECT_EQ(logged.first().upload.value("parts").toArray().at(1).toObject().value("bytes").toInteger(),
              content.size());
    const auto statuses = sim.requests({.ip = ip, .path = "/api/v1/status"});
    ASSERT_EQ(statuses.size(), 3);
    // Filtering by path leaves the three status requests. The first and the last carry the same
    // connection number, so the connection outlived the answers between them.
    EXPECT_EQ(statuses[0].connection, statuses[2].connection) << "one kept-alive connection";
}

// Each miner carries one HTTP fault and the last has none. That healthy one gives the reference
// values, so the checks below compare answers of the same model rather than fixed numbers.
TEST(SimulatorTest, HttpFaultsShapeTheAnswers) {
    SimulatorProcess sim(fleetOf({miner("firmware", "Antminer S19j Pro", {"http_500=/api/v1/summary"}),
                                  miner("firmware", "Antminer S19j Pro", {"no_hr_measure"}),
                                  miner("firmware", "Antminer S19j Pro", {"power_usage_only"}),
                                  miner("firmware", "Antminer S19j Pro", {"bad_summary"}),
                                  miner("firmware", "Antminer S19j Pro", {"http_delay=600"}),
                                  miner("firmware", "Antminer S19j Pro")}));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();
    ASSERT_EQ(ips.size(), 6);

    const auto failing = http(ips[0], "GET", "/api/v1/summary");
    EXPECT_EQ(failing.status, 500);
    EXPECT_FALSE(failing.body.isEmpty());
    EXPECT_EQ(http(ips[0], "GET", "/api/v1/info").status, 200) << "only the named path fails";

    EXPECT_FALSE(http(ips[1], "GET", "/api/v1/info").json().contains("hr_measure"));
    const QJsonObject healthy = http(ips[5], "GET", "/api/v1/summary").json().value("miner").toObject();
    const QJsonObject noUnit = http(ips[1], "GET", "/api/v1/summary").json().value("miner").toObject();
    // The healthy miner reports in GH/s, a thousand times the figure in TH/s: 100 without a unit
    // stands for 100000 with one. The 10 percent margin absorbs the variation between two miners'
    // readings.
    EXPECT_NEAR(noUnit.value("hr_average").toDouble() * 1000, healthy.value("hr_average").toDouble(),
                0.1 * healthy.value("hr_average").toDouble())
        << "without a unit the summary is in TH/s, the unit clients assume";

    const QJsonObject usageOnly = http(ips[2], "GET", "/api/v1/summary").json().value("miner").toObject();
    EXPECT_FALSE(usageOnly.contains("power_consumption"));
    // The value has to carry a fraction, so a client that reads it as an integer would be caught
    // out by this variant.
    EXPECT_NE(usageOnly.value("power_usage").toDouble(),
              std::floor(usageOnly.value("power_usage").toDouble()));

    const auto bad = http(ips[3], "GET", "/api/v1/summary");
    // The answer looks successful: the status is 200 and just the "chains" member is absent. A
    // client has to notice this from the content, as the status gives no hint.
    EXPECT_EQ(bad.status, 200);
    EXPECT_FALSE(bad.json().value("miner").toObject().contains("chains"));

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(http(ips[4], "GET", "/api/v1/status").status, 200);
    // The bound lies 50 ms below the configured 600 to allow for timer rounding.
    EXPECT_GE(clock.elapsed(), 550);

    // The firmware summary carries what the client's record requires.
    for (const char* key :
         {"average_hashrate", "best_share", "chains", "chip_temp", "cooling", "devfee", "devfee_percent",
          "found_blocks", "hw_errors", "hw_errors_percent", "instant_hashrate", "miner_status", "miner_type",
          "pcb_temp", "pools", "power_efficiency"})
        EXPECT_TRUE(healthy.contains(key)) << key;
}

namespace {

constexpr qsizetype kMiB = 1024 * 1024;
const QByteArray kGetInfo = "GET /api/v1/info HTTP/1.1\r\nHost: sim\r\n\r\n";

// Where the body of a raw HTTP answer starts (-1 without a complete head).
qsizetype bodyStart(const QByteArray& answer) {
    // The head ends with an empty line, and the 4 added bytes skip its two line breaks: a match at
    // 120 puts the body at 124. Callers use the result both to cut out the head and to count body
    // bytes.
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? -1 : end + 4;
}

} // namespace

// Reads raw sockets, because an HTTP client would reject or hide what is under test here. The
// checks compare the sizes that the answers announce with the bytes that really come, and whether
// the connection then stays open.
TEST(SimulatorTest, HostileHttpAnswersSendTheBytesTheyClaimAndStopWhereTheySay) {
    SimulatorProcess sim(fleetOf({miner("firmware", "Antminer S19j Pro", {"http_chunked_flood=2"}),
                                  miner("firmware", "Antminer S19j Pro", {"http_huge_post=3"}),
                                  miner("firmware", "Antminer S19j Pro", {"http_half_hang"}),
                                  miner("firmware", "Antminer S19j Pro", {"http_drip=200"})}));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();
    ASSERT_EQ(ips.size(), 4);

    {
        SCOPED_TRACE("chunked flood");
        // The miner holds the connection after the flood, so this call lasts its full 2.5 seconds;
        // the flood has to arrive within that time.
        const Exchange ex = rawExchange(ips[0], kHttpPort, kGetInfo, 2500);
        const QByteArray bytes = ex.all();
        const qsizetype body = bodyStart(bytes);
        ASSERT_GT(body, 0);
        EXPECT_TRUE(bytes.left(body).contains("Transfer-Encoding: chunked\r\n"));
        // A real first chunk, then a size line no sum of sizes survives.
        const QByteArray chunks = "a\r\n{\"miner\":\"\r\n7fffffffffffffff\r\n";
        // Chunk sizes are hexadecimal: "a" announces the 10 bytes of {"miner":" and the second
        // line announces the largest signed 64-bit number. Adding the 10 bytes already read to it
        // overflows such a counter.
        EXPECT_EQ(bytes.mid(body, chunks.size()), chunks);
        // The fault's value counts MiB, so 2 means 2097152 bytes after the second size line, far
        // fewer than that line announces.
        EXPECT_EQ(bytes.size() - body - chunks.size(), 2 * kMiB) << "the flood stops at its size";
        EXPECT_FALSE(ex.closedByPeer) << "and then holds the connection";
        EXPECT_EQ(sim.requests({.ip = ips[0]}).value(0).outcome, "streamed");
    }
    {
        SCOPED_TRACE("huge POST answer");
        const QByteArray pw = R"({"pw":"tulip"})";
        const Exchange ex =
            rawExchange(ips[1], kHttpPort,
                        "POST /api/v1/unlock HTTP/1.1\r\nHost: sim\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                            QByteArray::number(pw.size()) + "\r\n\r\n" + pw,
                        20000);
        EXPECT_TRUE(ex.closedByPeer);
        const QByteArray bytes = ex.all();
        const qsizetype body = bodyStart(bytes);
        ASSERT_GT(body, 0);
        // 3145728 is 3 times 1048576. Unlike the flood, this answer keeps its word: the announced
        // length arrives in full and the peer then closes.
        EXPECT_TRUE(bytes.left(body).contains("Content-Length: 3145728\r\n"));
        EXPECT_EQ(bytes.size() - body, 3 * kMiB);
        // Beginning and end are checked instead of the whole 3 MiB. Together they show a JSON
        // object with one huge token string that is properly closed.
        EXPECT_EQ(bytes.mid(body, 10), R"({"token":")");
        EXPECT_TRUE(bytes.endsWith(R"(aaa"})"));
        EXPECT_EQ(http(ips[1], "GET", "/api/v1/info").status, 200) << "GETs are answered as usual";
    }
    {
        SCOPED_TRACE("half an answer, then nothing");
        const Exchange ex = rawExchange(ips[2], kHttpPort, kGetInfo, 1500);
        const QByteArray bytes = ex.all();
        const qsizetype body = bodyStart(bytes);
        ASSERT_GT(body, 0);
        const qsizetype at = bytes.indexOf("Content-Length: ");
        ASSERT_GT(at, 0);
        // The header name with its colon and space is 16 characters long, so the number starts at
        // at + 16 and runs to the next carriage return. With the header at 50 and the return at
        // 69, three digits are cut out.
        const qint64 announced = bytes.mid(at + 16, bytes.indexOf('\r', at) - at - 16).toLongLong();
        EXPECT_GT(announced, 100);
        // Integer division, so an odd length is rounded down: of 301 announced bytes, 150 arrive.
        // The client is left waiting for the rest on an open connection.
        EXPECT_EQ(bytes.size() - body, announced / 2);
        EXPECT_TRUE(bytes.mid(body).startsWith('{'));
        EXPECT_FALSE(ex.closedByPeer);
    }
    {
        SCOPED_TRACE("drip");
        const Exchange ex = rawExchange(ips[3], kHttpPort, kGetInfo, 1500);
        const QByteArray bytes = ex.all();
        const qsizetype body = bodyStart(bytes);
        ASSERT_GT(body, 0);
        EXPECT_TRUE(bytes.left(body).contains("Content-Length: 4194304\r\n"));
        // One byte each 200 ms: a handful in 1.5 s (generous either way), each in its own write.
        EXPECT_GE(bytes.size() - body, 2);
        EXPECT_LE(bytes.size() - body, 12);
        EXPECT_TRUE(bytes.mid(body).startsWith('{'));
        EXPECT_FALSE(ex.closedByPeer);
    }
}

// The same idea for the cgminer port, where no length is announced: a reply ends with a NUL and a
// close. The stalled variants are recognised by the absence of both. The last miner is healthy and
// gives the size of a normal reply.
TEST(SimulatorTest, HostileCgminerRepliesSendTheBytesTheyClaim) {
    SimulatorProcess sim(fleetOf(
        {miner("cgminer", "Antminer S9", {"plain_flood"}),
         miner("cgminer", "Antminer S9", {"plain_flood=1000"}), miner("cgminer", "Antminer S9", {"drip=150"}),
         miner("cgminer", "Antminer S9", {"half_hang"}), miner("cgminer", "Antminer S9", {"no_read"}),
         miner("firmware", "Antminer S19j Pro", {"http_no_read"}), miner("cgminer", "Antminer S9")}));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();
    ASSERT_EQ(ips.size(), 7);

    // Plain-text stats of distinct fixed-width keys in strictly descending order, NUL-terminated.
    const auto floodKeys = [](const QByteArray& reply) {
        // Checks the frame of the reply, cuts out the pairs and gives back their keys in the order
        // received, so that each caller can check their number and width.
        EXPECT_TRUE(reply.startsWith("STATUS=S,"));
        // The length is given because a plain C string would end at its NUL, and the check would
        // then look for the '|' alone.
        EXPECT_TRUE(reply.endsWith(QByteArray("|\0", 2))) << reply.right(16).toStdString();
        // "STATS=0," is 8 characters long, so the pairs start right behind it. The 2 taken off the
        // length below are the closing '|' and the NUL.
        const qsizetype from = reply.indexOf("STATS=0,") + 8;
        const QList<QByteArray> pairs = reply.mid(from, reply.size() - from - 2).split(',');
        QList<QByteArray> keys;
        for (const QByteArray& pair : pairs) {
            EXPECT_TRUE(pair.endsWith('='));
            keys.append(pair.chopped(1));
        }
        // Comparing neighbours is enough: if each key is smaller than the one before it, no key
        // occurs twice. The loop stops at the first fault, as a broken order could otherwise print
        // hundreds of thousands of failures.
        for (qsizetype i = 1; i < keys.size(); ++i)
            if (!(keys[i] < keys[i - 1])) {
                ADD_FAILURE() << "keys out of order at " << i;
                break;
            }
        return keys;
    };
    {
        SCOPED_TRACE("plain flood, what fits in 4 MiB");
        const Exchange ex = cgminerExchange(ips[0], kStatsRequest, 30000);
        EXPECT_TRUE(ex.closedByPeer);
        const QByteArray reply = ex.all();
        EXPECT_LE(reply.size(), 4 * kMiB);
        // Together with the limit above, this pins the size to the last 4096 bytes below 4 MiB, so
        // the flood fills the space instead of merely staying within it.
        EXPECT_GT(reply.size(), 4 * kMiB - 4096);
        const QList<QByteArray> keys = floodKeys(reply);
        // A 4-character key with its '=' and a comma takes 6 bytes. 699000 of them make 4194000
        // bytes, which leaves 304 below the 4194304 of 4 MiB for the text around them.
        EXPECT_EQ(keys.size(), 699'000);
        EXPECT_EQ(keys.value(0).size(), 4);
    }
    {
        SCOPED_TRACE("plain flood of 1000 pairs");
        // Sends the bare word instead of the JSON command, so this form of request has to be
        // understood as well.
        const QList<QByteArray> keys = floodKeys(cgminerExchange(ips[1], "stats").all());
        EXPECT_EQ(keys.size(), 1000);
        // The order is descending, so the last key is the lowest. It is "00" and not "0", as the
        // keys keep a fixed width.
        EXPECT_EQ(keys.value(999), "00");
    }

    // Taken as the yardstick for the half reply below, from a miner of the same model.
    const QByteArray healthy = cgminerExchange(ips[6]).all();
    {
        SCOPED_TRACE("drip");
        const Exchange ex = cgminerExchange(ips[2], kStatsRequest, 1500);
        const QByteArray bytes = ex.all();
        EXPECT_GE(bytes.size(), 3);
        EXPECT_LE(bytes.size(), 15) << "one byte each 150 ms, never all at once";
        EXPECT_TRUE(bytes.startsWith("{\"STATUS\""));
        EXPECT_FALSE(bytes.contains('\0'));
        EXPECT_FALSE(ex.closedByPeer);
    }
    {
        SCOPED_TRACE("half a reply, then nothing");
        const Exchange ex = cgminerExchange(ips[3], kStatsRequest, 1500);
        const QByteArray bytes = ex.all();
        EXPECT_TRUE(bytes.startsWith("{\"STATUS\""));
        EXPECT_FALSE(bytes.contains('\0'));
        // Half is expected, but readings vary and with them the length of a reply. A range from a
        // third to two thirds allows for that: for a healthy reply of 900 bytes, anything between
        // 300 and 600 passes.
        EXPECT_GT(bytes.size(), healthy.size() / 3);
        EXPECT_LT(bytes.size(), healthy.size() * 2 / 3);
        EXPECT_FALSE(ex.closedByPeer);
    }
    {
        SCOPED_TRACE("ports that never read");
        // One miner ignores its cgminer port and the other its HTTP port. Each gets the request
        // that fits its port, so the silence cannot be blamed on a request in the wrong protocol.
        for (const auto& [ip, port] : {std::pair{ips[4], kCgminerPort}, std::pair{ips[5], kHttpPort}}) {
            const Exchange ex = rawExchange(ip, port, port == kHttpPort ? kGetInfo : kStatsRequest, 1000);
            EXPECT_TRUE(ex.connected);
            EXPECT_TRUE(ex.all().isEmpty());
            EXPECT_FALSE(ex.closedByPeer);
            // Every connection is held unread. More than this test's own may have come: ctest runs
            // other simulator tests beside this one, whose programs may knock at a reused address.
            const auto logged = sim.requests({.ip = ip});
            ASSERT_GE(logged.size(), 1);
            for (const auto& entry : logged) {
                EXPECT_EQ(entry.outcome, "unread");
                EXPECT_EQ(entry.protocol, port == kHttpPort ? "http" : "cgminer");
            }
        }
        EXPECT_TRUE(cgminerExchange(ips[5]).all().endsWith('\0')) << "the other port answers";
    }
}

// Device text and tokens are data that a client shows or sends on. The test checks that the
// simulator passes on markup, great length and line breaks without escaping or trimming them,
// since tests of a client's handling depend on that.
TEST(SimulatorTest, HostileDeviceTextAndTokensReachTheClientUnchanged) {
    SimulatorProcess sim(fleetOf({miner("firmware", "Antminer S19j Pro", {"html_model"}),
                                  miner("firmware", "Antminer S19j Pro", {"huge_model=1024"}),
                                  miner("firmware", "Antminer S19j Pro", {"crlf_token"})}));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();
    ASSERT_EQ(ips.size(), 3);

    const QString html = http(ips[0], "GET", "/api/v1/info").json().value("miner").toString();
    EXPECT_TRUE(html.contains("<b ") && html.contains("<img ") && html.contains("Antminer S19j Pro"))
        << html.toStdString();
    const QString type = decodeStats(cgminerExchange(ips[0]).all())
                             .value("STATS")
                             .toArray()
                             .at(0)
                             .toObject()
                             .value("Type")
                             .toString();
    EXPECT_TRUE(type.contains("<a href=")) << "the cgminer API shows the same text";

    const QString huge = http(ips[1], "GET", "/api/v1/info").json().value("miner").toString();
    // The fault's value counts KiB: 1024 of them make exactly 1048576 characters, and the real
    // model name at the start is part of that count.
    EXPECT_EQ(huge.size(), kMiB);
    EXPECT_TRUE(huge.startsWith("Antminer S19j Pro "));

    // The token breaks a request head written with it unchecked: the extra line arrives as a header,
    // and the part before the break still authenticates.
    const QByteArray token = unlockToken(ips[2]);
    ASSERT_TRUE(token.contains("\r\nX-Injected: 1")) << token.toStdString();
    // The request is written by hand, so that the line break in the token really reaches the wire.
    // "Connection: close" makes the miner close after its answer, which ends the exchange before
    // its time limit.
    const Exchange ex = rawExchange(ips[2], kHttpPort,
                                    "GET /api/v1/status HTTP/1.1\r\nHost: sim\r\nConnection: close\r\n"
                                    "Authorization: Bearer " +
                                        token + "\r\n\r\n",
                                    3000);
    const QByteArray answer = ex.all();
    EXPECT_TRUE(answer.contains("\"unlocked\":true")) << answer.toStdString();
    const auto status = sim.requests({.ip = ips[2], .path = "/api/v1/status"});
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0].header("x-injected"), "1");

    // Values are checked, and the faults read back as given.
    EXPECT_FALSE(sim.setFaults(ips[0], {"plain_flood=0"}));
    EXPECT_FALSE(sim.setFaults(ips[0], {"http_drip=soon"}));
    EXPECT_FALSE(sim.setFaults(ips[0], {"huge_model=-1"}));
    ASSERT_TRUE(sim.setFaults(ips[0], {"drip", "http_chunked_flood", "huge_model"}));
    // Faults given without a value read back with their defaults filled in. They also come back in
    // the simulator's own order and not as passed: huge_model was named last and is listed first.
    EXPECT_EQ(sim.minerState(ips[0]).value("faults").toArray(),
              (QJsonArray{"huge_model=1024", "drip=3000", "http_chunked_flood=64"}));
}

TEST(SimulatorTest, FleetIsReproducibleFromItsSeedAndSpreadsFaults) {
    // Leaves out the addresses, because simulators running side by side use different ones and two
    // equal fleets would then never compare equal.
    const auto describe = [](const SimulatorProcess& s) {
        QStringList out;
        for (const auto& v : s.miners()) {
            const auto o = v.toObject();
            out.append(o.value("kind").toString() + '/' + o.value("model").toString() + '/' +
                       o.value("faults").toVariant().toStringList().join(','));
        }
        return out;
    };
    // The first two simulators share the seed 42 and must give the same fleet; the third differs
    // from them in the seed alone, so a different fleet can come from nothing else.
    SimulatorProcess::Options options;
    options.count = 64;
    options.mix = "firmware=50,cgminer=25,faulty=25";
    options.seed = 42;
    SimulatorProcess a(options);
    SimulatorProcess b(options);
    START_OR_FAIL(a);
    START_OR_FAIL(b);
    EXPECT_EQ(describe(a), describe(b));
    EXPECT_EQ(a.addresses().size(), 64);
    options.seed = 43;
    SimulatorProcess c(options);
    START_OR_FAIL(c);
    EXPECT_NE(describe(a), describe(c));

    options.mix = "faulty=1";
    options.count = 32;
    SimulatorProcess faulty(options);
    START_OR_FAIL(faulty);
    QMap<QString, int> kinds;
    // Counts by the name in front of the '=', so "split=80" counts as "split" whatever its value.
    for (const auto& v : faulty.miners())
        ++kinds[v.toObject().value("faults").toArray().at(0).toString().section('=', 0, 0)];
    // 32 miners spread evenly over 16 kinds give exactly two each, which the loop below checks. A
    // new kind of fault in this mix changes both numbers, and the fleet size has to follow.
    EXPECT_EQ(kinds.size(), 16) << "every fault kind is represented";
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        EXPECT_EQ(it.value(), 2) << it.key().toStdString();
}

TEST(SimulatorTest, RefusesNonLoopbackAddressesAndBusyAddresses) {
    QProcess p;
    // Starts the program directly instead of through the helper, to see its exit code and both
    // output streams. The refusal goes to standard error and standard output stays empty.
    p.start(SimulatorProcess::executablePath(), {"--range", "10.0.0.1-10.0.0.4"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(p.readAllStandardError().contains("127."));

    SimulatorProcess first(fleetOf({miner("cgminer", "Antminer S9")}));
    START_OR_FAIL(first);
    SimulatorProcess::Options clash = fleetOf({miner("cgminer", "Antminer S9")});
    // Taking the second octet from the running simulator forces both onto the same addresses. The
    // first one has to stay up until the second has tried to start.
    clash.secondOctet = first.secondOctet();
    SimulatorProcess second(clash);
    EXPECT_FALSE(second.start());
    // A busy address has an exit code of its own, 3, apart from the 2 for a refused range, so a
    // caller can tell a clash from a wrong argument.
    EXPECT_TRUE(second.errorString().contains("code 3")) << second.errorString().toStdString();

    EXPECT_EQ(first.stop(), 0) << "SIGTERM stops it cleanly";
}

TEST(SimulatorTest, FourThousandMinersStartAndAnswer) {
    SimulatorProcess::Options options;
    options.count = 4096;
    options.mix = "firmware=60,cgminer=30,faulty=10";
    options.seed = 7;
    SimulatorProcess sim(options);
    START_OR_FAIL(sim);
    ASSERT_EQ(sim.miners().size(), 4096);

    QStringList healthy;
    QStringList healthyFirmware;
    for (const auto& v : sim.miners()) {
        const auto o = v.toObject();
        if (!o.value("faults").toArray().isEmpty())
            continue;
        healthy.append(o.value("ip").toString());
        if (o.value("kind").toString() == "firmware")
            healthyFirmware.append(o.value("ip").toString());
    }
    // Ten percent of 4096 is about 410 faulty miners, which leaves some 3686 healthy ones. The
    // bound lies a little below that, so it does not depend on the exact draw.
    ASSERT_GT(healthy.size(), 3500);

    // Poll every healthy miner with a bounded number of connections in flight, as a client would.
    struct Poll {
        // The loop runs in one thread, so these counters need no locking. An address moves from
        // pending to in flight, and from there it either raises answered or lands in failed.
        QStringList pending;
        int inFlight = 0;
        int answered = 0;
        QStringList failed = {};
    } poll{healthy};
    QEventLoop loop;
    // Has a name and a type of its own because done, created inside it, starts it again. It is
    // captured by reference, as are poll and loop, so all three have to live until loop.exec()
    // returns.
    std::function<void()> launch = [&] {
        // Fills up to 200 open connections and returns. Each one that ends calls for another
        // round, which keeps the number steady without opening thousands of sockets at once.
        while (poll.inFlight < 200 && !poll.pending.isEmpty()) {
            const QString ip = poll.pending.takeFirst();
            auto* socket = new QTcpSocket(&loop);
            // On the heap, as the signal handlers use it long after this round of the loop is
            // over. It is shared by the read handler and done, and done frees it.
            auto* buffer = new QByteArray;
            ++poll.inFlight;
            // The socket, the buffer and the address are copied, because these locals are gone by
            // the time a signal arrives. The rest is captured by reference.
            const auto done = [&, socket, buffer, ip] {
                // A closing peer can raise both errorOccurred and disconnected, and each leads
                // here. The mark lets the first one through; without it the miner would be counted
                // twice and the buffer deleted twice.
                if (socket->property("done").toBool())
                    return;
                socket->setProperty("done", true);
                if (!decodeStats(*buffer).value("STATS").toArray().isEmpty())
                    ++poll.answered;
                else
                    poll.failed.append(ip);
                --poll.inFlight;
                delete buffer;
                socket->deleteLater();
                // Both conditions are needed: an empty list alone would end the test while the
                // last 200 miners are still answering. Otherwise the next round starts from the
                // event loop, not from inside this socket's signal.
                if (poll.pending.isEmpty() && poll.inFlight == 0)
                    loop.quit();
                else
                    QTimer::singleShot(0, &loop, launch);
            };
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket] { socket->write(kStatsRequest); });
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket, buffer] { *buffer += socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, done);
            // A refused connection never becomes connected, so it raises no disconnected signal
            // and has to be finished here. While the socket still counts as connected, the
            // disconnected signal is left to do it.
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, done](auto) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    done();
            });
            socket->connectToHost(ip, kCgminerPort);
        }
    };
    launch();
    // Bounds the whole poll at 60 seconds. If it fires, the miners still pending are missing from
    // answered, and the comparison below fails instead of the test hanging.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(poll.answered, healthy.size())
        << "first failures: " << poll.failed.mid(0, 5).join(' ').toStdString();

    // A sample of the firmware miners across the whole range answers the HTTP API too.
    for (qsizetype i = 0; i < healthyFirmware.size(); i += 97)
        EXPECT_EQ(http(healthyFirmware[i], "GET", "/api/v1/info").status, 200)
            << healthyFirmware[i].toStdString();
}

namespace {

// A Digest answer computed here from the RFC's formulas, apart from the product's client.
QByteArray stockDigest(const QByteArray& challengeHeader, const QByteArray& password,
                       const QByteArray& method, const QByteArray& uri, const QByteArray& nc) {
    // Gives the hash as hexadecimal text, because the outer hash below is computed over the text
    // of the inner ones and not over their raw bytes.
    const auto md5 = [](const QByteArray& t) {
        return QCryptographicHash::hash(t, QCryptographicHash::Md5).toHex();
    };
    // The 7 is the length of nonce=" with its quote, so the value starts right behind it and runs
    // to the closing quote.
    const qsizetype at = challengeHeader.indexOf("nonce=\"") + 7;
    const QByteArray nonce = challengeHeader.mid(at, challengeHeader.indexOf('"', at) - at);
    const QByteArray realm = "antMiner Configuration";
    // A fixed value makes the answer depend on the arguments alone. What changes from one request
    // to the next is the count nc, which the caller supplies.
    const QByteArray cnonce = "0a4f113b";
    // Password and realm enter through the first inner hash, method and path through the last. An
    // answer computed for one request therefore does not fit another path or method, and the
    // callers compute a new one each time.
    const QByteArray response = md5(md5("root:" + realm + ':' + password) + ':' + nonce + ':' + nc + ':' +
                                    cnonce + ":auth:" + md5(method + ':' + uri));
    return "Digest username=\"root\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", algorithm=MD5, response=\"" + response + "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce +
           "\"";
}

} // namespace

// Works through one Digest session on the factory miner: a single challenge serves all its
// requests, with the count rising from 1 to 4. A step inserted in between has to use a count of
// its own and shift the later ones.
TEST(SimulatorTest, StockMinersServeTheWebInterfaceBehindDigestAndCgminerBeside) {
    QJsonObject secret = miner("stock", "Antminer S19j Pro");
    secret.insert("password", "own-pw");
    SimulatorProcess sim(fleetOf({miner("stock", "Antminer S19j Pro"), secret}));
    START_OR_FAIL(sim);
    const QString factory = sim.addresses().value(0);
    const QString own = sim.addresses().value(1);
    EXPECT_EQ(sim.miners().at(0).toObject().value("kind").toString(), "stock");

    const QByteArray path = "/cgi-bin/get_miner_conf.cgi";
    const auto challenged = http(factory, "GET", path);
    EXPECT_EQ(challenged.status, 401);
    // Obtained from a request without credentials. The nonce in it stays valid for the requests
    // that follow, so no further challenge is fetched for this miner.
    const QByteArray challenge = challenged.header("www-authenticate");
    EXPECT_TRUE(challenge.startsWith("Digest realm=\"antMiner Configuration\"")) << challenge.toStdString();
    EXPECT_TRUE(challenge.contains("qop=\"auth\"")) << challenge.toStdString();

    const auto conf = http(factory, "GET", path,
                           {{"Authorization", stockDigest(challenge, "root", "GET", path, "00000001")}});
    EXPECT_EQ(conf.status, 200);
    EXPECT_EQ(conf.json().value("pools").toArray().size(), 3);
    EXPECT_EQ(conf.json().value("bitmain-work-mode").toString(), "0");
    // A count used before is a replay; the next one is fine.
    EXPECT_EQ(http(factory, "GET", path,
                   {{"Authorization", stockDigest(challenge, "root", "GET", path, "00000001")}})
                  .status,
              401);
    EXPECT_EQ(http(factory, "GET", path,
                   {{"Authorization", stockDigest(challenge, "root", "GET", path, "00000002")}})
                  .status,
              200);

    // The fleet file's password replaces the factory one.
    const QByteArray ownChallenge = http(own, "GET", path).header("www-authenticate");
    // The factory password is tried on the second miner with count 1 and the right one with count
    // 2. The second result then does not depend on whether the refused attempt used up its count.
    EXPECT_EQ(http(own, "GET", path,
                   {{"Authorization", stockDigest(ownChallenge, "root", "GET", path, "00000001")}})
                  .status,
              401);
    EXPECT_EQ(http(own, "GET", path,
                   {{"Authorization", stockDigest(ownChallenge, "own-pw", "GET", path, "00000002")}})
                  .status,
              200);

    // A configuration write changes the keys it sends and keeps the others.
    const QByteArray setPath = "/cgi-bin/set_miner_conf.cgi";
    const QByteArray write = R"({"miner-mode":1})";
    const auto written = http(factory, "POST", setPath,
                              {{"Authorization", stockDigest(challenge, "root", "POST", setPath, "00000003")},
                               {"Content-Type", "application/json"}},
                              write);
    EXPECT_EQ(written.json().value("code").toString(), "M000");
    const QJsonObject state = sim.minerState(factory);
    // The mode was sent as the number 1 and is stored as the string "1", the form in which the
    // configuration read above also shows it.
    EXPECT_EQ(state.value("stock").toObject().value("work_mode").toString(), "1");
    EXPECT_FALSE(state.value("mining").toBool());
    // The write did not mention the pools, so they have to equal the ones read before it. This is
    // what shows a merge instead of a replacement.
    EXPECT_EQ(state.value("stock").toObject().value("conf").toObject().value("pools"),
              conf.json().value("pools"));

    // Readings stay on the cgminer API.
    EXPECT_FALSE(decodeStats(cgminerExchange(factory).all()).value("STATS").toArray().isEmpty());

    // A reboot keeps the miner asleep: the mode is stored.
    EXPECT_EQ(
        http(factory, "GET", "/cgi-bin/reboot.cgi",
             {{"Authorization", stockDigest(challenge, "root", "GET", "/cgi-bin/reboot.cgi", "00000004")}})
            .status,
        200);
    EXPECT_EQ(sim.minerState(factory).value("reboots").toInt(), 1);
    EXPECT_FALSE(sim.minerState(factory).value("mining").toBool());
}

TEST(SimulatorTest, StockMinersComeFromTheMixToo) {
    // The mix gives relative weights, not percentages: 1 and 1 divide the six miners into three of
    // each kind.
    SimulatorProcess::Options options;
    options.count = 6;
    options.mix = QStringLiteral("stock=1,cgminer=1");
    SimulatorProcess sim(options);
    START_OR_FAIL(sim);
    EXPECT_EQ(sim.addresses("stock").size(), 3);
    EXPECT_EQ(sim.addresses("cgminer").size(), 3);
    const QString ip = sim.addresses("stock").value(0);
    // Generated stock miners ask for Digest credentials too, and without a fleet file they carry
    // the factory password checked below.
    EXPECT_EQ(http(ip, "GET", "/cgi-bin/get_system_info.cgi").status, 401);
    EXPECT_EQ(sim.minerState(ip).value("password").toString(), "root");
}
