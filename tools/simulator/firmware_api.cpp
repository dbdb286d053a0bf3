#include "firmware_api.h"

#include "fleet.h"
#include "hostile.h"
#include "multipart_reader.h"
#include "simulated_miner.h"
#include "stock_web_api.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace sim {

namespace {

const QByteArray kUploadPath = "/api/v1/firmware/update";

// Passes body chunks straight to the multipart reader, so the form is parsed as it arrives. The
// route later reads the parts from the public reader.
class UploadSink : public BodySink {
public:
    explicit UploadSink(const QByteArray& contentType) : reader(contentType) {}
    void write(const char* data, qsizetype size) override { reader.feed(data, size); }
    void finish() override { reader.finish(); }
    MultipartReader reader;
};

struct Answer {
    bool silent = false;
    HttpResponse response;
};

// Unlike the reader of the control interface, this treats an empty body as an error, so the caller
// has to check for one first.
std::optional<QJsonObject> jsonBody(const HttpRequest& r) {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(r.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

Answer route(Fleet& fleet, SimulatedMiner& miner, const HttpRequest& r, BodySink* sink, LogEntry& entry) {
    if (miner.kind() == MinerKind::Stock)
        return Answer{false, stockWebAnswer(fleet, miner, r)};
    const bool charset = miner.faults().jsonCharset;
    const auto json = [charset](int status, const QJsonObject& body) {
        return Answer{false, HttpResponse::json(status, body, charset)};
    };
    const auto error = [&](int status, const QString& text) { return json(status, {{"err", text}}); };
    const QByteArray& path = r.path;
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";

    struct Route {
        const char* path;
        const char* method;
        bool auth;
    };
    static const Route routes[] = {
        {"/api/v1/info", "GET", false},
        {"/api/v1/layout", "GET", false},
        {"/api/v1/status", "GET", false},
        {"/api/v1/summary", "GET", false},
        {"/api/v1/unlock", "POST", false},
        {"/api/v1/settings", "GET", true},
        {"/api/v1/settings", "POST", true},
        {"/api/v1/apikeys", "GET", true},
        {"/api/v1/apikeys", "POST", true},
        {"/api/v1/apikeys/delete", "POST", true},
        {"/api/v1/system/reboot", "POST", true},
        {"/api/v1/mining/start", "POST", true},
        {"/api/v1/mining/stop", "POST", true},
        {"/api/v1/mining/restart", "POST", true},
        {"/api/v1/firmware/remove", "POST", true},
        {"/api/v1/firmware/update", "POST", true},
    };
    const Route* match = nullptr;
    bool pathKnown = false;
    for (const Route& rt : routes) {
        if (path != rt.path)
            continue;
        pathKnown = true;
        if (r.method == rt.method)
            match = &rt;
    }
    if (!pathKnown)
        return error(404, QStringLiteral("Not found"));
    if (!match)
        return error(405, QStringLiteral("Method not allowed"));
    if (match->auth && !miner.isAuthenticated(r))
        return error(401, QStringLiteral("Unauthorized"));

    if (get && path == "/api/v1/info")
        return json(200, miner.infoJson());
    if (get && path == "/api/v1/layout")
        return json(200, miner.layoutJson());
    if (get && path == "/api/v1/status")
        return json(200, miner.statusJson(miner.isAuthenticated(r)));
    if (get && path == "/api/v1/summary")
        return json(200, miner.summaryJson());
    if (get && path == "/api/v1/settings")
        return json(200, miner.settingsJson());
    if (get && path == "/api/v1/apikeys")
        return json(200, {{"apikeys", miner.apiKeysJson()}});

    if (post && path == kUploadPath) {
        auto* upload = static_cast<UploadSink*>(sink);
        if (!upload)
            return error(400, QStringLiteral("Expected a multipart form"));
        entry.upload = upload->reader.toJson();
        QStringList names;
        for (const auto& p : upload->reader.parts())
            names.append(p.name);
        entry.upload.insert(QStringLiteral("field_order"), QJsonArray::fromStringList(names));
        if (!upload->reader.ok())
            return error(400, upload->reader.error());
        const MultipartReader::Part* file = nullptr;
        QString keep;
        for (const auto& p : upload->reader.parts()) {
            if (p.name == u"file" && !p.filename.isEmpty())
                file = &p;
            else if (p.name == u"keep_settings")
                keep = QString::fromUtf8(p.value);
        }
        if (!file || file->bytes == 0)
            return error(400, QStringLiteral("No firmware file"));
        miner.recordFirmwareUpload(entry.upload, keep == u"true");
        fleet.scheduleReboot(miner, fleet.options().afterS, false);
        return json(200, {{"after", fleet.options().afterS}});
    }

    // Every other POST carries a JSON object, or nothing at all.
    QJsonObject body;
    if (!r.body.trimmed().isEmpty()) {
        const auto parsed = jsonBody(r);
        if (!parsed)
            return error(400, QStringLiteral("Invalid JSON body"));
        body = *parsed;
    }
    if (path == "/api/v1/unlock") {
        if (!body.value(u"pw").isString())
            return error(400, QStringLiteral("Missing password"));
        const auto token = miner.unlock(body.value(u"pw").toString());
        if (!token)
            return error(401, QStringLiteral("Invalid password"));
        return json(200, {{"token", QString::fromLatin1(*token)}});
    }
    if (path == "/api/v1/settings") {
        QJsonObject response;
        if (const auto failure = miner.applySettings(body, &response))
            return error(400, *failure);
        return json(200, response);
    }
    if (path == "/api/v1/apikeys") {
        if (!body.value(u"key").isString())
            return error(400, QStringLiteral("Missing key"));
        if (const auto failure =
                miner.addApiKey(body.value(u"key").toString(), body.value(u"description").toString()))
            return error(400, *failure);
        return json(200, {});
    }
    if (path == "/api/v1/apikeys/delete") {
        if (!body.value(u"key").isString())
            return error(400, QStringLiteral("Missing key"));
        if (const auto failure = miner.deleteApiKey(body.value(u"key").toString()))
            return error(404, *failure);
        return json(200, {});
    }
    if (path == "/api/v1/system/reboot") {
        fleet.rebootMiner(miner);
        return json(200, {});
    }
    if (path == "/api/v1/mining/start") {
        miner.setMining(true);
        return json(200, {});
    }
    if (path == "/api/v1/mining/stop") {
        miner.setMining(false);
        return json(200, {});
    }
    if (path == "/api/v1/mining/restart") {
        miner.restartMining();
        return json(200, {});
    }
    if (path == "/api/v1/firmware/remove") {
        fleet.scheduleReboot(miner, fleet.options().afterS, true);
        return json(200, {{"after", fleet.options().afterS}});
    }
    return error(404, QStringLiteral("Not found"));
}

QByteArray responseHead(int status, const QByteArray& contentType, const QByteArray& lines) {
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Status") +
           "\r\nServer: miner-simulator\r\nContent-Type: " + contentType + "\r\n" + lines + "\r\n";
}

// The hostile answer the faults give this request instead of `answer`, or nothing (answered as usual);
// `status` is the one its head carries.
std::unique_ptr<ByteSource> hostileAnswer(const Faults& f, const HttpRequest& r, const HttpResponse& answer,
                                          bool* hold, int* status) {
    constexpr qint64 mib = 1024 * 1024;
    *hold = true;
    *status = answer.status;
    if (f.httpChunkedFloodMiB > 0 && r.method == "GET") {
        // A real first chunk, then a size line whose value overflows any "received + size" sum.
        const QByteArray first = R"({"miner":")";
        *status = 200;
        return filledSource(responseHead(200, "application/json", "Transfer-Encoding: chunked\r\n") +
                                QByteArray::number(first.size(), 16) + "\r\n" + first +
                                "\r\n7fffffffffffffff\r\n",
                            f.httpChunkedFloodMiB * mib, 'x', {});
    }
    if (f.httpHugePostMiB > 0 && r.method == "POST") {
        const QByteArray open = R"({"token":")";
        const QByteArray close = R"("})";
        const qint64 total = f.httpHugePostMiB * mib;
        *hold = false;
        *status = 200;
        return filledSource(
            responseHead(200, "application/json",
                         "Content-Length: " + QByteArray::number(total) + "\r\nConnection: close\r\n") +
                open,
            total - open.size() - close.size(), 'a', close);
    }
    if (f.httpDripMs > 0)
        return dripSource(responseHead(answer.status, answer.contentType, "Content-Length: 4194304\r\n"),
                          answer.body, ' ', f.httpDripMs);
    if (f.httpHalfHang)
        return filledSource(
            responseHead(answer.status, answer.contentType,
                         "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n") +
                answer.body.left(answer.body.size() / 2),
            0, ' ', {});
    return nullptr;
}

} // namespace

