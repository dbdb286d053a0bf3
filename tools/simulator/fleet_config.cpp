/*
 * Turns the command line and an optional JSON fleet file into a SimulatorOptions with a concrete
 * list of miners. The file is read first and command-line values then replace what it set, both
 * meeting in a FleetBuilder. The miners come either from the file's explicit entries or from a
 * weighted mix spread over the address ranges. One seeded generator feeds the random choices in a
 * fixed order, so the same input and seed give the same fleet. Failures put a text in the caller's
 * error string and stop at once, and the options may then be partly filled.
 */
#include "fleet_config.h"

#include "address.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <random>

namespace sim {

// The return after the switch serves Cgminer and also a value outside the enum, so the function
// has a result on every path.
QString kindName(MinerKind kind) {
    switch (kind) {
    case MinerKind::Firmware:
        return QStringLiteral("firmware");
    case MinerKind::Stock:
        return QStringLiteral("stock");
    case MinerKind::Cgminer:
        break;
    }
    return QStringLiteral("cgminer");
}

// The defaults and exit codes are plain text here, so a change to a default elsewhere, such as the
// mix in FleetBuilder, has to be repeated in this text.
QString usageText() {
    return QStringLiteral(
        "Usage: miner_simulator [options]\n"
        "\n"
        "Serves simulated miners on loopback addresses: the cgminer API on TCP 4028 and, for firmware\n"
        "miners, the firmware HTTP API on port 80. Prints one line when ready:\n"
        "  READY <n> miners <first>-<last> control=127.0.0.1:<port>\n"
        "\n"
        "Options:\n"
        "  --range R           addresses to use: A.B.C.D, A.B.C.D-E.F.G.H or A.B.C.D/N (127.0.0.0/8 only);\n"
        "                      repeatable or comma separated\n"
        "  --count N           use only the first N addresses of the ranges\n"
        "  --mix SPEC          kinds and weights, e.g. firmware=60,cgminer=30,faulty=10,none=5\n"
        "                      (default firmware=100; 'none' leaves addresses without a miner)\n"
        "  --seed S            seed of the fleet's composition and readings (default 1)\n"
        "  --faulty-kinds L    comma-separated faults spread over 'faulty' miners (default: all standard)\n"
        "  --config FILE       JSON fleet file (see README.md); command-line options override it\n"
        "  --password PW       factory password of firmware miners (default tulip)\n"
        "  --control-port P    port of the control interface on 127.0.0.1 (default: ephemeral)\n"
        "  --http-port P       firmware API port (default 80)\n"
        "  --cgminer-port P    cgminer API port (default 4028)\n"
        "  --log-limit N       request-log entries kept (default 100000, 0 disables the log)\n"
        "  --keepalive-ms MS   idle keep-alive HTTP connections are closed after MS (default 5000)\n"
        "  --idle-timeout-ms MS  any idle connection is closed after MS (default 120000)\n"
        "  --after S           'after' seconds of firmware update/removal before the reboot (default 5)\n"
        "  --reboot-downtime-ms MS  a rebooting miner refuses connections for MS (default 0)\n"
        "  --help              this text\n"
        "\n"
        "Exit codes: 0 stopped by SIGTERM/SIGINT, 1 other error, 2 bad arguments, 3 address in use.\n");
}

namespace {

// The source of randomness for a fleet. Its results depend on the order of the calls, so an added
// or removed call shifts every later choice for the same seed.
class Rng {
public:
    explicit Rng(quint32 seed) : gen_(seed) {}
    // Plain modulo on the raw engine output: identical on every standard library, unlike the
    // distributions, so a seed gives the same fleet everywhere.
    quint32 below(quint32 n) { return n == 0 ? 0 : quint32(gen_() % n); }

private:
    std::mt19937 gen_;
};

// Collects the settings that are needed only while the fleet is built. options and error point to
// the caller's objects and must be set before a build function runs. haveMinerEntries is kept
// apart from the list so that an empty "miners" list is still told from a missing one.
struct FleetBuilder {
    SimulatorOptions* options = nullptr;
    QString* error = nullptr;
    QList<AddressRange> ranges;
    std::optional<qint64> count;
    QString mix = QStringLiteral("firmware=100");
    QStringList faultyKinds = standardFaultKinds();
    QJsonArray minerEntries;
    bool haveMinerEntries = false;
};

// Empty parts are skipped, so "a,,b" is read as two ranges. The ranges are not compared with each
// other here; an overlap shows up only when parseCommandLine finds an address used twice.
bool addRanges(const QString& text, QList<AddressRange>* ranges, QString* error) {
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const auto r = parseAddressRange(part, error);
        if (!r)
            return false;
        ranges->append(*r);
    }
    return true;
}

// Walks the configured ranges in order, skipping addresses that are already taken.
class AddressCursor {
public:
    // Only references are kept, so both containers must outlive the cursor and should not change
    // while it is in use.
    AddressCursor(const QList<AddressRange>& ranges, const QSet<quint32>& reserved)
        : ranges_(ranges), reserved_(reserved) {}
    std::optional<quint32> next() {
        while (index_ < ranges_.size()) {
            const auto& r = ranges_[index_];
            if (offset_ < r.size()) {
                const quint32 a = r.first + quint32(offset_++);
                if (reserved_.contains(a))
                    continue;
                return a;
            }
            ++index_;
            offset_ = 0;
        }
        return std::nullopt;
    }

private:
    const QList<AddressRange>& ranges_;
    const QSet<quint32>& reserved_;
    qsizetype index_ = 0;
    quint64 offset_ = 0;
};

// A missing or null value means no keys and is not an error. A plain text becomes a key with an
// empty description; an object needs a text "key", while its "description" may be left out.
bool parseApiKeys(const QJsonValue& value, QList<ApiKeyEntry>* out, QString* error) {
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray()) {
        *error = QStringLiteral("\"api_keys\" must be a list");
        return false;
    }
    for (const auto& v : value.toArray()) {
        if (v.isString()) {
            out->append({v.toString(), QString()});
        } else if (v.isObject() && v.toObject().value(u"key").isString()) {
            out->append(
                {v.toObject().value(u"key").toString(), v.toObject().value(u"description").toString()});
        } else {
            *error = QStringLiteral("an API key must be a text or an object with \"key\"");
            return false;
        }
    }
    return true;
}

