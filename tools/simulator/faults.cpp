#include "faults.h"

namespace sim {

namespace {

constexpr int kDefaultSplitMs = 40;
constexpr int kDefaultExtraNul = 4;
constexpr int kDefaultDelayMs = 3000;
constexpr int kDefaultHttpDelayMs = 2000;
const char* const kDefault500Path = "/api/v1/summary";
constexpr int kDefaultSlowPercent = 50;
constexpr int kDefaultHotC = 95;
constexpr int kDefaultHugeModelKiB = 1024;
constexpr int kDefaultDripMs = 3000;
constexpr int kDefaultHttpDripMs = 8000;
constexpr int kDefaultChunkedFloodMiB = 64;
constexpr int kDefaultHugePostMiB = 600;

// Reads a whole number from 0 to 3,600,000. On failure it returns false and leaves *out alone; an
// empty value takes the fallback, which makes "delay" and "delay=" equal.
bool readInt(const QString& value, int fallback, int* out) {
    if (value.isEmpty()) {
        *out = fallback;
        return true;
    }
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < 0 || v > 3'600'000)
        return false;
    *out = v;
    return true;
}

// Positive and at most `max`; empty takes the fallback.
bool readBounded(const QString& value, int fallback, int max, int* out) {
    if (value.isEmpty()) {
        *out = fallback;
        return true;
    }
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v <= 0 || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

std::optional<Faults> Faults::parse(const QStringList& items, QString* error) {
    Faults f;
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        if (item.isEmpty())
            continue;
        const auto eq = item.indexOf(u'=');
        const QString name = eq < 0 ? item : item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        bool ok = true;
        if (name == u"silent")
            f.silent = true;
        else if (name == u"close")
            f.closeAtOnce = true;
        else if (name == u"not_utf8")
            f.notUtf8 = true;
        else if (name == u"split")
            ok = readInt(value, kDefaultSplitMs, &f.splitMs) && f.splitMs > 0;
        else if (name == u"extra_nul")
            ok = readInt(value, kDefaultExtraNul, &f.extraNul) && f.extraNul > 0 && f.extraNul <= 4096;
        else if (name == u"brace_join")
            f.braceJoin = true;
        else if (name == u"plain_text")
            f.plainText = true;
        else if (name == u"single_stats")
            f.singleStats = true;
        else if (name == u"delay")
            ok = readInt(value, kDefaultDelayMs, &f.delayMs);
        else if (name == u"ghs5s_number")
            f.ghs5sNumber = true;
        else if (name == u"bmminer_key")
            f.bmminerKey = true;
        else if (name == u"http_delay")
            ok = readInt(value, kDefaultHttpDelayMs, &f.httpDelayMs);
        else if (name == u"http_500") {
            const QString path = value.isEmpty() ? QString::fromLatin1(kDefault500Path) : value;
            ok = path.startsWith(u'/');
            if (ok && !f.http500Paths.contains(path))
                f.http500Paths.append(path);
        } else if (name == u"bad_summary")
            f.badSummary = true;
        else if (name == u"no_hr_measure")
            f.noHrMeasure = true;
        else if (name == u"power_usage_only")
            f.powerUsageOnly = true;
        else if (name == u"http_silent")
            f.httpSilent = true;
        else if (name == u"json_charset")
            f.jsonCharset = true;
        else if (name == u"offline")
            f.offline = true;
        else if (name == u"slow")
            ok = readInt(value, kDefaultSlowPercent, &f.slowPercent) && f.slowPercent > 0 &&
                 f.slowPercent < 100;
        else if (name == u"hot")
            ok = readInt(value, kDefaultHotC, &f.hotC) && f.hotC > 0 && f.hotC < 200;
        else if (name == u"html_model")
            f.htmlModel = true;
        else if (name == u"huge_model")
            ok = readBounded(value, kDefaultHugeModelKiB, 64 * 1024, &f.hugeModelKiB);
        else if (name == u"plain_flood")
            ok = readBounded(value, kPlainFloodDefaultPairs, 10'000'000, &f.plainFloodPairs);
        else if (name == u"drip")
            ok = readBounded(value, kDefaultDripMs, 3'600'000, &f.dripMs);
        else if (name == u"half_hang")
            f.halfHang = true;
        else if (name == u"no_read")
            f.noRead = true;
        else if (name == u"http_chunked_flood")
            ok = readBounded(value, kDefaultChunkedFloodMiB, 64 * 1024, &f.httpChunkedFloodMiB);
        else if (name == u"http_huge_post")
            ok = readBounded(value, kDefaultHugePostMiB, 64 * 1024, &f.httpHugePostMiB);
        else if (name == u"http_drip")
            ok = readBounded(value, kDefaultHttpDripMs, 3'600'000, &f.httpDripMs);
        else if (name == u"http_half_hang")
            f.httpHalfHang = true;
        else if (name == u"http_no_read")
            f.httpNoRead = true;
        else if (name == u"crlf_token")
            f.crlfToken = true;
        else if (name == u"none")
            ;
        else {
            *error = QStringLiteral("unknown fault '%1'").arg(name);
            return std::nullopt;
        }
        if (!ok) {
            *error = QStringLiteral("invalid value in fault '%1'").arg(item);
            return std::nullopt;
        }
    }
    return f;
}

std::optional<Faults> Faults::fromJson(const QJsonArray& items, QString* error) {
    QStringList list;
    for (const auto& v : items) {
        // Numbers or objects are refused here rather than turned into empty texts, which parse()
        // would skip.
        if (!v.isString()) {
            *error = QStringLiteral("faults must be a list of texts");
            return std::nullopt;
        }
        list.append(v.toString());
    }
    return parse(list, error);
}

QStringList Faults::toList() const {
    QStringList out;
    if (silent)
        out << QStringLiteral("silent");
    if (closeAtOnce)
        out << QStringLiteral("close");
    if (notUtf8)
        out << QStringLiteral("not_utf8");
    if (splitMs > 0)
        out << QStringLiteral("split=%1").arg(splitMs);
    if (extraNul > 0)
        out << QStringLiteral("extra_nul=%1").arg(extraNul);
    if (braceJoin)
        out << QStringLiteral("brace_join");
    if (plainText)
        out << QStringLiteral("plain_text");
    if (singleStats)
        out << QStringLiteral("single_stats");
    if (delayMs > 0)
        out << QStringLiteral("delay=%1").arg(delayMs);
    if (ghs5sNumber)
        out << QStringLiteral("ghs5s_number");
    if (bmminerKey)
        out << QStringLiteral("bmminer_key");
    if (httpDelayMs > 0)
        out << QStringLiteral("http_delay=%1").arg(httpDelayMs);
    for (const QString& p : http500Paths)
        out << QStringLiteral("http_500=%1").arg(p);
    if (badSummary)
        out << QStringLiteral("bad_summary");
    if (noHrMeasure)
        out << QStringLiteral("no_hr_measure");
    if (powerUsageOnly)
        out << QStringLiteral("power_usage_only");
    if (httpSilent)
        out << QStringLiteral("http_silent");
    if (jsonCharset)
        out << QStringLiteral("json_charset");
    if (offline)
        out << QStringLiteral("offline");
    if (slowPercent > 0)
        out << QStringLiteral("slow=%1").arg(slowPercent);
    if (hotC > 0)
        out << QStringLiteral("hot=%1").arg(hotC);
    if (htmlModel)
        out << QStringLiteral("html_model");
    if (hugeModelKiB > 0)
        out << QStringLiteral("huge_model=%1").arg(hugeModelKiB);
    if (plainFloodPairs > 0)
        out << QStringLiteral("plain_flood=%1").arg(plainFloodPairs);
    if (dripMs > 0)
        out << QStringLiteral("drip=%1").arg(dripMs);
    if (halfHang)
        out << QStringLiteral("half_hang");
    if (noRead)
        out << QStringLiteral("no_read");
    if (httpChunkedFloodMiB > 0)
        out << QStringLiteral("http_chunked_flood=%1").arg(httpChunkedFloodMiB);
    if (httpHugePostMiB > 0)
        out << QStringLiteral("http_huge_post=%1").arg(httpHugePostMiB);
    if (httpDripMs > 0)
        out << QStringLiteral("http_drip=%1").arg(httpDripMs);
    if (httpHalfHang)
        out << QStringLiteral("http_half_hang");
    if (httpNoRead)
        out << QStringLiteral("http_no_read");
    if (crlfToken)
        out << QStringLiteral("crlf_token");
    return out;
}

bool Faults::affectsHttp() const {
    return httpDelayMs > 0 || !http500Paths.isEmpty() || badSummary || noHrMeasure || powerUsageOnly ||
           httpSilent || jsonCharset || streamsHttp() || httpNoRead || crlfToken;
}

bool Faults::streamsHttp() const {
    return httpChunkedFloodMiB > 0 || httpHugePostMiB > 0 || httpDripMs > 0 || httpHalfHang;
}

// Bare names, so parse() gives each its default value. The faults http_silent, json_charset,
// offline, slow and hot are not in this list.
QStringList standardFaultKinds() {
    return {
        QStringLiteral("silent"),          QStringLiteral("close"),        QStringLiteral("not_utf8"),
        QStringLiteral("split"),           QStringLiteral("extra_nul"),    QStringLiteral("brace_join"),
        QStringLiteral("plain_text"),      QStringLiteral("single_stats"), QStringLiteral("delay"),
        QStringLiteral("ghs5s_number"),    QStringLiteral("bmminer_key"),  QStringLiteral("http_delay"),
        QStringLiteral("http_500"),        QStringLiteral("bad_summary"),  QStringLiteral("no_hr_measure"),
        QStringLiteral("power_usage_only")};
}

// The answer depends on the parsed effect and not on the name: "http_delay" is true,
// "http_delay=0" is false. A text that does not parse also gives false, and its error is dropped.
bool isHttpFault(const QString& item) {
    QString error;
    const auto f = Faults::parse({item}, &error);
    return f && f->affectsHttp();
}

} // namespace sim
