#include "core/protocol/firmware/antminer_repository.h"

#include "core/net/answer_size_limit.h"
#include "core/net/http_fetch.h"
#include "core/util/text_helpers.h"
#include "core/util/worker_stop.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

// The two clients of one thread.
struct ThreadClients {
    std::unique_ptr<QNetworkAccessManager> client;
    std::unique_ptr<QNetworkAccessManager> longClient;
};

std::unique_ptr<QNetworkAccessManager> makeClient() {
    auto manager = std::make_unique<QNetworkAccessManager>();
    // Miners sit on the local network: never through a proxy, never following a redirect elsewhere
    // (the authentication header would travel with it).
    manager->setProxy(QNetworkProxy::NoProxy);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);
    return manager;
}

QNetworkAccessManager& clientOfThisThread(bool longClient) {
    static QThreadStorage<ThreadClients*> storage;
    if (!storage.hasLocalData())
        storage.setLocalData(new ThreadClients{makeClient(), makeClient()});
    ThreadClients* clients = storage.localData();
    return longClient ? *clients->longClient : *clients->client;
}

QString secondsText(qint64 ms) {
    return QString::number(static_cast<double>(ms) / 1000.0) + QStringLiteral(" s");
}

// One request as the repository describes it.
struct Exchange {
    QByteArray method;
    QString path;
    bool longClient = false;
    HttpClientTimeouts timeouts;
    AntminerRepository::Headers headers;
    std::optional<QByteArray> jsonBody;
    FirmwareArchivePtr upload; // a multipart firmware upload when set
    std::function<void(double)> onProgress;
};

// Watches one reply through its three phases and aborts it when one of them runs out: connecting
// (until the first bytes go out), sending a body (the longest pause between progress reports: an
// upload of hundreds of megabytes has the job's limit as its whole) and receiving (the whole
// answer, from the request on; what arrives of it does not extend that). Qt's own transfer
// time-out is not used: it is a limit on pauses, which a device dripping its answer never takes,
// and it counts upload activity too. Lives in the reply's thread, as its child.
class ReplyWatch : public QObject {
public:
    enum class Phase { connecting, sending, receiving };

    ReplyWatch(QNetworkReply* reply, const Exchange& exchange, bool hasBody)
        : QObject(reply), reply_(reply), timeouts_(exchange.timeouts), hasBody_(hasBody),
          onProgress_(exchange.onProgress) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { expire(); });
        timer_.start(static_cast<int>(timeouts_.connectMs));

        QObject::connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            report(sent, total);
            if (phase_ == Phase::receiving)
                return;
            if (sent <= 0)
                return;
            if (total > 0 && sent >= total)
                enter(Phase::receiving);
            else
                enter(Phase::sending); // restarts the stall timer
        });
        // Emitted once the request head is out; with a body the body follows, so only a request
        // without one is complete here.
        QObject::connect(reply, &QNetworkReply::requestSent, this, [this] {
            if (!hasBody_)
                enter(Phase::receiving);
        });
        // The first sign of the answer starts the receive time (when the request's end went
        // unreported); later ones leave it running.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this] { answerArrives(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, this, [this] { answerArrives(); });
    }

    // The operator's text when one of our timers aborted the reply.
    const std::optional<QString>& timeoutMessage() const { return timeoutMessage_; }

