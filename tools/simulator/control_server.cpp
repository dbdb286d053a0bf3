#include "control_server.h"

#include "address.h"
#include "fleet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace sim {

namespace {

HttpResponse ok(const QJsonObject& body) {
    return HttpResponse::json(200, body);
}
HttpResponse fail(int status, const QString& text) {
    return HttpResponse::json(status, {{"err", text}});
}

QJsonObject minerSummary(const Fleet& fleet, const SimulatedMiner& m) {
    return {{"ip", m.ipText()},
            {"kind", m.kind() == MinerKind::Stock ? QStringLiteral("stock")
                     : m.servesHttp()             ? QStringLiteral("firmware")
                                                  : QStringLiteral("cgminer")},
            {"model", m.model().name},
            {"faults", QJsonArray::fromStringList(m.faults().toList())},
            {"online", fleet.isOnline(m)}};
}

// An empty body counts as an empty object, so a GET without a body passes. Nullopt means that the
// text is malformed or is some other JSON value, such as an array.
std::optional<QJsonObject> jsonObjectBody(const HttpRequest& r) {
    if (r.body.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(r.body, &error);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

HttpResponse setFaults(Fleet& fleet, SimulatedMiner& m, const QJsonObject& body) {
    if (!body.value(u"faults").isArray())
        return fail(400, QStringLiteral("expected {\"faults\": [...]}"));
    QString error;
    // The whole list is parsed before anything is applied, so one bad item leaves the miner's
    // faults as they were.
    const auto faults = Faults::fromJson(body.value(u"faults").toArray(), &error);
    if (!faults)
        return fail(400, error);
    fleet.setFaults(m, *faults);
    return ok(minerSummary(fleet, m));
}

HttpResponse controlRoute(Fleet& fleet, const HttpRequest& r) {
    const QString path = QString::fromUtf8(r.path);
    const QUrlQuery query(QString::fromUtf8(r.query));
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    // Parsed before routing, so a bad body gets 400 on any path, even an unknown one.
    const auto body = jsonObjectBody(r);
    if (!body)
        return fail(400, QStringLiteral("the body must be a JSON object"));

    if (get && path == u"/health")
        return ok({{"miners", qint64(fleet.miners().size())}, {"connections", fleet.reaper()->count()}});
    if (get && path == u"/miners") {
        QJsonArray list;
        for (const auto& m : fleet.miners())
            list.append(minerSummary(fleet, *m));
        return ok({{"miners", list}});
    }
    if (get && path == u"/log") {
        LogFilter filter;
        // A missing or non-numeric "since" becomes 0.
        filter.since = query.queryItemValue(QStringLiteral("since")).toLongLong();
        if (query.hasQueryItem(QStringLiteral("ip"))) {
            // An address that does not parse is an error here, because an empty filter.ip would
            // look the same as no ip given.
            filter.ip = parseIpv4(query.queryItemValue(QStringLiteral("ip")));
            if (!filter.ip)
                return fail(400, QStringLiteral("invalid ip"));
        }
        filter.protocol = query.queryItemValue(QStringLiteral("protocol"));
        filter.method = query.queryItemValue(QStringLiteral("method"));
        filter.path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        // Without the parameter the filter keeps its own default limit.
        if (query.hasQueryItem(QStringLiteral("limit")))
            filter.limit = query.queryItemValue(QStringLiteral("limit")).toLongLong();
        return ok(fleet.log().query(filter));
    }
    if (post && path == u"/log/clear")
        return ok({{"cleared", fleet.log().clear()}});
    if (post && path == u"/faults") {
        // Bulk form: {"ips": [...], "faults": [...]}.
        QList<SimulatedMiner*> targets;
        // All addresses are resolved before any miner is touched, so one unknown address gives 404
        // and changes nothing.
        for (const auto& v : body->value(u"ips").toArray()) {
            const auto ip = parseIpv4(v.toString());
            SimulatedMiner* m = ip ? fleet.miner(*ip) : nullptr;
            if (!m)
                return fail(404, QStringLiteral("no miner at %1").arg(v.toString()));
            targets.append(m);
        }
        QJsonArray out;
        for (SimulatedMiner* m : targets) {
            // Each target gets the same fault list, so a list that does not parse already fails on
            // the first miner, before any has changed.
            const HttpResponse res = setFaults(fleet, *m, *body);
            if (res.status != 200)
                return res;
            out.append(minerSummary(fleet, *m));
        }
        return ok({{"miners", out}});
    }
    if (path.startsWith(u"/miners/")) {
        const QStringList parts = path.mid(8).split(u'/');
        const auto ip = parseIpv4(parts.value(0));
        SimulatedMiner* m = ip ? fleet.miner(*ip) : nullptr;
        if (!m)
            return fail(404, QStringLiteral("no miner at %1").arg(parts.value(0)));
        // Empty when there is no second part. The size checks below also turn away longer paths
        // and, for GET, a trailing slash; those end in the 404 at the bottom.
        const QString action = parts.value(1);
        if (get && parts.size() == 1)
            return ok(m->stateJson(fleet.isOnline(*m)));
        if (post && action == u"faults" && parts.size() == 2)
            return setFaults(fleet, *m, *body);
        if (post && action == u"state" && parts.size() == 2) {
            // A returned value is the error text; an empty optional means that the state was
            // applied.
            if (const auto error = m->applyControlState(*body))
                return fail(400, *error);
            return ok(m->stateJson(fleet.isOnline(*m)));
        }
        if (post && action == u"reboot" && parts.size() == 2) {
            fleet.rebootMiner(*m);
            return ok(m->stateJson(fleet.isOnline(*m)));
        }
    }
    // Also reached when the path is known but the method does not fit: there is no separate 405
    // answer here.
    return fail(404,
                QStringLiteral("unknown control request %1 %2").arg(QString::fromLatin1(r.method), path));
}

} // namespace

void handleControlRequest(Fleet& fleet, HttpConnection* connection, HttpRequest& request) {
    connection->respond(controlRoute(fleet, request));
}

} // namespace sim
