#include "core/protocol/stock_web/stock_web_client.h"

#include "core/net/http_fetch.h"
#include "core/protocol/json/json_codec.h"
#include "core/util/text_helpers.h"

#include <QJsonArray>
#include <QMutexLocker>

namespace {

// What a device's own text may add to a failure: one line, bounded.
constexpr qsizetype deviceTextChars = 200;

const QByteArray systemInfoPath = "/cgi-bin/get_system_info.cgi";
const QByteArray minerConfPath = "/cgi-bin/get_miner_conf.cgi";
const QByteArray setMinerConfPath = "/cgi-bin/set_miner_conf.cgi";
const QByteArray rebootPath = "/cgi-bin/reboot.cgi";
const QByteArray blinkPath = "/cgi-bin/blink.cgi";
const QByteArray blinkStatusPath = "/cgi-bin/get_blink_status.cgi";
const QByteArray passwordPath = "/cgi-bin/passwd.cgi";

QString deviceText(const QString& text) {
    return boundedLine(text, deviceTextChars);
}

// The answer decoded as a record, or the operator's text naming what did not read.
template <typename Dto> Dto decoded(const QByteArray& body, const QByteArray& path) {
    try {
        return json::readObject<Dto>(body);
    } catch (const std::exception& error) {
        throw StockWebException(
            QStringLiteral("The miner's answer to %1 does not read: %2")
                .arg(QString::fromLatin1(path), deviceText(QString::fromUtf8(error.what()))));
    }
}

// A write the device answered with an error object ("stats": "error" and its message).
void checkAccepted(const StockCommandReplyDto& reply, const QString& what) {
    if (reply.stats && reply.stats->compare(u"success", Qt::CaseInsensitive) != 0)
        throw StockWebException(
            QStringLiteral("The miner refused %1: %2")
                .arg(what, deviceText(reply.msg.value_or(reply.code.value_or(*reply.stats)))));
}

QString failureText(const HttpFetchResult& result) {
    return QStringLiteral("The miner answered %1 %2").arg(result.status).arg(deviceText(result.reasonPhrase));
}

} // namespace

std::optional<StockWebNonceCache::Use> StockWebNonceCache::next(const QString& host) {
    QMutexLocker lock(&mutex_);
    const auto it = entries_.find(host);
    if (it == entries_.end())
        return std::nullopt;
    ++it->count;
    return Use{it->challenge, it->count, it->cnonce};
}

void StockWebNonceCache::store(const QString& host, DigestChallenge challenge) {
    QMutexLocker lock(&mutex_);
    if (entries_.size() >= maxDevices && !entries_.contains(host))
        entries_.clear();
    entries_.insert(host, Entry{std::move(challenge), 0, digestClientNonce()});
}

void StockWebNonceCache::forget(const QString& host) {
    QMutexLocker lock(&mutex_);
    entries_.remove(host);
}

std::optional<int> StockMinerConf::workMode() const {
    const QJsonValue value = object.value(QLatin1String("bitmain-work-mode"));
    if (value.isDouble())
        return value.toInt();
    bool ok = false;
    const int mode = value.toString().toInt(&ok);
    return ok ? std::optional<int>(mode) : std::nullopt;
}

StockMinerConf StockMinerConf::withPools(const QList<std::optional<StockPoolDto>>& pools) const {
    StockMinerConf out = *this;
    QList<StockPoolDto> slots = known.pools;
    slots.resize(std::max<qsizetype>(slots.size(), StockWebClient::poolSlots));
    for (qsizetype i = 0; i < pools.size() && i < slots.size(); ++i)
        if (pools[i])
            slots[i] = *pools[i];
    QJsonArray array;
    for (const StockPoolDto& pool : slots)
        array.append(pool.toJson());
    out.known.pools = slots;
    out.object.insert(QStringLiteral("pools"), array);
    return out;
}

StockMinerConf StockMinerConf::withWorkMode(int mode) const {
    StockMinerConf out = *this;
    // The configuration reads the mode as "bitmain-work-mode" (a text); the write script takes it
    // as "miner-mode" (a number). Both are sent, so either reading finds the same mode.
    out.object.insert(QStringLiteral("bitmain-work-mode"), QString::number(mode));
    out.object.insert(QStringLiteral("miner-mode"), mode);
    return out;
}

StockWebClient::StockWebClient(Options options, std::shared_ptr<StockWebNonceCache> cache)
    : options_(options), cache_(cache ? std::move(cache) : std::make_shared<StockWebNonceCache>()) {}