private:
    // Fraction sent, 0 while the total is unknown. Never backwards: the client closes an upload
    // with a (0, 0) report that would otherwise drop a finished upload back to 0.
    void report(qint64 sent, qint64 total) {
        if (!onProgress_)
            return;
        const double fraction = total > 0 ? static_cast<double>(sent) / static_cast<double>(total) : 0.0;
        if (fraction < lastFraction_)
            return;
        lastFraction_ = fraction;
        onProgress_(fraction);
    }

    void answerArrives() {
        answerStarted_ = true;
        if (phase_ != Phase::receiving)
            enter(Phase::receiving);
    }

    void enter(Phase phase) {
        if (phase_ == Phase::receiving)
            return; // the answer's time runs from the request's end, once
        phase_ = phase;
        timer_.start(static_cast<int>(phase == Phase::sending ? timeouts_.sendMs : timeouts_.receiveMs));
    }

    void expire() {
        if (phase_ == Phase::connecting)
            timeoutMessage_ =
                QStringLiteral("Connection timed out after %1").arg(secondsText(timeouts_.connectMs));
        else if (phase_ == Phase::sending)
            timeoutMessage_ =
                QStringLiteral("Sending the request timed out after %1").arg(secondsText(timeouts_.sendMs));
        else if (!answerStarted_)
            timeoutMessage_ = QStringLiteral("Receiving the answer timed out after %1")
                                  .arg(secondsText(timeouts_.receiveMs));
        else
            timeoutMessage_ = QStringLiteral("The answer did not arrive in full within %1")
                                  .arg(secondsText(timeouts_.receiveMs));
        if (reply_)
            reply_->abort();
    }

    QPointer<QNetworkReply> reply_;
    HttpClientTimeouts timeouts_;
    bool hasBody_;
    std::function<void(double)> onProgress_;
    QTimer timer_;
    Phase phase_ = Phase::connecting;
    bool answerStarted_ = false;
    std::optional<QString> timeoutMessage_;
    double lastFraction_ = -1.0;
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// The multipart form of a firmware upload: "keep_settings" = "true", then the archive itself as
// "firmware.tar.gz", read from the archive's one open file as the upload goes.
QHttpMultiPart* firmwareForm(const FirmwareArchive& archive, QIODevice** readerOut) {
    auto form = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    // A reader of its own over the archive's one open file, owned by the form.
    QIODevice* reader = archive.newReader().release();
    reader->setParent(form.get());
    *readerOut = reader;

    QHttpPart keep;
    keep.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArrayLiteral("form-data; name=\"keep_settings\""));
    keep.setBody(QByteArrayLiteral("true"));
    form->append(keep);

    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArrayLiteral("form-data; name=\"file\"; filename=\"firmware.tar.gz\""));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    file.setBodyDevice(reader);
    form->append(file);
    return form.release();
}

// Whether the reply carries an HTTP answer (any status) rather than a transport failure.
bool hasAnswer(const QNetworkReply& reply) {
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const auto error = reply.error();
    // Transport errors are below 200; these two protocol errors mean the answer itself was broken.
    return error == QNetworkReply::NoError || (error >= 200 && error != QNetworkReply::ProtocolUnknownError &&
                                               error != QNetworkReply::ProtocolFailure);
}

// A reading request: one lean exchange on a socket of this thread, without the network access
// manager (whose own thread, connection records and reply objects cost more than the exchange
// itself when thousands of devices are asked every few seconds).
QCoro::Task<QByteArray> performRead(QString host, Exchange exchange) {
    HttpFetchRequest request;
    request.host = host;
    request.path = exchange.path.toUtf8();
    request.connectMs = exchange.timeouts.connectMs;
    request.receiveMs = exchange.timeouts.receiveMs;
    // Read through a const view: the map is shared with the caller's copy, and a non-const
    // begin() would copy it whole.
    for (auto it = exchange.headers.cbegin(); it != exchange.headers.cend(); ++it)
        request.headers.append({it.key().toUtf8(), it.value().toUtf8()});

    auto fetched = httpFetch(std::move(request));
    HttpFetchResult result = co_await std::move(fetched);
    if (!result.answered()) {
        const QString where = QStringLiteral("GET http://") + host + exchange.path;
        throw HttpClientError(result.error, where + QStringLiteral(": ") + result.error);
    }
    if (result.status >= 200 && result.status <= 299)
        co_return std::move(result.body);
    throw HttpClientError(HttpAnswer{result.status, std::move(result.reasonPhrase),
                                     std::move(result.contentType), std::move(result.body)});
}

