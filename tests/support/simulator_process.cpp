/*
 * Runs the fleet simulator for a test, as a child process or through a spawner service on
 * loopback, and talks to it over small blocking HTTP calls. start() picks a 127.x block and hands
 * it to attempt(), which launches the simulator, reads its first line for the control port and
 * fetches the miner list. Later calls go through control() to that port, so they need a start()
 * that returned true. While remoteId_ is not zero, isRunning() and stop() ask the spawner instead
 * of looking at the local process.
 */
#include "support/simulator_process.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

#ifndef VANTORQ_SIMULATOR_PATH
#define VANTORQ_SIMULATOR_PATH "" // no simulator in this build: start() reports it
#endif

namespace {

// The simulator's exit code for a taken address. attempt() turns this code alone into
// AddressInUse, the one result that lets start() go on to another octet.
constexpr int kExitAddressInUse = 3;
constexpr int kMaxAttempts = 8;

// A Windows test under Wine can start the Linux simulator but neither wait for it nor signal it:
// the Windows test run (scripts/windows/test.sh) starts a small service on loopback that does
// both, and names its port in VANTORQ_SIMULATOR_SPAWNER. Named, it is used on Linux too.
quint16 spawnerPort() {
    // An unset variable, or one that is not a number, reads as 0, which the callers take to mean
    // that there is no spawner.
    return quint16(qEnvironmentVariableIntValue("VANTORQ_SIMULATOR_SPAWNER"));
}

// Sends a GET without a payload and any other method with the body as compact JSON. When no answer
// comes, the status is 0 and json() is empty, so fields read from it take their default values.
SimpleHttpReply callSpawner(const QByteArray& method, const QString& pathAndQuery, const QJsonObject& body,
                            std::chrono::milliseconds timeout) {
    const QByteArray payload =
        method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return simpleHttp(QStringLiteral("127.0.0.1"), spawnerPort(), method, pathAndQuery.toUtf8(),
                      {{"Content-Type", "application/json"}}, payload, timeout);
}

QJsonObject objectOf(const QByteArray& bytes) {
    const auto doc = QJsonDocument::fromJson(bytes);
    return doc.isObject() ? doc.object() : QJsonObject{};
}

} // namespace

// Compares names as bytes, so the caller must pass lower case, the form in which simpleHttp()
// stores them. Of repeated headers the first one wins; a missing header gives an empty value.
QByteArray SimpleHttpReply::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QJsonObject SimpleHttpReply::json() const {
    return objectOf(body);
}