QCoro::Task<QByteArray> StockWebClient::exchange(QString host, QByteArray method, QByteArray path,
                                                 QByteArray body, DigestCredentials credentials) const {
    // The user name goes into the request head, where a line break would start a header of its own.
    if (hasControlCharacters(credentials.username))
        throw StockWebException(QStringLiteral("The user name holds control characters: not sent"));

    std::optional<StockWebNonceCache::Use> use = cache_->next(host);
    bool fromThisCall = false;
    // Without a known challenge, with it, and once more with a new one: never more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        HttpFetchRequest request;
        request.host = host;
        request.port = options_.port;
        request.method = method;
        request.path = path;
        request.connectMs = options_.connectMs;
        request.receiveMs = options_.receiveMs;
        request.maxBodyBytes = options_.maxBodyBytes;
        request.body = body;
        if (!body.isEmpty())
            request.contentType = QByteArrayLiteral("application/json");
        if (use)
            request.headers.append(
                {QByteArrayLiteral("Authorization"),
                 digestAuthorization(credentials, use->challenge, method, path, use->count, use->cnonce)});

        auto fetched = httpFetch(std::move(request));
        HttpFetchResult result = co_await std::move(fetched);
        if (!result.answered())
            throw StockWebException(result.error);
        if (result.status >= 200 && result.status <= 299)
            co_return std::move(result.body);
        if (result.status != 401)
            throw StockWebException(failureText(result));

        const std::optional<DigestChallenge> challenge = parseDigestChallenge(result.authenticate);
        if (!challenge) {
            cache_->forget(host);
            throw StockWebException(
                QStringLiteral("The miner asked for a login without a Digest challenge this "
                               "program can answer; the password was not sent"));
        }
        if (use && fromThisCall && !challenge->stale) {
            cache_->forget(host);
            throw StockWebException(QStringLiteral("The miner refused the user name or password"), true);
        }
        cache_->store(host, *challenge);
        use = cache_->next(host);
        fromThisCall = true;
    }
    cache_->forget(host);
    throw StockWebException(QStringLiteral("The miner kept asking for a login"), true);
}

QCoro::Task<StockSystemInfoDto> StockWebClient::systemInfo(QString host,
                                                           DigestCredentials credentials) const {
    auto sent = exchange(std::move(host), "GET", systemInfoPath, {}, std::move(credentials));
    co_return decoded<StockSystemInfoDto>(co_await std::move(sent), systemInfoPath);
}

QCoro::Task<StockMinerConf> StockWebClient::minerConf(QString host, DigestCredentials credentials) const {
    auto sent = exchange(std::move(host), "GET", minerConfPath, {}, std::move(credentials));
    const QByteArray body = co_await std::move(sent);
    StockMinerConf conf;
    conf.known = decoded<StockMinerConfDto>(body, minerConfPath);
    conf.object = json::parseObject(body);
    co_return conf;
}

QCoro::Task<void> StockWebClient::setMinerConf(QString host, StockMinerConf conf,
                                               DigestCredentials credentials) const {
    auto sent = exchange(std::move(host), "POST", setMinerConfPath, json::compactText(conf.object),
                         std::move(credentials));
    const QByteArray body = co_await std::move(sent);
    checkAccepted(decoded<StockCommandReplyDto>(body, setMinerConfPath), QStringLiteral("the configuration"));
}

QCoro::Task<void> StockWebClient::reboot(QString host, DigestCredentials credentials) const {
    // The answer is not read: the device may be going down before it finishes it.
    auto sent = exchange(std::move(host), "GET", rebootPath, {}, std::move(credentials));
    co_await std::move(sent);
}

QCoro::Task<void> StockWebClient::setBlink(QString host, bool on, DigestCredentials credentials) const {
    const StockBlinkRequestDto request{on ? QStringLiteral("true") : QStringLiteral("false")};
    auto sent = exchange(std::move(host), "POST", blinkPath, request.toJsonText(), std::move(credentials));
    const StockCommandReplyDto reply = decoded<StockCommandReplyDto>(co_await std::move(sent), blinkPath);
    const QString expected = on ? QStringLiteral("B000") : QStringLiteral("B100");
    if (reply.code && *reply.code != expected)
        throw StockWebException(
            QStringLiteral("The miner did not turn its light %1 (answer code %2)")
                .arg(on ? QStringLiteral("on") : QStringLiteral("off"), deviceText(*reply.code)));
}

QCoro::Task<bool> StockWebClient::blinking(QString host, DigestCredentials credentials) const {
    auto sent = exchange(std::move(host), "GET", blinkStatusPath, {}, std::move(credentials));
    co_return decoded<StockBlinkStatusDto>(co_await std::move(sent), blinkStatusPath).blink;
}

QCoro::Task<void> StockWebClient::changePassword(QString host, DigestCredentials credentials,
                                                 QString newPassword) const {
    const StockPasswordRequestDto request{credentials.password, newPassword, newPassword};
    const QString device = host;
    auto sent = exchange(std::move(host), "POST", passwordPath, request.toJsonText(), std::move(credentials));
    const QByteArray body = co_await std::move(sent);
    // The kept challenge belongs to the old password's session.
    cache_->forget(device);
    checkAccepted(decoded<StockCommandReplyDto>(body, passwordPath), QStringLiteral("the new password"));
}