// An empty list passes. toObject() gives an empty object for an element of another type, so
// reading it before the isObject() test does no harm.
bool validPools(const QJsonArray& pools) {
    for (const auto& p : pools) {
        const auto o = p.toObject();
        if (!p.isObject() || !o.value(u"url").isString() || !o.value(u"user").isString() ||
            !o.value(u"pass").isString())
            return false;
    }
    return true;
}

// Uses one draw from the generator. The list must not be empty, because below(0) returns 0 and
// index 0 would then not exist.
const MinerModel* pickModel(MinerKind kind, Rng& rng) {
    // The stock firmware runs on the same hardware as the firmware miners.
    const auto list = modelsFor(kind != MinerKind::Cgminer);
    return list[qsizetype(rng.below(quint32(list.size())))];
}

// Hands out the faults in turn and starts over at the end: with two kinds, three calls give the
// first, the second and the first again. kinds must not be empty, since its size is the divisor.
struct FaultySpread {
    QStringList kinds;
    qsizetype next = 0;
    QString take() { return kinds[next++ % kinds.size()]; }
};

// Builds the miners from the file's "miners" list in two passes over the entries. Miners are
// appended straight to the options, so those built before an error remain there and the caller has
// to give up on false.
bool buildFromEntries(FleetBuilder& b, Rng& rng) {
    // All fixed addresses are gathered before the cursor hands out any. Otherwise an early entry
    // without "ip" could be given an address that a later entry asks for by name.
    QSet<quint32> reserved;
    for (const auto& v : b.minerEntries) {
        const auto o = v.toObject();
        if (!v.isObject()) {
            *b.error = QStringLiteral("every element of \"miners\" must be an object");
            return false;
        }
        if (o.contains(u"ip")) {
            const auto ip = parseIpv4(o.value(u"ip").toString());
            if (!ip || !isLoopback(*ip)) {
                *b.error = QStringLiteral("refusing miner address '%1': only 127.x.y.z may be simulated")
                               .arg(o.value(u"ip").toString());
                return false;
            }
            // A missing count, or one that is not a whole number, is taken as 1 by toInt.
            if (o.value(u"count").toInt(1) != 1) {
                *b.error = QStringLiteral("an entry with \"ip\" describes one miner; drop \"count\"");
                return false;
            }
            if (reserved.contains(*ip)) {
                *b.error = QStringLiteral("address %1 is listed twice").arg(ipv4ToString(*ip));
                return false;
            }
            reserved.insert(*ip);
        }
    }
    AddressCursor cursor(b.ranges, reserved);
    FaultySpread spread{b.faultyKinds};
    for (const auto& v : b.minerEntries) {
        const auto o = v.toObject();
        const int count = o.value(u"count").toInt(1);
        if (count < 0) {
            *b.error = QStringLiteral("\"count\" must not be negative");
            return false;
        }
        const QString kindText = o.value(u"kind").toString(QStringLiteral("firmware"));
        if (kindText != u"firmware" && kindText != u"cgminer" && kindText != u"stock" &&
            kindText != u"faulty" && kindText != u"none") {
            *b.error = QStringLiteral("unknown miner kind '%1'").arg(kindText);
            return false;
        }
        QStringList faultItems;
        if (o.contains(u"faults")) {
            if (!o.value(u"faults").isArray()) {
                *b.error = QStringLiteral("\"faults\" must be a list of texts");
                return false;
            }
            for (const auto& f : o.value(u"faults").toArray())
                faultItems.append(f.toString());
        }
        // A count of 0 is valid and adds nothing. An entry with "ip" gets here only with a count
        // of 1, so its address is used once.
        for (int i = 0; i < count; ++i) {
            std::optional<quint32> ip;
            if (o.contains(u"ip"))
                ip = parseIpv4(o.value(u"ip").toString());
            else
                ip = cursor.next();
            if (!ip) {
                *b.error = QStringLiteral("the ranges hold too few addresses for the miners listed");
                return false;
            }
            // The address has already been taken from the cursor, so a "none" entry leaves a gap:
            // a count of 5 makes the next entry start five addresses further on.
            if (kindText == u"none")
                continue;
            MinerSpec spec;
            spec.ip = *ip;
            // A fresh copy for each miner lets a "faulty" entry with a count take a new fault from
            // the spread every time. Faults listed in the entry are used for all its miners
            // instead.
            QStringList items = faultItems;
            if (kindText == u"faulty" && items.isEmpty())
                items.append(spread.take());
            const auto faults = Faults::parse(items, b.error);
            if (!faults)
                return false;
            spec.faults = *faults;
            // The kind has to be known before the model and the password are chosen, as both
            // depend on it. For "faulty" it follows from the fault, which is why the faults are
            // parsed first: one that affects HTTP needs a miner with the firmware API.
            if (kindText == u"cgminer")
                spec.kind = MinerKind::Cgminer;
            else if (kindText == u"firmware")
                spec.kind = MinerKind::Firmware;
            else if (kindText == u"stock")
                spec.kind = MinerKind::Stock;
            else
                spec.kind = spec.faults.affectsHttp() ? MinerKind::Firmware : MinerKind::Cgminer;
            if (o.contains(u"model")) {
                spec.model = findModel(o.value(u"model").toString());
                if (!spec.model) {
                    *b.error = QStringLiteral("unknown model '%1'").arg(o.value(u"model").toString());
                    return false;
                }
                if (spec.kind == MinerKind::Firmware && !spec.model->firmware) {
                    *b.error = QStringLiteral("model '%1' has no firmware API").arg(spec.model->name);
                    return false;
                }
            } else {
                // Only entries without a "model" draw from the generator, so naming a model in one
                // entry changes the random models of the entries after it.
                spec.model = pickModel(spec.kind, rng);
            }
            // A password that is missing or not a text falls back to the factory password for the
            // miner's kind.
            spec.password = o.value(u"password")
                                .toString(spec.kind == MinerKind::Stock ? b.options->stockFactoryPassword
                                                                        : b.options->factoryPassword);
            if (!parseApiKeys(o.value(u"api_keys"), &spec.apiKeys, b.error))
                return false;
            spec.mining = o.value(u"mining").toBool(true);
            if (o.contains(u"uptime_s"))
                spec.uptimeS = qint64(o.value(u"uptime_s").toDouble());
            if (o.contains(u"pools")) {
                const auto pools = o.value(u"pools").toArray();
                if (!o.value(u"pools").isArray() || !validPools(pools)) {
                    *b.error = QStringLiteral("\"pools\" must be a list of objects with url, user and pass");
                    return false;
                }
                spec.pools = pools;
            }
            if (o.contains(u"stats_reply_file")) {
                // A relative path is resolved against the working directory of the process, not
                // against the fleet file.
                QFile file(o.value(u"stats_reply_file").toString());
                if (!file.open(QIODevice::ReadOnly)) {
                    *b.error = QStringLiteral("cannot read stats reply file '%1'").arg(file.fileName());
                    return false;
                }
                spec.statsReply = file.readAll();
            }
            b.options->miners.append(spec);
        }
    }
    return true;
}