// Sends the request and returns the body of a 2xx answer; throws HttpClientError otherwise (or
// AntminerApiException when the upload file cannot be read).
QCoro::Task<QByteArray> perform(QString host, Exchange exchange) {
    // Neither request path checks header values itself: a value with a line break would end the
    // header there and start one of its own.
    for (auto it = exchange.headers.cbegin(); it != exchange.headers.cend(); ++it) {
        if (hasControlCharacters(it.key()) || hasControlCharacters(it.value()))
            throw AntminerApiException(
                QStringLiteral("The %1 header holds control characters: not sent").arg(it.key().left(40)));
    }
    if (exchange.method == "GET" && !exchange.upload && !exchange.jsonBody) {
        auto read = performRead(std::move(host), std::move(exchange));
        co_return co_await std::move(read);
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPath(exchange.path);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // One connection per exchange, closed by both sides once the answer is in. A device is asked
    // again only seconds later and from any worker, so kept-alive connections would pile up in
    // every worker's client (thousands of idle sockets each, all watched by its network thread)
    // and the client's per-device connection records (a socket per channel each) with them.
    request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 1);
    for (auto it = exchange.headers.cbegin(); it != exchange.headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());

    // A worker that is stopping starts nothing new, and ends what it has in flight (below).
    if (WorkerStop::requested())
        throw HttpClientError(WorkerStop::stoppedMessage(), WorkerStop::stoppedMessage());
    QNetworkAccessManager& client = clientOfThisThread(exchange.longClient);
    QNetworkReply* raw = nullptr;
    bool hasBody = true;
    QPointer<QIODevice> uploadReader;
    if (exchange.upload) {
        QIODevice* reader = nullptr;
        QHttpMultiPart* form = firmwareForm(*exchange.upload, &reader);
        uploadReader = reader;
        raw = client.post(request, form);
        form->setParent(raw);
    } else if (exchange.jsonBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        raw = client.post(request, *exchange.jsonBody);
    } else if (exchange.method == "POST") {
        // A command without a body still says so (Content-Length: 0), as embedded servers expect.
        // Sent without an upload device, so the client reports when the request is out.
        hasBody = false;
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        raw = client.sendCustomRequest(request, exchange.method);
    } else {
        hasBody = false;
        raw = client.get(request);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);
    auto* watch = new ReplyWatch(raw, exchange, hasBody);
    // No command's answer comes near a megabyte; a device that sends more is stopped there.
    const auto* limit = new AnswerSizeLimit(raw, AnswerSizeLimit::commandAnswerBytes);
    if (WorkerStop* notice = WorkerStop::current())
        QObject::connect(notice, &WorkerStop::stopping, raw,
                         [raw, job = WorkerStop::currentJob()](quint64 stopped) {
                             if (WorkerStop::concerns(stopped, job))
                                 raw->abort();
                         });

    co_await raw;

    // A reader that found the archive's bytes changed ended the upload short: that is the failure,
    // whatever the transport or the miner made of it.
    if (uploadReader && (uploadReader->errorString() == FirmwareArchive::changedText ||
                         uploadReader->errorString() == FirmwareArchive::outOfOrderText))
        throw AntminerApiException(uploadReader->errorString());
    const QString where = QString::fromLatin1(exchange.method) + u' ' + url.toDisplayString();
    if (const std::optional<QString> tooLarge = limit->exceeded())
        throw HttpClientError(*tooLarge, where + QStringLiteral(": ") + *tooLarge);
    if (hasAnswer(*reply)) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QByteArray body = reply->readAll();
        if (status >= 200 && status <= 299)
            co_return body;
        throw HttpClientError(
            HttpAnswer{status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                       reply->rawHeader("content-type"), std::move(body)});
    }
    if (const auto& message = watch->timeoutMessage())
        throw HttpClientError(*message, where + QStringLiteral(": ") + *message);
    const auto error = reply->error();
    throw HttpClientError(reply->errorString(), where + QStringLiteral(": ") + reply->errorString() +
                                                    QStringLiteral(" (network error %1)").arg(int(error)));
}

