/*
 * Keeps the operator's pool entries and turns them into what a single miner receives. The setters
 * store a text and validate the whole position; toBaseMinerPool() then passes the worker on as a
 * template, and poolsForMiner() fills it in per miner address. Both validation and expansion parse
 * against the table from insertFuncs(), so they accept the same insertions.
 */
#include "core/configure/pool_change.h"

#include "core/configure/input_filters.h"

namespace {
std::function<QString(const MinerIp&)> addressByte(int index) {
    return [index](const MinerIp& ip) { return QString::number((ip.code() >> (8 * (3 - index))) & 0xFF); };
}
} // namespace

const InsertionTable<MinerIp>& insertFuncs() {
    static const InsertionTable<MinerIp> table = {
        {QStringLiteral("ip1"), addressByte(0)},
        {QStringLiteral("ip2"), addressByte(1)},
        {QStringLiteral("ip3"), addressByte(2)},
        {QStringLiteral("ip4"), addressByte(3)},
    };
    return table;
}

QString expandWorkerTemplate(const QString& workerTemplate, const MinerIp& ip) {
    // Text without braces skips the parsing. A lone brace of either kind still goes to the parser,
    // which rejects it.
    if (!workerTemplate.contains(u'{') && !workerTemplate.contains(u'}'))
        return workerTemplate;
    try {
        return InsertionsPacker<MinerIp>::parse(workerTemplate, insertFuncs()).apply(ip);
    } catch (const AppException&) {
        return workerTemplate;
    }
}

QList<std::optional<BaseMinerPool>> poolsForMiner(const QList<std::optional<BaseMinerPool>>& pools,
                                                  const QString& minerIp) {
    const auto code = MinerIp::parseStrict(minerIp);
    // Without a valid address there is nothing to fill in, so the templates are returned as they
    // are.
    if (!code)
        return pools;
    const MinerIp ip = MinerIp::fromIntCode(*code);
    QList<std::optional<BaseMinerPool>> result;
    result.reserve(pools.size());
    for (const auto& pool : pools) {
        // Absent entries and those with an empty worker are copied too, so each entry keeps its
        // position in the list.
        if (pool && !pool->user.isEmpty())
            result.append(BaseMinerPool{pool->url, expandWorkerTemplate(pool->user, ip), pool->password});
        else
            result.append(pool);
    }
    return result;
}

std::optional<QString> PoolChange::setMarker(PoolMarker marker) {
    marker_ = marker;
    return validate();
}

std::optional<QString> PoolChange::setUrl(const QString& url) {
    url_ = url;
    return validate();
}

std::optional<QString> PoolChange::setWorker(const QString& worker) {
    worker_ = worker;
    return validate();
}

std::optional<QString> PoolChange::setPass(const QString& pass) {
    pass_ = pass;
    return validate();
}

// Every setter ends here, after its value is stored, so a rejected text still stays in the
// position. The checks run in a fixed order and stop at the first problem: with an address typed
// and the other two fields empty, the result is the worker message.
std::optional<QString> PoolChange::validate() {
    // The texts matter only when they are to be sent, so the other markers pass whatever the
    // fields hold.
    if (marker_ != PoolMarker::edit)
        return std::nullopt;
    if (url_.isEmpty())
        return QStringLiteral("Address can not be empty");
    if (worker_.isEmpty())
        return QStringLiteral("Worker can not be empty");
    if (pass_.isEmpty())
        return QStringLiteral("Password can not be empty");
    try {
        // The assignment happens only after a successful parse; when parse() throws, the packer
        // keeps its previous content.
        packer_ = InsertionsPacker<MinerIp>::parse(worker_, insertFuncs());
    } catch (const AppException& error) {
        return error.message();
    }
    return std::nullopt;
}

// Does not validate: with marker edit the texts are returned as they stand, so validate() has to
// be consulted separately.
std::optional<BaseMinerPool> PoolChange::toBaseMinerPool() const {
    switch (marker_) {
    case PoolMarker::edit:
        return BaseMinerPool{url_, worker_, pass_};
    case PoolMarker::skip:
        return std::nullopt;
    case PoolMarker::empty:
        return BaseMinerPool{};
    }
    return std::nullopt;
}

// Returns a reference to one object created on the first call, so edits made through it persist;
// clone() gives an independent copy.
PoolChange& poolChange1State() {
    static PoolChange change = PoolChange::empty();
    return change;
}

PoolChange& poolChange2State() {
    static PoolChange change = PoolChange::empty();
    return change;
}

PoolChange& poolChange3State() {
    static PoolChange change = PoolChange::empty();
    return change;
}

// A skipped position becomes an absent entry and is not dropped, so the index still tells which
// pool is meant.
QList<std::optional<BaseMinerPool>> ChangePoolsTarget::toBaseMinerPools() const {
    return {pool1.toBaseMinerPool(), pool2.toBaseMinerPool(), pool3.toBaseMinerPool()};
}

const QList<PoolMarkerItem>& dropdownItems() {
    static const QList<PoolMarkerItem> items = {
        {PoolMarker::edit, QStringLiteral("Edit")},
        {PoolMarker::skip, QStringLiteral("Leave without changes")},
        {PoolMarker::empty, QStringLiteral("Delete")},
    };
    return items;
}

QString filterPoolAddress(const QString& text) {
    static const QRegularExpression allowed(QStringLiteral("[-A-z\\d@:%._\\+~#=]"));
    return keepAllowedChars(text, allowed);
}

QString filterPoolWorker(const QString& text) {
    // Braces are allowed so that insertions such as {ip4} can be typed.
    static const QRegularExpression allowed(QStringLiteral("[\\d.A-z{}]"));
    return keepAllowedChars(text, allowed);
}