// Spreads the weighted kinds over the first n addresses: it works out a count for each kind,
// shuffles the kinds and then gives them out in address order. Weights are relative and need not
// add up to 100.
bool buildFromMix(FleetBuilder& b, Rng& rng) {
    struct Share {
        QString kind;
        double weight;
    };
    QList<Share> shares;
    double total = 0;
    for (const QString& part : b.mix.split(u',', Qt::SkipEmptyParts)) {
        const auto eq = part.indexOf(u'=');
        bool ok = false;
        const QString kind = part.left(eq).trimmed();
        // Without "=" ok stays false, so a bare kind name is refused below. A weight of 0 is
        // accepted as long as another part has a positive one.
        const double weight = eq < 0 ? 0 : part.mid(eq + 1).trimmed().toDouble(&ok);
        if (!ok || weight < 0 ||
            (kind != u"firmware" && kind != u"cgminer" && kind != u"stock" && kind != u"faulty" &&
             kind != u"none")) {
            *b.error =
                QStringLiteral("invalid --mix part '%1' (kinds: firmware, cgminer, stock, faulty, none)")
                    .arg(part);
            return false;
        }
        // A kind named twice simply forms two shares, whose counts add up.
        shares.append({kind, weight});
        total += weight;
    }
    if (shares.isEmpty() || total <= 0) {
        *b.error = QStringLiteral("--mix needs at least one positive weight");
        return false;
    }
    // The count limits addresses here, not miners. Ten addresses with firmware=50,none=50 give
    // five miners and five gaps.
    quint64 n = 0;
    for (const auto& r : b.ranges)
        n += r.size();
    if (b.count)
        n = std::min<quint64>(n, quint64(*b.count));
    if (n > 1u << 20) {
        *b.error = QStringLiteral("%1 addresses is more than one process can serve").arg(n);
        return false;
    }

    // Largest remainder: the counts add up to n exactly and follow the weights as closely as possible.
    QList<quint64> counts;
    // Pairs of fraction and share index, so that the sort does not lose track of the share.
    // Example: 7 addresses with firmware=60,cgminer=30,faulty=10 give 4.2, 2.1 and 0.7. The whole
    // parts 4, 2 and 0 leave one address over, which goes to faulty with the largest fraction, so
    // the result is 4, 2 and 1.
    QList<QPair<double, qsizetype>> remainders;
    quint64 assigned = 0;
    for (qsizetype i = 0; i < shares.size(); ++i) {
        const double exact = double(n) * shares[i].weight / total;
        counts.append(quint64(std::floor(exact)));
        assigned += counts.last();
        remainders.append({exact - std::floor(exact), i});
    }
    // A stable sort settles ties by the order in the mix: one address shared by
    // firmware=1,cgminer=1 goes to firmware, on every platform.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& c) { return a.first > c.first; });
    for (qsizetype i = 0; assigned < n; ++i, ++assigned)
        ++counts[remainders[i % remainders.size()].second];

    // One entry for each address, holding an index into shares. The list starts out in blocks of
    // the same kind.
    QList<qsizetype> kinds;
    kinds.reserve(qsizetype(n));
    for (qsizetype i = 0; i < shares.size(); ++i)
        for (quint64 c = 0; c < counts[i]; ++c)
            kinds.append(i);
    // Fisher-Yates shuffle from the end: position i swaps with one of 0 to i, itself included,
    // hence below(i + 1). For three entries the draws are below(3) and then below(2). Without it
    // each kind would fill one solid block of addresses. An empty list skips the loop.
    for (qsizetype i = kinds.size() - 1; i > 0; --i)
        std::swap(kinds[i], kinds[qsizetype(rng.below(quint32(i + 1)))]);

    // A mix has no fixed addresses, so nothing is reserved. The cursor only keeps a reference, so
    // this empty set needs a name and must live as long as the cursor.
    const QSet<quint32> reserved;
    AddressCursor cursor(b.ranges, reserved);
    FaultySpread spread{b.faultyKinds};
    for (const qsizetype k : kinds) {
        // The result is used without a check because kinds has n entries and n is at most the
        // number of addresses in the ranges. The address is taken before the "none" test so that
        // such an address stays unused.
        const quint32 ip = *cursor.next();
        const QString& kind = shares[k].kind;
        if (kind == u"none")
            continue;
        MinerSpec spec;
        spec.ip = ip;
        spec.password = b.options->factoryPassword;
        if (kind == u"faulty") {
            // The spread advances only for faulty miners, so the faults come in turn along the
            // address order, however many other miners lie between them.
            const auto faults = Faults::parse({spread.take()}, b.error);
            if (!faults)
                return false;
            spec.faults = *faults;
            spec.kind = spec.faults.affectsHttp() ? MinerKind::Firmware : MinerKind::Cgminer;
        } else {
            spec.kind = kind == u"firmware" ? MinerKind::Firmware
                        : kind == u"stock"  ? MinerKind::Stock
                                            : MinerKind::Cgminer;
        }
        // Has to follow the choice of kind, as it replaces the factory password set above.
        if (spec.kind == MinerKind::Stock)
            spec.password = b.options->stockFactoryPassword;
        spec.model = pickModel(spec.kind, rng);
        b.options->miners.append(spec);
    }
    return true;
}