// Other requests get no sink, and their handlers read request.body instead.
std::unique_ptr<BodySink> firmwareBodySink(const HttpRequest& request) {
    if (request.method == "POST" && request.path == kUploadPath)
        return std::make_unique<UploadSink>(request.header("content-type"));
    return nullptr;
}

void handleFirmwareRequest(Fleet& fleet, SimulatedMiner& miner, HttpConnection* connection,
                           HttpRequest& request, BodySink* sink) {
    LogEntry entry;
    entry.connection = connection->id();
    entry.ip = miner.ip();
    entry.protocol = QStringLiteral("http");
    entry.method = QString::fromLatin1(request.method);
    entry.path = QString::fromUtf8(request.path);
    entry.headers = request.headersJson();
    entry.body = request.body;
    entry.bodyBytes = request.bodyBytes;
    entry.receivedAtMs = request.receivedAtMs;
    entry.outcome = QStringLiteral("pending");

    const Faults& faults = miner.faults();
    Answer answer;
    if (faults.httpSilent) {
        answer.silent = true;
    } else if (faults.http500Paths.contains(entry.path)) {
        answer.response = HttpResponse::text(500, "Internal fault");
    } else {
        answer = route(fleet, miner, request, sink, entry);
    }
    if (answer.silent)
        entry.outcome = QStringLiteral("silent");
    bool hold = true;
    int status = 0;
    std::unique_ptr<ByteSource> hostile =
        answer.silent || !faults.streamsHttp()
            ? nullptr
            : hostileAnswer(faults, request, answer.response, &hold, &status);
    if (hostile) {
        entry.outcome = QStringLiteral("streamed");
        entry.status = status;
        entry.respondedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    const qint64 seq = fleet.log().add(std::move(entry));
    if (answer.silent)
        return;
    if (hostile) {
        connection->respondStream(std::move(hostile), hold);
        return;
    }

    const auto send = [&fleet, seq, response = answer.response](HttpConnection* c) {
        if (LogEntry* e = fleet.log().find(seq)) {
            e->status = response.status;
            e->respondedAtMs = QDateTime::currentMSecsSinceEpoch();
            e->outcome = QStringLiteral("answered");
        }
        c->respond(response);
    };
    if (faults.httpDelayMs > 0)
        QTimer::singleShot(faults.httpDelayMs, connection, [connection, send] { send(connection); });
    else
        send(connection);
}

} // namespace sim