// Runs the request and reads its answer; every failure becomes the operator's AntminerApiException.
template <typename Parse>
auto safeExecute(QString host, Exchange exchange, Parse parse)
    -> QCoro::Task<std::invoke_result_t<Parse, const QByteArray&>> {
    try {
        auto exchanged = perform(std::move(host), std::move(exchange));
        const QByteArray body = co_await std::move(exchanged);
        if constexpr (std::is_void_v<std::invoke_result_t<Parse, const QByteArray&>>)
            parse(body);
        else
            co_return parse(body);
    } catch (...) {
        throw AntminerApiException::fromError(std::current_exception());
    }
}

template <typename Dto> auto readAs() {
    return [](const QByteArray& body) { return json::readObject<Dto>(body); };
}

// The answer itself, after checking that it decodes as a Dto.
template <typename Dto> auto checkedAs() {
    return [](const QByteArray& body) {
        (void)json::readObject<Dto>(body);
        return body;
    };
}

// Commands whose answer is not read.
constexpr auto ignoreBody = [](const QByteArray&) {};

Exchange get(const QString& path, const HttpClientTimeouts& timeouts, bool longClient,
             AntminerRepository::Headers headers = {}) {
    Exchange exchange;
    exchange.method = QByteArrayLiteral("GET");
    exchange.path = path;
    exchange.timeouts = timeouts;
    exchange.longClient = longClient;
    exchange.headers = std::move(headers);
    return exchange;
}

Exchange post(const QString& path, const HttpClientTimeouts& timeouts, AntminerRepository::Headers headers,
              std::optional<QByteArray> jsonBody = std::nullopt) {
    Exchange exchange = get(path, timeouts, true, std::move(headers));
    exchange.method = QByteArrayLiteral("POST");
    exchange.jsonBody = std::move(jsonBody);
    return exchange;
}

// A compact JSON object body with the keys in the given order.
QByteArray orderedBody(std::initializer_list<std::pair<const char*, QString>> members) {
    QByteArray out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        json::appendJsonText(out, value);
    }
    out += '}';
    return out;
}

} // namespace

QCoro::Task<AntminerInfoDto> AntminerRepository::info(QString host) const {
    HttpClientTimeouts timeouts = options_.client;
    timeouts.sendMs = options_.infoSendMs;
    return safeExecute(std::move(host), get(QStringLiteral("/api/v1/info"), timeouts, false),
                       readAs<AntminerInfoDto>());
}

QCoro::Task<AntminerStatusDto> AntminerRepository::status(QString host, Headers headers) const {
    return safeExecute(std::move(host),
                       get(QStringLiteral("/api/v1/status"), options_.client, false, std::move(headers)),
                       readAs<AntminerStatusDto>());
}

QCoro::Task<AntminerSummaryDto> AntminerRepository::summary(QString host, Headers headers) const {
    return safeExecute(std::move(host),
                       get(QStringLiteral("/api/v1/summary"), options_.client, false, std::move(headers)),
                       readAs<AntminerSummaryDto>());
}

QCoro::Task<AntminerViewConfigDto> AntminerRepository::getSettings(QString host, Headers headers) const {
    return safeExecute(std::move(host),
                       get(QStringLiteral("/api/v1/settings"), options_.longClient, true, std::move(headers)),
                       readAs<AntminerViewConfigDto>());
}

QCoro::Task<AntminerConfigLayoutDto> AntminerRepository::getLayout(QString host) const {
    return safeExecute(std::move(host), get(QStringLiteral("/api/v1/layout"), options_.client, false),
                       readAs<AntminerConfigLayoutDto>());
}

QCoro::Task<QByteArray> AntminerRepository::getSettingsText(QString host, Headers headers) const {
    return safeExecute(std::move(host),
                       get(QStringLiteral("/api/v1/settings"), options_.longClient, true, std::move(headers)),
                       checkedAs<AntminerViewConfigDto>());
}

QCoro::Task<QByteArray> AntminerRepository::getLayoutText(QString host) const {
    return safeExecute(std::move(host), get(QStringLiteral("/api/v1/layout"), options_.client, false),
                       checkedAs<AntminerConfigLayoutDto>());
}