// toUInt also refuses empty and negative text. The port is written only on success, so a refused
// value leaves the earlier one in place.
bool readPort(const QString& text, quint16* port, bool allowZero, QString* error) {
    bool ok = false;
    const uint v = text.toUInt(&ok);
    if (!ok || v > 65535 || (v == 0 && !allowZero)) {
        *error = QStringLiteral("invalid port '%1'").arg(text);
        return false;
    }
    *port = quint16(v);
    return true;
}

bool readNonNegative(const QString& text, qint64* out, QString* error) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok || v < 0) {
        *error = QStringLiteral("invalid number '%1'").arg(text);
        return false;
    }
    *out = v;
    return true;
}

// Reads the fleet file before the command-line values are applied. Range and seed are returned as
// text so that they go through the same checks as --range and --seed; the other settings go
// straight into the builder or the options.
bool loadFleetFile(const QString& path, FleetBuilder& b, QString* rangeText, QString* seedText) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *b.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(file.readAll(), &pe);
    if (!doc.isObject()) {
        *b.error = QStringLiteral("%1 is not a JSON object: %2").arg(path, pe.errorString());
        return false;
    }
    const auto o = doc.object();
    // A list and a single text both end up as the comma-separated form that addRanges splits.
    if (o.value(u"range").isArray()) {
        QStringList parts;
        for (const auto& r : o.value(u"range").toArray())
            parts.append(r.toString());
        *rangeText = parts.join(u',');
    } else if (o.contains(u"range")) {
        *rangeText = o.value(u"range").toString();
    }
    if (o.contains(u"seed"))
        *seedText = QString::number(o.value(u"seed").toInteger());
    if (o.contains(u"count"))
        b.count = o.value(u"count").toInteger();
    if (o.value(u"mix").isString()) {
        b.mix = o.value(u"mix").toString();
    } else if (o.value(u"mix").isObject()) {
        // An object such as {"cgminer": 30, "firmware": 60} is rewritten as
        // "cgminer=30,firmware=60" for buildFromMix. QJsonObject keeps its keys sorted, so ties
        // between shares are settled by name here, not by the order in the file.
        QStringList parts;
        const auto m = o.value(u"mix").toObject();
        for (auto it = m.begin(); it != m.end(); ++it)
            parts.append(QStringLiteral("%1=%2").arg(it.key()).arg(it.value().toDouble()));
        b.mix = parts.join(u',');
    }
    if (o.contains(u"factory_password"))
        b.options->factoryPassword = o.value(u"factory_password").toString();
    if (o.contains(u"miners")) {
        if (!o.value(u"miners").isArray()) {
            *b.error = QStringLiteral("\"miners\" must be a list");
            return false;
        }
        // Once the file has a "miners" list, even an empty one, the mix is no longer used.
        b.minerEntries = o.value(u"miners").toArray();
        b.haveMinerEntries = true;
    }
    return true;
}

} // namespace

