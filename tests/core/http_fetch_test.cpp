// The lean GET of the reading requests against a scripted server on loopback: what it sends, how it
// reads answers however they arrive, and how it fails.

#include "core/net/http_fetch.h"
#include "support/test_support.h"
#include "support/worker_loop.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One write of the server's answer, `afterMs` after the one before (or after the request).
struct Write {
    // The delays add up, because a write's timer starts only once the write before it is done: the
    // seven-piece answer below, with 0 ms and then six times 20 ms, takes at least 120 ms.
    int afterMs = 0;
    QByteArray bytes;
};

// What the server does once it has read a request head: its writes in order, then it closes the
// connection or keeps it open without a word.
struct Script {
    // An empty list sends nothing: with closeAfter the connection ends as soon as the request head
    // is read, without it the client waits until its own limit cuts the exchange.
    std::vector<Write> writes;
    // False makes the client find the end of the answer by its length or its last chunk alone; a
    // body without either can end only by the close.
    bool closeAfter = true;
};

// Answers every connection with the same script; keeps the last request head it read.
class ScriptServer {
public:
    // Port 0 lets the system pick a free port, which port() then reports, so tests do not collide
    // over a fixed one. A failed listen is only recorded; each test asks listening() where it
    // matters.
    explicit ScriptServer(Script script) : script_(std::move(script)) {
        listening_ = server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }
    bool listening() const { return listening_; }
    quint16 port() const { return server_.serverPort(); }
    const QByteArray& requestHead() const { return head_; }
    // Everything the connections sent, in order.
    const QByteArray& received() const { return received_; }

private:
    void accept() {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // emptied here.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // The buffer belongs to this connection and must outlive accept(), since the handler
            // below fills it over as many reads as the request takes; the shared pointer keeps it
            // as long as the handler exists.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                const QByteArray bytes = socket->readAll();
                received_ += bytes;
                *head += bytes;
                // The request may arrive in pieces, even with the empty line cut in two, so the
                // search runs over all that was read so far and not over the latest bytes.
                const qsizetype end = head->indexOf("\r\n\r\n");
                // A filled head_ means the script has started. Body bytes that come in a later
                // read are still added to received_ but must not start the writes a second time.
                // The mark is kept per server, so a test makes a new server for each exchange.
                if (end < 0 || !head_.isEmpty())
                    return;
                // The cut falls before the CR LF of the last header line, so that line alone is
                // kept without its line end; the checks on the last line rely on this.
                head_ = head->left(end);
                play(socket, 0);
            });
        }
    }

    // Performs write number `next` and calls itself for the one after, so the writes keep their
    // order without ever blocking the event loop. The guarded pointer turns null if the socket is
    // deleted in the meantime, which ends the chain.
    void play(QPointer<QTcpSocket> socket, std::size_t next) {
        if (!socket)
            return;
        if (next == script_.writes.size()) {
            // The close waits until the bytes already written have gone out, so the last write is
            // not lost.
            if (script_.closeAfter)
                socket->disconnectFromHost();
            return;
        }
        // With the socket as context the timer dies with it, so the raw use of the socket inside
        // is never reached after its deletion. Even a delay of 0 goes through the event loop.
        QTimer::singleShot(script_.writes[next].afterMs, socket, [this, socket, next] {
            socket->write(script_.writes[next].bytes);
            // Hands the piece to the system now and not on a later pass of the loop, which helps
            // to keep the pieces of one answer apart on their way.
            socket->flush();
            play(socket, next + 1);
        });
    }

    Script script_;
    QTcpServer server_;
    bool listening_ = false;
    QByteArray head_;
    QByteArray received_;
};

// The road the test runs its exchanges on (its parameter).
Road road = Road::testThread;

// Runs one exchange on the current road and returns its result. Host and port are set here over
// whatever the request held, and an empty path gets a default one, so a test fills in only what it
// is about.
HttpFetchResult fetch(quint16 port, HttpFetchRequest request = {}) {
    request.host = QStringLiteral("127.0.0.1");
    request.port = port;
    if (request.path.isEmpty())
        request.path = "/api/v1/summary";
    // The request is captured by value: on a worker the exchange must not depend on this
    // function's own variables.
    const auto outcome = runOnRoad<HttpFetchResult>(road, [request] { return httpFetch(request); });
    // An exchange that hangs or throws fails the test here and yields a default result, so `value`
    // is read only when there is one.
    if (!outcome.finished) {
        ADD_FAILURE() << "the exchange did not end";
        return {};
    }
    if (outcome.error) {
        ADD_FAILURE() << "the exchange threw";
        return {};
    }
    return *outcome.value;
}

// Each test runs once per road. SetUp copies the parameter into the global that fetch() reads,
// which spares the helpers a further argument; it has to happen before the first fetch of a test.
class HttpFetch : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override { road = GetParam(); }
};

