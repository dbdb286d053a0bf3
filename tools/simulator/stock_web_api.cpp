/*
 * Answers one stock web request in three stages: match the path and method against a route table,
 * check the Digest login, then run the route. A request that fails the login gets a 401 with a new
 * nonce from the miner, and the client's next request must use a nonce the miner still finds.
 * State lives in the SimulatedMiner, including the nonces with their counts and the password;
 * rebooting goes through the Fleet. The login therefore has to come before any route that reads or
 * changes the miner.
 */
#include "stock_web_api.h"

#include "fleet.h"
#include "simulated_miner.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace sim {

namespace {

// Both the challenge and the hash in authorized() use this realm, so the two must stay the same
// text.
const QByteArray kRealm = "antMiner Configuration";
const QByteArray kUser = "root";

// Returns lower-case hex rather than raw bytes, because Digest hashes the hex text of the inner
// hashes again.
QByteArray md5(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// "Digest a=b, c="d", ..." as a map of lower-case names; empty when it is not Digest.
QHash<QByteArray, QByteArray> digestFields(const QByteArray& header) {
    QHash<QByteArray, QByteArray> fields;
    if (!header.startsWith("Digest "))
        return fields;
    // Skips the 7 characters of "Digest ".
    qsizetype i = 7;
    const qsizetype n = header.size();
    while (i < n) {
        while (i < n && (header[i] == ' ' || header[i] == ','))
            ++i;
        const qsizetype eq = header.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray name = header.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        if (i < n && header[i] == '"') {
            for (++i; i < n && header[i] != '"'; ++i) {
                // A backslash makes the next character literal, so \" adds a quote to the value
                // instead of ending it.
                if (header[i] == '\\' && i + 1 < n)
                    ++i;
                value += header[i];
            }
            // Steps over the closing quote. If the quote is missing, i ends past n and the outer
            // loop stops.
            ++i;
        } else {
            const qsizetype end = header.indexOf(',', i);
            value = header.mid(i, end < 0 ? n - i : end - i).trimmed();
            i = end < 0 ? n : end;
        }
        // A repeated name keeps its last value.
        fields.insert(name, value);
    }
    return fields;
}

// Whether the request carries a valid digest for this miner's password, with a count above the
// last one its nonce was used with (a replayed count is refused, as the device does).
bool authorized(SimulatedMiner& miner, const HttpRequest& r) {
    const auto f = digestFields(r.header("authorization"));
    if (f.value("username") != kUser || f.value("realm") != kRealm || f.value("uri") != r.target ||
        f.value("qop") != "auth")
        return false;
    SimulatedMiner::DigestNonce* nonce = miner.findDigestNonce(f.value("nonce"));
    if (!nonce)
        return false;
    bool ok = false;
    const quint32 count = f.value("nc").toUInt(&ok, 16);
    // The count is exactly 8 hex digits and must rise: after "00000009", "0000000a" (10) passes
    // once and is refused when repeated. As lastCount starts at 0, "00000000" is refused too.
    if (!ok || f.value("nc").size() != 8 || count <= nonce->lastCount)
        return false;
    // Built from the current password on each request, so a password change also applies to nonces
    // handed out before it.
    const QByteArray ha1 = md5(kUser + ':' + kRealm + ':' + miner.webPassword().toUtf8());
    const QByteArray ha2 = md5(r.method + ':' + r.target);
    const QByteArray expected =
        md5(ha1 + ':' + nonce->nonce + ':' + f.value("nc") + ':' + f.value("cnonce") + ":auth:" + ha2);
    if (f.value("response") != expected)
        return false;
    // Stored only after the response matched, so a failed attempt does not use up the count.
    nonce->lastCount = count;
    return true;
}

HttpResponse challenge(SimulatedMiner& miner) {
    HttpResponse response = HttpResponse::text(401, "401 - Unauthorized");
    response.contentType = "text/html";
    response.headers.append(
        {"WWW-Authenticate", "Digest realm=\"" + kRealm + "\", charset=\"UTF-8\", nonce=\"" +
                                 miner.newDigestNonce() + "\", qop=\"auth\", algorithm=MD5"});
    return response;
}

// Gives nothing for an empty body, malformed JSON or a top-level array; each route then picks its
// own error code.
std::optional<QJsonObject> bodyObject(const HttpRequest& r) {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(r.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// The HTTP status is 200 even for errors; the client has to read "stats" and "code".
HttpResponse reply(const char* stats, const char* code, const char* msg) {
    return HttpResponse::json(200, {{"stats", stats}, {"code", code}, {"msg", msg}});
}

} // namespace

HttpResponse stockWebAnswer(Fleet& fleet, SimulatedMiner& miner, const HttpRequest& r) {
    struct Route {
        const char* path;
        const char* method;
    };
    static const Route routes[] = {
        {"/cgi-bin/get_system_info.cgi", "GET"}, {"/cgi-bin/get_miner_conf.cgi", "GET"},
        {"/cgi-bin/set_miner_conf.cgi", "POST"}, {"/cgi-bin/reboot.cgi", "GET"},
        {"/cgi-bin/blink.cgi", "POST"},          {"/cgi-bin/get_blink_status.cgi", "GET"},
        {"/cgi-bin/passwd.cgi", "POST"},
    };
    // Both flags are worked out before the login but used only after it, so without a login an
    // unknown path gets the same 401 as a known one.
    bool known = false;
    bool allowed = false;
    for (const Route& route : routes) {
        if (r.path != route.path)
            continue;
        known = true;
        allowed = allowed || r.method == route.method;
    }
    // The web server asks for the login before it looks at the path, as lighttpd's mod_auth does.
    if (!authorized(miner, r))
        return challenge(miner);
    if (!known)
        return HttpResponse::text(404, "404 - Not Found");
    if (!allowed)
        return HttpResponse::text(405, "405 - Method Not Allowed");

    const QByteArray& path = r.path;
    if (path == "/cgi-bin/get_system_info.cgi")
        return HttpResponse::json(200, miner.stockSystemInfoJson());
    if (path == "/cgi-bin/get_miner_conf.cgi")
        return HttpResponse::json(200, miner.stockConfJson());
    if (path == "/cgi-bin/get_blink_status.cgi")
        return HttpResponse::json(200, {{"blink", miner.blinking()}});
    if (path == "/cgi-bin/reboot.cgi") {
        fleet.rebootMiner(miner);
        return HttpResponse::text(200, "");
    }

    // The GET routes have all returned by now, so only the POST routes, which need a body, get
    // here.
    const auto body = bodyObject(r);
    if (path == "/cgi-bin/set_miner_conf.cgi") {
        if (!body)
            return reply("error", "M001", "Invalid configuration");
        miner.applyStockConf(*body);
        return reply("success", "M000", "OK!");
    }
    if (path == "/cgi-bin/blink.cgi") {
        // Expects the strings "true" or "false". A JSON boolean true becomes an empty string here
        // and is answered with B001.
        const QString blink = body ? body->value(u"blink").toString() : QString();
        if (blink != u"true" && blink != u"false")
            return HttpResponse::json(200, {{"code", "B001"}});
        miner.setBlinking(blink == u"true");
        return HttpResponse::json(200, {{"code", miner.blinking() ? "B000" : "B100"}});
    }
    // passwd.cgi
    if (!body)
        return reply("error", "P001", "Invalid request");
    if (body->value(u"curPwd").toString() != miner.webPassword())
        return reply("error", "P002", "Current password is wrong");
    const QString next = body->value(u"newPwd").toString();
    // The empty check is needed because two absent fields would both read as empty and count as a
    // match.
    if (next.isEmpty() || next != body->value(u"confirmPwd").toString())
        return reply("error", "P003", "New passwords do not match");
    miner.setWebPassword(next);
    return reply("success", "P000", "OK!");
}

} // namespace sim