// The order of the steps matters: help comes before any check, the file before the options that
// override it, and the seed and faults before the fleet is built. The first element of arguments
// is taken as the program name. options is changed as the steps go, so its content is of use only
// after Ok.
ParseOutcome parseCommandLine(const QStringList& arguments, SimulatorOptions* options, QString* error) {
    QCommandLineParser p;
    // Lets "-range" mean the same as "--range" instead of a row of one-letter options.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption range(QStringLiteral("range"), {}, QStringLiteral("R"));
    const QCommandLineOption count(QStringLiteral("count"), {}, QStringLiteral("N"));
    const QCommandLineOption mix(QStringLiteral("mix"), {}, QStringLiteral("SPEC"));
    const QCommandLineOption seed(QStringLiteral("seed"), {}, QStringLiteral("S"));
    const QCommandLineOption faultyKinds(QStringLiteral("faulty-kinds"), {}, QStringLiteral("L"));
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("FILE"));
    const QCommandLineOption password(QStringLiteral("password"), {}, QStringLiteral("PW"));
    const QCommandLineOption controlPort(QStringLiteral("control-port"), {}, QStringLiteral("P"));
    const QCommandLineOption httpPort(QStringLiteral("http-port"), {}, QStringLiteral("P"));
    const QCommandLineOption cgminerPort(QStringLiteral("cgminer-port"), {}, QStringLiteral("P"));
    const QCommandLineOption logLimit(QStringLiteral("log-limit"), {}, QStringLiteral("N"));
    const QCommandLineOption keepAlive(QStringLiteral("keepalive-ms"), {}, QStringLiteral("MS"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout-ms"), {}, QStringLiteral("MS"));
    const QCommandLineOption after(QStringLiteral("after"), {}, QStringLiteral("S"));
    const QCommandLineOption downtime(QStringLiteral("reboot-downtime-ms"), {}, QStringLiteral("MS"));
    p.addOptions({help, range, count, mix, seed, faultyKinds, config, password, controlPort, httpPort,
                  cgminerPort, logLimit, keepAlive, idle, after, downtime});
    // parse() only reports a problem, whereas process() would print it and end the program,
    // leaving the caller no say in the exit code.
    if (!p.parse(arguments)) {
        *error = p.errorText();
        return ParseOutcome::Error;
    }
    if (p.isSet(help))
        return ParseOutcome::Help;
    if (!p.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument '%1'").arg(p.positionalArguments().first());
        return ParseOutcome::Error;
    }

    FleetBuilder b;
    b.options = options;
    b.error = error;
    QString rangeText;
    QString seedText;
    if (p.isSet(password))
        options->factoryPassword = p.value(password);
    if (p.isSet(config) && !loadFleetFile(p.value(config), b, &rangeText, &seedText))
        return ParseOutcome::Error;
    if (p.isSet(password))
        options->factoryPassword = p.value(password); // the command line wins over the file
    // Replaces the file's ranges as a whole and does not add to them. Repeated --range options are
    // joined with commas.
    if (p.isSet(range))
        rangeText = p.values(range).join(u',');
    if (p.isSet(seed))
        seedText = p.value(seed);
    if (p.isSet(mix))
        b.mix = p.value(mix);
    // Every fault name is tried here, so a typing error is reported even when the fleet turns out
    // to have no faulty miner. The test for an empty list protects the division in
    // FaultySpread::take.
    if (p.isSet(faultyKinds)) {
        b.faultyKinds = p.value(faultyKinds).split(u',', Qt::SkipEmptyParts);
        for (const QString& f : b.faultyKinds)
            if (!Faults::parse({f}, error))
                return ParseOutcome::Error;
        if (b.faultyKinds.isEmpty()) {
            *error = QStringLiteral("--faulty-kinds needs at least one fault");
            return ParseOutcome::Error;
        }
    }
    qint64 number = 0;
    if (p.isSet(count)) {
        if (!readNonNegative(p.value(count), &number, error))
            return ParseOutcome::Error;
        b.count = number;
    }
    // An empty text keeps the seed already in the options. Otherwise it must fit an unsigned
    // 32-bit number, so -1 from the command line or the file is refused.
    if (!seedText.isEmpty()) {
        bool ok = false;
        options->seed = seedText.toUInt(&ok);
        if (!ok) {
            *error = QStringLiteral("invalid seed '%1'").arg(seedText);
            return ParseOutcome::Error;
        }
    }
    // Only the control port may be 0, which lets the system choose a free port. Clients find the
    // miner ports by number, so those must be fixed.
    if (p.isSet(controlPort) && !readPort(p.value(controlPort), &options->controlPort, true, error))
        return ParseOutcome::Error;
    if (p.isSet(httpPort) && !readPort(p.value(httpPort), &options->httpPort, false, error))
        return ParseOutcome::Error;
    if (p.isSet(cgminerPort) && !readPort(p.value(cgminerPort), &options->cgminerPort, false, error))
        return ParseOutcome::Error;
    // Both listeners of a miner use the same address, so one port cannot serve them both. The test
    // comes after both options are read and so covers the defaults as well.
    if (options->httpPort == options->cgminerPort) {
        *error = QStringLiteral("the HTTP and cgminer ports must differ");
        return ParseOutcome::Error;
    }
    if (p.isSet(logLimit)) {
        if (!readNonNegative(p.value(logLimit), &number, error))
            return ParseOutcome::Error;
        options->logLimit = qsizetype(number);
    }
    // The upper limit of 86400000 fits in an int, so the cast keeps the value. The message from
    // readNonNegative is replaced by one that names the option.
    const auto readMs = [&](const QCommandLineOption& o, int* out) {
        if (!p.isSet(o))
            return true;
        if (!readNonNegative(p.value(o), &number, error) || number > 24 * 3600 * 1000) {
            *error = QStringLiteral("invalid value for --%1").arg(o.names().first());
            return false;
        }
        *out = int(number);
        return true;
    };
    if (!readMs(keepAlive, &options->keepAliveMs) || !readMs(idle, &options->idleTimeoutMs) ||
        !readMs(after, &options->afterS) || !readMs(downtime, &options->rebootDowntimeMs))
        return ParseOutcome::Error;

    // Ranges are required even when every entry in the file has its own "ip".
    if (rangeText.isEmpty()) {
        *error = QStringLiteral("no addresses: give --range (or \"range\" in the fleet file)");
        return ParseOutcome::Error;
    }
    if (!addRanges(rangeText, &b.ranges, error))
        return ParseOutcome::Error;

    Rng rng(options->seed);
    const bool built = b.haveMinerEntries ? buildFromEntries(b, rng) : buildFromMix(b, rng);
    if (!built)
        return ParseOutcome::Error;
    // With explicit entries the count cuts the finished list. The ranges must therefore hold
    // enough addresses for all entries, including those dropped here, and "none" entries do not
    // count as miners.
    if (b.haveMinerEntries && b.count && options->miners.size() > *b.count)
        options->miners.resize(qsizetype(*b.count));

    QSet<quint32> seen;
    for (const auto& m : options->miners) {
        if (seen.contains(m.ip)) {
            *error = QStringLiteral("address %1 is used twice (overlapping ranges?)").arg(ipv4ToString(m.ip));
            return ParseOutcome::Error;
        }
        seen.insert(m.ip);
    }
    // Reached, for example, with a count of 0, an empty "miners" list or a mix of nothing but
    // "none".
    if (options->miners.isEmpty()) {
        *error = QStringLiteral("the fleet has no miners");
        return ParseOutcome::Error;
    }
    return ParseOutcome::Ok;
}

} // namespace sim