// The length is taken from the body itself, so the two cannot disagree: "{}" is announced as 2
// bytes.
QByteArray answerWithLength(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

TEST_P(HttpFetch, SendsOneGetWithTheHostTheCloseAndTheGivenHeaders) {
    ScriptServer server({{{0, answerWithLength("{}")}}});
    ASSERT_TRUE(server.listening());
    HttpFetchRequest request;
    request.path = "/api/v1/status";
    request.headers = {{"Authorization", "Bearer abc"}};
    const HttpFetchResult result = fetch(server.port(), request);
    ASSERT_TRUE(result.answered()) << qPrintable(result.error);

    // Splitting at LF leaves the CR at the end of each line but the last, which is why the
    // expected lines below carry "\r" and the Authorization line does not.
    const QList<QByteArray> lines = server.requestHead().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(server.requestHead().startsWith("GET /api/v1/status HTTP/1.1\r\n"));
    // A head of four lines has three line ends. A bare LF would add a line without adding a CR LF,
    // and the two counts would part.
    EXPECT_EQ(server.requestHead().count("\r\n"), lines.size() - 1) << "every line ends in CR LF";
    EXPECT_TRUE(lines.contains("Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r"));
    EXPECT_TRUE(lines.contains("Connection: close\r"));
    EXPECT_TRUE(lines.contains("Authorization: Bearer abc")) << "the last line, before the empty one";
}

TEST_P(HttpFetch, SendsAShortBodyWithItsLengthAndKeepsTheFirstChallenge) {
    // Two challenges whose header names differ in case: both must be recognised as the same
    // header, and the first, the Digest one, must be kept and not be overwritten by the Basic one.
    ScriptServer server(
        {{{0, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"1\"\r\n"
              "www-authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n\r\n"}}});
    ASSERT_TRUE(server.listening());
    HttpFetchRequest request;
    request.method = "POST";
    request.path = "/cgi-bin/blink.cgi";
    request.contentType = "application/json";
    request.body = R"({"blink":"true"})";
    const HttpFetchResult result = fetch(server.port(), request);
    ASSERT_TRUE(result.answered()) << qPrintable(result.error);
    EXPECT_EQ(result.status, 401);
    EXPECT_EQ(result.authenticate, R"(Digest realm="a", nonce="1")");

    EXPECT_TRUE(server.requestHead().startsWith("POST /cgi-bin/blink.cgi HTTP/1.1\r\n"));
    const QList<QByteArray> lines = server.requestHead().split('\n');
    EXPECT_TRUE(lines.contains("Content-Type: application/json\r"));
    // The body {"blink":"true"} is 16 bytes long; the expected length has to follow if the body
    // changes.
    EXPECT_TRUE(lines.contains("Content-Length: 16")) << "the last line, before the empty one";
    // Checked on all bytes received, since the head ends before the empty line. Matching the very
    // end also shows that nothing is sent after the body.
    EXPECT_TRUE(server.received().endsWith("\r\n\r\n"
                                           R"({"blink":"true"})"));

    // A GET says nothing of a body, as before.
    ScriptServer plain({{{0, answerWithLength("{}")}}});
    ASSERT_TRUE(fetch(plain.port()).answered());
    EXPECT_FALSE(plain.requestHead().contains("Content-Length"));
    EXPECT_FALSE(plain.requestHead().contains("Content-Type"));
}

// Every way a server may deliver an answer, and every way it may fail to.
TEST_P(HttpFetch, ReadsAnswersHoweverTheyArriveAndFailsWithTheOperatorsText) {
    // 34 bytes. The chunked case sends 5 of them first and announces the other 29 as 1d in hex,
    // then delivers these as 10 and 19 bytes in two writes, so the second chunk is still open when
    // a read ends.
    const QByteArray body = R"({"miner":{"hr":1234.5},"note":"x"})";
    // Three times the 100 byte limit of the size cases, whether sent whole or cut to length.
    const QByteArray big(300, 'a');
    struct Case {
        const char* name;
        Script script;
        // The limit counts body bytes only: heads, chunk sizes and trailers are not part of it.
        qint64 maxBodyBytes;
        int status; // 0: no answer expected
        QByteArray body;
        QByteArray contentType;
        QString error;
    };
    // Chunk sizes are hexadecimal: 32 and 32 are 50 + 50 = 100 bytes and just fit, 32 and 33 make
    // 101, and two of 40 make 128. The seventeen-digit size is 2 to the power of 64, which would
    // come out as 0 if cut to 64 bits, while the long row of zeros is still a plain 5. Scripts
    // that keep the connection open show that the client decides without waiting for a close.
    const std::vector<Case> cases = {
        {"whole answer at once", {{{0, answerWithLength(body)}}}, 4096, 200, body, "application/json", {}},
        {"head and body split at every awkward place",
         {{{0, "HTT"},
           {20, "P/1.1 200 OK\r"},
           {20, "\nContent-Le"},
           {20, "ngth: " + QByteArray::number(body.size()) + "\r\nContent-Type: application/json\r\n"},
           {20, "\r"},
           {20, "\n" + body.left(5)},
           {20, body.mid(5)}},
          false},
         4096,
         200,
         body,
         "application/json",
         {}},
        {"chunked, with an extension and a trailer, split inside a chunk",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"},
           {10, "5;ext=1\r\n" + body.left(5) + "\r\n"},
           {10, QByteArray::number(body.size() - 5, 16) + "\r\n" + body.mid(5, 10)},
           {10, body.mid(15) + "\r\n0\r\nX-Trailer: t\r\n\r\n"}},
          false},
         4096,
         200,
         body,
         "application/json",
         {}},
        {"body up to the close when no length is given",
         {{{0, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst"}, {20, " second"}}},
         4096,
         200,
         "first second",
         "text/plain",
         {}},
        {"an interim answer before the real one",
         {{{0, "HTTP/1.1 100 Continue\r\n\r\n"}, {10, answerWithLength(body)}}},
         4096,
         200,
         body,
         "application/json",
         {}},
        {"an error status is an answer, with its body and reason",
         {{{0, "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n"
               R"({"err":"Unauthoriz"})"}}},
         4096,
         401,
         R"({"err":"Unauthoriz"})",
         "application/json",
         {}},
        {"declared body over the limit",
         {{{0, answerWithLength(big)}}, false},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is larger than 100 bytes")},
        {"chunked body growing over the limit",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + big.left(64) + "\r\n"},
           {10, "40\r\n" + big.left(64) + "\r\n"}},
          false},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is larger than 100 bytes")},
        {"body up to the close growing over the limit",
         {{{0, "HTTP/1.1 200 OK\r\n\r\n" + big}}, false},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is larger than 100 bytes")},
        // The body's bound holds for every size a device may announce: each is weighed against
        // what is left of the limit, so no sum overflows, however many digits the size has.
        {"chunk size that would overflow the body's count",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7fffffffffffffff\r\n"},
           {10, big},
           {10, big}},
          false},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is larger than 100 bytes")},
        {"chunk size beyond sixteen hex digits",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n" + big}}, false},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is larger than 100 bytes")},
        {"chunk size with leading zeros",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000000000000000005\r\nhello\r\n"
               "0\r\n\r\n"}}},
         100,
         200,
         "hello",
         {},
         {}},
        {"chunks filling the limit exactly",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + big.left(50) + "\r\n32\r\n" +
                   big.left(50) + "\r\n0\r\n\r\n"}}},
         100,
         200,
         big.left(100),
         {},
         {}},
        {"chunks passing the limit by one byte",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + big.left(50) + "\r\n33\r\n" +
                   big.left(51) + "\r\n0\r\n\r\n"}}},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is larger than 100 bytes")},
        {"chunk size with a prefix or sign",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n"}}},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is not valid HTTP")},
        {"declared length beyond any number",
         {{{0, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n" + big}}, false},
         100,
         0,
         {},
         {},
         QStringLiteral("The answer is not valid HTTP")},
        {"body up to the close filling the limit exactly",
         {{{0, "HTTP/1.1 200 OK\r\n\r\n" + big.left(50)}, {10, big.left(50)}}},
         100,
         200,
         big.left(100),
         {},
         {}},
        {"connection closed before the body is complete",
         {{{0, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"}}},
         4096,
         0,
         {},
         {},
         QStringLiteral("Connection closed")},
        {"connection closed without a word", {{}}, 4096, 0, {}, {}, QStringLiteral("Connection closed")},
        {"no answer at all",
         {{}, false},
         4096,
         0,
         {},
         {},
         QStringLiteral("Receiving the answer timed out after 0.3 s")},
        {"head that never ends",
         {{{0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"}}, false},
         4096,
         0,
         {},
         {},
         QStringLiteral("The answer did not arrive in full within 0.3 s")},
        {"answer that stops half way",
         {{{0, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf"}}, false},
         4096,
         0,
         {},
         {},
         QStringLiteral("The answer did not arrive in full within 0.3 s")},
        {"not HTTP at all",
         {{{0, "SSH-2.0-OpenSSH\r\n"}}},
         4096,
         0,
         {},
         {},
         QStringLiteral("The answer is not valid HTTP")},
        {"broken chunk size",
         {{{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}}},
         4096,
         0,
         {},
         {},
         QStringLiteral("The answer is not valid HTTP")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server(c.script);
        ASSERT_TRUE(server.listening());
        HttpFetchRequest request;
        // The expected texts spell this limit as 0.3 s, so both change together. It must also
        // leave room for the slowest answer that is to be read, which takes about 120 ms.
        request.receiveMs = 300;
        request.maxBodyBytes = c.maxBodyBytes;
        const HttpFetchResult result = fetch(server.port(), request);
        // A failed exchange is judged by its text alone; the other expectations of the case are
        // left empty and not looked at.
        if (c.status == 0) {
            EXPECT_FALSE(result.answered());
            EXPECT_EQ(result.error, c.error);
            continue;
        }
        ASSERT_TRUE(result.answered()) << qPrintable(result.error);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.body, c.body);
        EXPECT_EQ(result.contentType, c.contentType);
        // The reason is compared only for the 401 case, where an operator's message may need it;
        // the table has no column for it.
        if (c.status == 401) {
            EXPECT_EQ(result.reasonPhrase, QStringLiteral("Unauthorized"));
        }
    }
}

// A device that drips its answer, each piece well within the receive limit, is cut at that limit
// counted from the request: what keeps arriving does not extend it. An answer that comes whole
// within the limit is read, however it is cut up.
TEST_P(HttpFetch, ReceiveLimitBoundsTheWholeAnswerWhateverKeepsComing) {
    struct Case {
        const char* name;
        // Also decides the form of the pieces: a chunked head gets chunks, a head without its
        // empty line gets more header lines, and any other gets plain body bytes.
        QByteArray head;
        int pieces;
        // Forty pieces at 100 ms would take 4 s against a limit of 0.7 s, though each gap is far
        // below the limit. Ten pieces at 5 ms need about 50 ms and fit well.
        int everyMs;
        bool answered;
    };
    const Case cases[] = {
        {"a large declared body, a byte at a time", "HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\n", 40,
         100, false},
        {"a chunked body, a chunk at a time", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 40,
         100, false},
        {"a head, a header line at a time", "HTTP/1.1 200 OK\r\n", 40, 100, false},
        {"a short body in quick pieces", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 10, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray head(c.head);
        // The connection stays open, so only the limit or a complete body can end the exchange.
        Script script{{{0, head}}, false};
        for (int i = 0; i < c.pieces; ++i) {
            // Each piece is valid where it lands, one body byte, one chunk of one byte or one
            // whole header line, so that time is the only reason to fail.
            QByteArray piece = "x";
            if (head.contains("chunked"))
                piece = "1\r\nx\r\n";
            else if (!head.contains("\r\n\r\n"))
                piece = "X-Drip: x\r\n";
            script.writes.push_back({c.everyMs, piece});
        }
        ScriptServer server(script);
        ASSERT_TRUE(server.listening());
        HttpFetchRequest request;
        request.receiveMs = 700;
        const HttpFetchResult result = fetch(server.port(), request);
        if (c.answered) {
            ASSERT_TRUE(result.answered()) << qPrintable(result.error);
            EXPECT_EQ(result.body, QByteArray(c.pieces, 'x'));
            continue;
        }
        // The kind is checked besides the text, as the same cut must be told from a refused
        // connection or a malformed answer.
        EXPECT_EQ(result.failure, HttpFetchResult::Failure::receiveTimeout);
        EXPECT_EQ(result.error, QStringLiteral("The answer did not arrive in full within 0.7 s"));
    }
}

TEST_P(HttpFetch, RefusedAndNeverAcceptedConnections) {
    // A port nobody listens on.
    quint16 closedPort = 0;
    {
        // Listening for a moment finds a port that is free. The probe has to be gone before the
        // fetch, hence the inner block: while it listens, the connection would be taken.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        closedPort = probe.serverPort();
    }
    EXPECT_EQ(fetch(closedPort).error, QStringLiteral("Connection refused"));

    // A listener whose accept queue is full and never served drops further connection attempts,
    // the way an address without a host stays silent on a real network.
    QTcpServer full;
    // Has to come before listen(), which passes the size on to the system.
    full.setListenBacklogSize(1);
    ASSERT_TRUE(full.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // Connections now stay in the system's queue, since the server no longer takes them out.
    full.pauseAccepting();
    // The sockets must live until the fetch is over, as a destroyed one could free its place. Four
    // are used for a queue of one because a system may admit more than the size asked for.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QStringLiteral("127.0.0.1"), full.serverPort());
    }
    // The condition never holds, so this just runs the event loop for 200 ms and lets the fillers'
    // attempts reach the queue first.
    spinUntil([] { return false; }, 200);
    HttpFetchRequest request;
    request.connectMs = 300;
    const HttpFetchResult silent = fetch(full.serverPort(), request);
    EXPECT_FALSE(silent.answered());
    EXPECT_EQ(silent.error, QStringLiteral("Connection timed out after 0.3 s"));
}

INSTANTIATE_TEST_SUITE_P(Roads, HttpFetch, ::testing::Values(Road::testThread, Road::workerLoop), roadName);