// Sends one request and reads until the announced length has arrived, the peer has closed or the
// time is up. One deadline covers connecting and reading together. Status stays 0 and error is set
// if the connection fails or no complete header block arrives.
SimpleHttpReply simpleHttp(const QString& host, quint16 port, const QByteArray& method,
                           const QByteArray& path, const QList<QPair<QByteArray, QByteArray>>& headers,
                           const QByteArray& body, std::chrono::milliseconds timeout) {
    SimpleHttpReply reply;
    QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        reply.error = socket.errorString();
        return reply;
    }
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + host.toLatin1() +
                         "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray in;
    qsizetype expected = -1;
    qsizetype headEnd = -1;
    for (;;) {
        in += socket.readAll();
        if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
            const auto m = QRegularExpression(QStringLiteral("\r\ncontent-length:\\s*(\\d+)"),
                                              QRegularExpression::CaseInsensitiveOption)
                               .match(QString::fromLatin1(in.left(headEnd + 2)));
            // Counts from the start of the answer: with headEnd at 100 and a Content-Length of 20,
            // the 4 bytes of the blank line make it 124. Without the header it stays -1 and the
            // close of the connection ends the body.
            if (m.hasMatch())
                expected = headEnd + 4 + m.captured(1).toLongLong();
        }
        if ((expected >= 0 && in.size() >= expected) || deadline.hasExpired())
            break;
        // Bytes still buffered after the close are read first; leaving as soon as the state
        // changes would lose the tail of the answer.
        if (socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    if (headEnd < 0) {
        reply.error = deadline.hasExpired() ? QStringLiteral("timed out") : QStringLiteral("no answer");
        return reply;
    }
    // The lines keep their carriage return, which trimmed() takes off the headers below. From a
    // first line HTTP/1.1 200 OK the second word gives 200; a line without a second word gives 0.
    const QList<QByteArray> lines = in.left(headEnd).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers.append(
                {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    reply.body = expected >= 0 ? in.mid(headEnd + 4, expected - headEnd - 4) : in.mid(headEnd + 4);
    return reply;
}

QJsonObject SimulatedRequest::json() const {
    return objectOf(body);
}

SimulatorProcess::SimulatorProcess() : SimulatorProcess(Options{}) {}

SimulatorProcess::SimulatorProcess(Options options) : options_(std::move(options)) {}

SimulatorProcess::~SimulatorProcess() {
    stop();
}

QString SimulatorProcess::executablePath() {
    return QStringLiteral(VANTORQ_SIMULATOR_PATH);
}

bool SimulatorProcess::isRunning() const {
    if (remoteId_ != 0) {
        const auto r =
            callSpawner("GET", QStringLiteral("/running?id=%1").arg(remoteId_), {}, std::chrono::seconds(10));
        return r.json().value(QStringLiteral("running")).toBool();
    }
    return process_ && process_->state() == QProcess::Running;
}

// Ends whichever kind of simulator is held and forgets it, so a second call returns -1. It leaves
// error_ alone, which lets attempt() set its message before calling stop().
int SimulatorProcess::stop() {
    if (remoteId_ != 0) {
        const auto r = callSpawner("POST", QStringLiteral("/stop"), {{QStringLiteral("id"), remoteId_}},
                                   std::chrono::seconds(30));
        remoteId_ = 0;
        return r.json().value(QStringLiteral("exitCode")).toInt(-1);
    }
    if (!process_)
        return -1;
    int code = -1;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate(); // SIGTERM
        // Fifteen seconds for an orderly end, then a kill. The code stays -1 after a kill or a
        // crash, so 0 means that the simulator exited by itself.
        if (!process_->waitForFinished(15000)) {
            process_->kill();
            process_->waitForFinished(5000);
        } else if (process_->exitStatus() == QProcess::NormalExit) {
            code = process_->exitCode();
        }
    }
    process_.reset();
    return code;
}

bool SimulatorProcess::start() {
    stop();
    error_.clear();
    if (executablePath().isEmpty() && spawnerPort() == 0) {
        error_ = QStringLiteral("this build has no miner_simulator");
        return false;
    }
    // With a spawner the fleet travels in the request, so the file is needed for a local process
    // alone. It is a member because QTemporaryFile deletes the file when destroyed, and the
    // simulator opens it by name later. The attempts below share it.
    if (!options_.fleet.isEmpty() && spawnerPort() == 0) {
        fleetFile_ = std::make_unique<QTemporaryFile>();
        if (!fleetFile_->open()) {
            error_ = QStringLiteral("cannot write the fleet file");
            return false;
        }
        fleetFile_->write(QJsonDocument(options_.fleet).toJson());
        fleetFile_->flush();
    }
    const bool forced = options_.secondOctet >= 0;
    for (int i = 0; i < (forced ? 1 : kMaxAttempts); ++i) {
        // The upper bound is exclusive, so the octets are 20 to 250; 77 becomes 177 below and 78
        // becomes 178.
        int octet = forced ? options_.secondOctet : int(QRandomGenerator::global()->bounded(20, 251));
        // 127.77.x.x and 127.78.x.x belong to tests that use fixed addresses and to the demo fleet.
        if (!forced && (octet == 77 || octet == 78))
            octet += 100;
        switch (attempt(octet)) {
        case Attempt::Ready:
            return true;
        case Attempt::Failed:
            return false;
        case Attempt::AddressInUse:
            break; // another test holds these addresses: try another octet
        }
    }
    if (error_.isEmpty())
        error_ = QStringLiteral("no free address block found");
    return false;
}

// Launches one simulator on the given octet and brings it to the point where its control port and
// miner list are known. A failing path sets error_; AddressInUse is returned only for an exit with
// kExitAddressInUse before the first line.
SimulatorProcess::Attempt SimulatorProcess::attempt(int octet) {
    octet_ = octet;
    QStringList args{QStringLiteral("--range"), QStringLiteral("127.%1.0.1-127.%1.255.254").arg(octet),
                     QStringLiteral("--seed"), QString::number(options_.seed)};
    const bool spawned = spawnerPort() != 0;
    if (!options_.fleet.isEmpty()) {
        // The spawner writes the fleet file on its side and puts its path in place of @FLEET@.
        args << QStringLiteral("--config") << (spawned ? QStringLiteral("@FLEET@") : fleetFile_->fileName());
        // Count and mix are passed where the fleet does not settle them itself. fleetOf() sets
        // miners alone, so its fleets get --mix but not --count.
        if (!options_.fleet.contains(QStringLiteral("miners")))
            args << QStringLiteral("--count") << QString::number(options_.count);
        if (!options_.fleet.contains(QStringLiteral("mix")))
            args << QStringLiteral("--mix") << options_.mix;
    } else {
        args << QStringLiteral("--count") << QString::number(options_.count) << QStringLiteral("--mix")
             << options_.mix;
    }
    args << options_.extraArguments;

    QByteArray out;
    if (spawned) {
        const QJsonObject request{{QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                  {QStringLiteral("fleet"),
                                   options_.fleet.isEmpty() ? QJsonValue()
                                                            : QJsonValue(QString::fromUtf8(
                                                                  QJsonDocument(options_.fleet).toJson()))},
                                  {QStringLiteral("readyTimeoutMs"), qint64(options_.readyTimeout.count())}};
        // Ten seconds more than the spawner's own limit, so that its timedOut answer can arrive
        // before this call gives up.
        const auto r = callSpawner("POST", QStringLiteral("/start"), request,
                                   options_.readyTimeout + std::chrono::seconds(10));
        const QJsonObject answer = r.json();
        if (r.status != 200) {
            error_ = QStringLiteral("the simulator spawner did not answer: %1").arg(r.error);
            return Attempt::Failed;
        }
        // A line means that the simulator runs, and its id is kept at once so that stop() can end
        // it if the line turns out to be wrong. Otherwise the answer tells of a timeout or an exit
        // code.
        if (answer.contains(QStringLiteral("line"))) {
            remoteId_ = answer.value(QStringLiteral("id")).toInteger();
            out = answer.value(QStringLiteral("line")).toString().toUtf8() + '\n';
        } else if (answer.value(QStringLiteral("timedOut")).toBool()) {
            error_ = QStringLiteral("the simulator did not report READY in time");
            return Attempt::Failed;
        } else {
            const int code = answer.value(QStringLiteral("exitCode")).toInt(-1);
            error_ = QStringLiteral("the simulator exited with code %1").arg(code);
            return code == kExitAddressInUse ? Attempt::AddressInUse : Attempt::Failed;
        }
    } else {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(executablePath(), args);
        if (!process_->waitForStarted(10000)) {
            error_ = QStringLiteral("cannot start %1: %2").arg(executablePath(), process_->errorString());
            return Attempt::Failed;
        }
        QDeadlineTimer deadline(options_.readyTimeout);
        while (!out.contains('\n')) {
            if (process_->state() == QProcess::NotRunning || deadline.hasExpired())
                break;
            process_->waitForReadyRead(
                int(std::min<qint64>(200, std::max<qint64>(1, deadline.remainingTime()))));
            out += process_->readAllStandardOutput();
        }
        if (!out.contains('\n')) {
            if (process_->state() != QProcess::NotRunning) {
                error_ = QStringLiteral("the simulator did not report READY in time");
                stop();
                return Attempt::Failed;
            }
            const int code = process_->exitCode();
            error_ = QStringLiteral("the simulator exited with code %1").arg(code);
            process_.reset();
            return code == kExitAddressInUse ? Attempt::AddressInUse : Attempt::Failed;
        }
    }
    readyLine_ = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    const auto m =
        QRegularExpression(QStringLiteral("^READY (\\d+) miners \\S+ control=127\\.0\\.0\\.1:(\\d+)$"))
            .match(readyLine_);
    if (!m.hasMatch()) {
        error_ = QStringLiteral("unexpected first line: %1").arg(readyLine_);
        stop();
        return Attempt::Failed;
    }
    controlPort_ = quint16(m.captured(2).toUInt());
    // Proves that the control port answers before the test goes on. The list is kept as of this
    // moment: addresses(), range() and miners() read it without asking again, so later changes of
    // faults do not show there.
    const ControlReply list = control("GET", QStringLiteral("/miners"));
    if (list.status != 200) {
        error_ = QStringLiteral("the control interface did not answer");
        stop();
        return Attempt::Failed;
    }
    miners_ = list.body.value(QStringLiteral("miners")).toArray();
    return Attempt::Ready;
}

QString SimulatorProcess::range() const {
    const QStringList all = addresses();
    return all.isEmpty() ? QString() : all.first() + u'-' + all.last();
}

QStringList SimulatorProcess::addresses() const {
    return addresses(QString());
}

QStringList SimulatorProcess::addresses(const QString& kind) const {
    QStringList out;
    for (const auto& v : miners_) {
        const auto o = v.toObject();
        if (kind.isEmpty() || o.value(QStringLiteral("kind")).toString() == kind)
            out.append(o.value(QStringLiteral("ip")).toString());
    }
    return out; // the simulator lists miners in address order
}

SimulatorProcess::ControlReply SimulatorProcess::control(const QByteArray& method,
                                                         const QString& pathAndQuery,
                                                         const QJsonObject& body) const {
    // Any method but GET sends at least an empty object, {}, also when the caller gives no body.
    const QByteArray payload =
        body.isEmpty() && method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    const SimpleHttpReply r =
        simpleHttp(QStringLiteral("127.0.0.1"), controlPort_, method, QUrl(pathAndQuery).toEncoded(),
                   {{"Content-Type", "application/json"}}, payload, std::chrono::seconds(30));
    return {r.status, r.json()};
}

// Asks for the log entries that match the fields set in the query; empty fields, and a since of 0,
// put no limit on it. A failed call gives an empty list, the same as no match.
QList<SimulatedRequest> SimulatorProcess::requests(const RequestQuery& query) const {
    QUrlQuery q;
    if (!query.ip.isEmpty())
        q.addQueryItem(QStringLiteral("ip"), query.ip);
    if (!query.protocol.isEmpty())
        q.addQueryItem(QStringLiteral("protocol"), query.protocol);
    if (!query.method.isEmpty())
        q.addQueryItem(QStringLiteral("method"), query.method);
    if (!query.path.isEmpty())
        q.addQueryItem(QStringLiteral("path"), query.path);
    if (query.since > 0)
        q.addQueryItem(QStringLiteral("since"), QString::number(query.since));
    const QString target =
        q.isEmpty() ? QStringLiteral("/log") : QStringLiteral("/log?") + q.toString(QUrl::FullyEncoded);
    QList<SimulatedRequest> out;
    for (const auto& v : control("GET", target).body.value(QStringLiteral("entries")).toArray()) {
        const auto o = v.toObject();
        SimulatedRequest r;
        r.seq = o.value(QStringLiteral("seq")).toInteger();
        r.connection = o.value(QStringLiteral("connection")).toInteger();
        r.ip = o.value(QStringLiteral("ip")).toString();
        r.protocol = o.value(QStringLiteral("protocol")).toString();
        r.method = o.value(QStringLiteral("method")).toString();
        r.path = o.value(QStringLiteral("path")).toString();
        r.headers = o.value(QStringLiteral("headers")).toObject();
        r.body = o.contains(QStringLiteral("body_base64"))
                     ? QByteArray::fromBase64(o.value(QStringLiteral("body_base64")).toString().toLatin1())
                     : o.value(QStringLiteral("body")).toString().toUtf8();
        r.bodyBytes = o.value(QStringLiteral("body_bytes")).toInteger();
        r.receivedAtMs = o.value(QStringLiteral("received_at_ms")).toInteger();
        // Null leaves the optional empty, which tells a request without an answer apart from one
        // with a time.
        if (!o.value(QStringLiteral("responded_at_ms")).isNull())
            r.respondedAtMs = o.value(QStringLiteral("responded_at_ms")).toInteger();
        r.status = o.value(QStringLiteral("status")).toInt();
        r.outcome = o.value(QStringLiteral("outcome")).toString();
        r.upload = o.value(QStringLiteral("upload")).toObject();
        out.append(r);
    }
    return out;
}

QStringList SimulatorProcess::addressesWithRequest(const QString& method, const QString& path) const {
    QStringList out;
    for (const auto& r : requests({.method = method, .path = path}))
        if (!out.contains(r.ip))
            out.append(r.ip);
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        const auto code = [](const QString& ip) {
            quint32 v = 0;
            for (const auto& part : ip.split(u'.'))
                v = (v << 8) | part.toUInt();
            return v;
        };
        return code(a) < code(b);
    });
    return out;
}

void SimulatorProcess::clearRequests() {
    control("POST", QStringLiteral("/log/clear"));
}

// Sends the full list of faults; an empty list is how the tests heal a miner. True means that the
// simulator answered 200.
bool SimulatorProcess::setFaults(const QString& ip, const QStringList& faults) {
    return control("POST", QStringLiteral("/miners/%1/faults").arg(ip),
                   {{"faults", QJsonArray::fromStringList(faults)}})
               .status == 200;
}

QJsonObject SimulatorProcess::minerState(const QString& ip) const {
    return control("GET", QStringLiteral("/miners/%1").arg(ip)).body;
}

bool SimulatorProcess::setMinerState(const QString& ip, const QJsonObject& changes) {
    return control("POST", QStringLiteral("/miners/%1/state").arg(ip), changes).status == 200;
}