QCoro::Task<QString> AntminerRepository::unlock(QString host, QString password) const {
    return safeExecute(
        std::move(host),
        post(QStringLiteral("/api/v1/unlock"), options_.longClient, {}, orderedBody({{"pw", password}})),
        [](const QByteArray& body) {
            const QJsonValue token = json::parseObject(body).value(QLatin1String("token"));
            if (!token.isString())
                throw json::JsonDecodeException(QStringLiteral("token"), QStringLiteral("expected a text"));
            // The token goes into the head of every later request, where a line break would add
            // headers of the device's choosing.
            if (hasControlCharacters(token.toString()))
                throw AntminerApiException(
                    QStringLiteral("The miner's unlock answer holds a token with control characters "
                                   "(a line break or the like): refused"));
            return token.toString();
        });
}

QCoro::Task<AntminerSaveConfigResponseDto>
AntminerRepository::updateSettings(QString host, AntminerInputConfigDto config, Headers headers) const {
    return safeExecute(std::move(host),
                       post(QStringLiteral("/api/v1/settings"), options_.longClient, std::move(headers),
                            config.toJsonText()),
                       readAs<AntminerSaveConfigResponseDto>());
}

QCoro::Task<void> AntminerRepository::addApiKey(QString host, QString key, QString description,
                                                Headers headers) const {
    return safeExecute(std::move(host),
                       post(QStringLiteral("/api/v1/apikeys"), options_.longClient, std::move(headers),
                            orderedBody({{"description", description}, {"key", key}})),
                       ignoreBody);
}

QCoro::Task<void> AntminerRepository::deleteApiKey(QString host, QString key, Headers headers) const {
    return safeExecute(std::move(host),
                       post(QStringLiteral("/api/v1/apikeys/delete"), options_.longClient, std::move(headers),
                            orderedBody({{"key", key}})),
                       ignoreBody);
}

QCoro::Task<void> AntminerRepository::reboot(QString host, Headers headers) const {
    return safeExecute(std::move(host),
                       post(QStringLiteral("/api/v1/system/reboot"), options_.longClient, std::move(headers)),
                       ignoreBody);
}

QCoro::Task<void> AntminerRepository::start(QString host, Headers headers) const {
    return safeExecute(std::move(host),
                       post(QStringLiteral("/api/v1/mining/start"), options_.longClient, std::move(headers)),
                       ignoreBody);
}

QCoro::Task<void> AntminerRepository::stop(QString host, Headers headers) const {
    return safeExecute(std::move(host),
                       post(QStringLiteral("/api/v1/mining/stop"), options_.longClient, std::move(headers)),
                       ignoreBody);
}

QCoro::Task<void> AntminerRepository::restart(QString host, Headers headers) const {
    return safeExecute(
        std::move(host),
        post(QStringLiteral("/api/v1/mining/restart"), options_.longClient, std::move(headers)), ignoreBody);
}

QCoro::Task<AntminerRebootAfterResponseDto> AntminerRepository::removeFirmware(QString host,
                                                                               Headers headers) const {
    return safeExecute(
        std::move(host),
        post(QStringLiteral("/api/v1/firmware/remove"), options_.longClient, std::move(headers)),
        readAs<AntminerRebootAfterResponseDto>());
}

QCoro::Task<AntminerRebootAfterResponseDto>
AntminerRepository::updateFirmware(QString host, FirmwareArchivePtr archive, Headers headers,
                                   std::function<void(double)> progress) const {
    HttpClientTimeouts timeouts = options_.longClient;
    timeouts.sendMs = options_.firmwareSendMs;
    Exchange exchange = post(QStringLiteral("/api/v1/firmware/update"), timeouts, std::move(headers));
    exchange.upload = std::move(archive);
    exchange.onProgress = std::move(progress);
    return safeExecute(std::move(host), std::move(exchange), readAs<AntminerRebootAfterResponseDto>());
}
