/*
 * Keeps one simulated mining device in memory and builds the replies it gives as a cgminer-style
 * API, as firmware JSON and as a stock configuration. Live figures start in read(), which draws a
 * fresh noisy sample from the miner's own generator and applies the slow and hot faults;
 * cgminerReply and summaryJson then put that sample into their own formats. Pools live once in
 * settings_, so an edit through one interface shows in the others, while stockConf_ holds the
 * stock keys. Uptime and state time are computed from stored start moments, so no timer has to
 * run. applySettings and applyControlState check their input before they change state, and return
 * an error text or nothing.
 */
#include "simulated_miner.h"

#include "address.h"
#include "http_connection.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <cmath>

namespace sim {

namespace {

// Limit on live session tokens; unlock drops the oldest one when a new token exceeds it.
constexpr qsizetype kMaxTokens = 64;
// addApiKey refuses a further key at this limit instead of dropping an old one.
constexpr qsizetype kMaxApiKeys = 32;
// Invalid UTF-8 cannot pass through QString and QJsonDocument intact, so versionElement plants
// this ASCII text and cgminerReply swaps it for raw bytes once the reply is serialized.
const char* const kBadUtf8Marker = "@@NOT-UTF8@@";

// Wall-clock milliseconds since the epoch; the start moments kept in this class use the same
// scale, so they can be subtracted directly.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// An empty list gives 0 for both ends, because max_element would return end() there and
// dereferencing it is undefined.
QJsonObject tempRange(const QList<int>& values) {
    if (values.isEmpty())
        return {{"max", 0}, {"min", 0}};
    return {{"max", *std::max_element(values.begin(), values.end())},
            {"min", *std::min_element(values.begin(), values.end())}};
}

// Packs one reading per sensor into a single text: {57, 56, 73} becomes "57-56-73", and an empty
// list an empty text.
QString dashJoined(const QList<int>& values) {
    QStringList parts;
    for (const int v : values)
        parts.append(QString::number(v));
    return parts.join(u'-');
}

// Scales, rounds to the nearest whole number and scales back, so 32.4211 becomes 32.42.
double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

// Recursive patch: objects are merged key by key, while arrays and plain values replace the old
// value whole. {"a":{"x":1,"y":2}} patched with {"a":{"y":3}} gives {"a":{"x":1,"y":3}}. Keys the
// patch does not name stay as they were.
QJsonObject merged(QJsonObject base, const QJsonObject& patch) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        // A null means "leave as is", so a patch can change or add keys but cannot delete one.
        if (it.value().isNull() || it.value().isUndefined())
            continue;
        if (it.value().isObject() && base.value(it.key()).isObject())
            base.insert(it.key(), merged(base.value(it.key()).toObject(), it.value().toObject()));
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

// Accepts an array whose elements are all objects with text url, user and pass. The texts may be
// empty, which unused pool slots rely on, and an empty array passes too.
bool isPoolList(const QJsonValue& v) {
    if (!v.isArray())
        return false;
    for (const auto& p : v.toArray()) {
        const auto o = p.toObject();
        if (!p.isObject() || !o.value(u"url").isString() || !o.value(u"user").isString() ||
            !o.value(u"pass").isString())
            return false;
    }
    return true;
}

// Hours are not padded but minutes and seconds are: 93784 s gives "1 days, 2:03:04".
QString uptimeText(qint64 s) {
    return QStringLiteral("%1 days, %2:%3:%4")
        .arg(s / 86400)
        .arg((s / 3600) % 24)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Builds 24 pairs of name and offset text: GMT+1 to GMT+12, then GMT, then GMT-1 to GMT-11. Only
// the offset text is padded, as in "GMT+3" with "UTC+03:00".
QJsonArray timezoneTable() {
    QJsonArray out;
    for (int h = 1; h <= 12; ++h)
        out.append(QJsonArray{QStringLiteral("GMT+%1").arg(h),
                              QStringLiteral("UTC+%1:00").arg(h, 2, 10, QLatin1Char('0'))});
    out.append(QJsonArray{QStringLiteral("GMT"), QStringLiteral("UTC")});
    for (int h = 1; h <= 11; ++h)
        out.append(QJsonArray{QStringLiteral("GMT-%1").arg(h),
                              QStringLiteral("UTC-%1:00").arg(h, 2, 10, QLatin1Char('0'))});
    return out;
}

} // namespace

// The multiplier is odd, so the 32-bit product wraps but still differs for different addresses;
// miners that share a seed therefore start their generators differently. The spec's password is
// the current one, while the factory password is kept aside for factoryReset.
SimulatedMiner::SimulatedMiner(const MinerSpec& spec, const SimulatorOptions& options)
    : ip_(spec.ip), ipText_(ipv4ToString(spec.ip)), kind_(spec.kind), model_(spec.model),
      faults_(spec.faults), statsReply_(spec.statsReply), factoryPassword_(options.factoryPassword),
      password_(spec.password), apiKeys_(spec.apiKeys), mining_(spec.mining),
      rng_(options.seed ^ (spec.ip * 2654435761u)) {
    // Everything that tells miners apart (boot time, hash-rate offset, temperatures) comes from the
    // per-miner generator, so a seed reproduces the fleet.
    const qint64 now = nowMs();
    // Without a given uptime the miner has been up between 10 minutes and just over 30 days. A
    // given uptime skips this draw, so the later draws of the same miner shift by one.
    const qint64 uptime = spec.uptimeS ? *spec.uptimeS : qint64(600 + rng_() % (30 * 86400));
    bootMs_ = now - uptime * 1000;
    // Mining counts as started 40 s after boot. If that moment is still ahead, as with an uptime
    // of 10 s, the boot time is used, so the state never starts in the future.
    stateSinceMs_ = bootMs_ + 40'000 > now ? bootMs_ : bootMs_ + 40'000;
    // Lasting factor on the nominal rate, from 0.985 to 1.0099 in steps of 0.0001; read() adds its
    // short-term noise on top.
    avOffset_ = 0.985 + double(rng_() % 250) / 10000.0;
    // Lasting shift of -4 to +4 degrees, which makes one miner warmer than another across
    // readings.
    tempOffset_ = int(rng_() % 9) - 4;
    bestShare_ = qint64(rng_() % 900'000'000) + 1'000'000;
    fwVersion_ = QStringLiteral("2024.%1.%2").arg(1 + rng_() % 12).arg(rng_() % 10);
    // defaultSettings reads ip_, ipText_ and model_, so these must be initialised before this
    // call.
    settings_ = defaultSettings();
    if (spec.pools) {
        // value() returns a copy of the nested object, so the section is taken out, changed and
        // inserted again. Changing the copy alone would leave settings_ as it was.
        auto minerSection = settings_.value(u"miner").toObject();
        minerSection.insert(QStringLiteral("pools"), *spec.pools);
        settings_.insert(QStringLiteral("miner"), minerSection);
    }
    // The stock configuration's other keys, as the maker's firmware lists them.
    stockConf_ = {{"api-listen", true},
                  {"api-network", true},
                  {"api-groups", "A:stats:pools:devs:summary:version"},
                  {"api-allow", "A:0/0,W:*"},
                  {"bitmain-fan-ctrl", false},
                  {"bitmain-fan-pwm", "100"},
                  {"bitmain-use-vil", true},
                  {"bitmain-freq", QString::number(model_->freqMhz)},
                  {"bitmain-voltage", QString::number(model_->voltageMv)},
                  {"bitmain-ccdelay", "0"},
                  {"bitmain-pwth", "0"},
                  {"bitmain-work-mode", mining_ ? "0" : "1"},
                  {"bitmain-freq-level", "100"}};
    // Every screen size starts with the same cell positions. The layout is held outside settings_
    // because a client's layout replaces it whole instead of being merged.
    const QJsonObject cells{{"hashrate", "0,0,8,4"}, {"temperature", "8,0,4,4"}, {"pools", "0,4,12,3"}};
    layout_ = {{"lg", cells}, {"md", cells}, {"sm", cells}, {"xs", cells}, {"xxs", cells}};
}

// Builds the factory state from the model and the address alone, without the random generator. The
// constructor and factoryReset both use it, so a reset gives the same settings each time and does
// not shift later readings.
QJsonObject SimulatedMiner::defaultSettings() const {
    const quint32 octet3 = (ip_ >> 8) & 0xff;
    const quint32 octet4 = ip_ & 0xff;
    QJsonArray pools{
        QJsonObject{{"pass", "x"},
                    {"url", "stratum+tcp://pool-1.sim.invalid:3333"},
                    {"user", QStringLiteral("sim.w%1x%2").arg(octet3).arg(octet4)}},
        QJsonObject{{"pass", "x"},
                    {"url", "stratum+tcp://pool-2.sim.invalid:3333"},
                    {"user", QStringLiteral("sim.w%1x%2").arg(octet3).arg(octet4)}},
        QJsonObject{{"pass", ""}, {"url", ""}, {"user", ""}},
    };
    // One entry per chain of the model, each at the model's frequency.
    QJsonArray overclockChains;
    for (int i = 0; i < model_->chains; ++i)
        overclockChains.append(
            QJsonObject{{"chips", QJsonArray{}}, {"disabled", false}, {"freq", model_->freqMhz}});
    const QJsonObject minerSection{
        {"cooling", QJsonObject{{"fan_min_count", model_->fans},
                                {"fan_min_duty", 10},
                                {"mode", QJsonObject{{"name", "auto"}}}}},
        {"devfee", QJsonObject{{"region", "auto"}}},
        {"hotel_fee", QJsonObject{{"enable", false},
                                  {"pool", QJsonObject{{"percent", 0.0}, {"url", ""}, {"worker", ""}}}}},
        {"misc", QJsonObject{{"asic_boost", true},
                             {"bitmain_disable_volt_comp", false},
                             {"disable_chain_break_protection", false},
                             {"disable_restart_unbalanced", false},
                             {"higher_volt_offset", 0},
                             {"max_restart_attempts", 3},
                             {"quick_start", false},
                             {"restart_hashrate", 0},
                             {"restart_temp", 95},
                             {"tuner_bad_chip_hr_threshold", 0}}},
        {"overclock",
         QJsonObject{{"chains", overclockChains},
                     {"globals", QJsonObject{{"freq", model_->freqMhz}, {"volt", model_->voltageMv}}},
                     {"modded_psu", false},
                     {"preset", "default"}}},
        {"pools", pools},
    };
    const QJsonObject network{
        {"dhcp", true},
        {"dnsservers", QJsonArray{QStringLiteral("127.0.0.53")}},
        {"gateway", ipv4ToString((ip_ & 0xffffff00u) | ((ip_ & 0xffu) == 254 ? 1u : 254u))},
        {"hostname", QStringLiteral("miner-%1").arg(QString(ipText_).replace(u'.', u'-'))},
        {"ipaddress", ipText_},
        {"netmask", "255.255.255.0"},
        {"enable_network_check", true}};
    QJsonArray fans;
    for (int i = 0; i < model_->fans; ++i)
        fans.append(QJsonObject{{"rpm", 0}, {"id", i}, {"status", "ok"}});
    // Limits of the device, derived from the model: a 500 MHz model allows 50 to 700 MHz and warns
    // from 600. applySettings strips this key from patches, so clients can read it but not change
    // it.
    const QJsonObject consts{
        {"cooling", QJsonObject{{"fan_duty", 100},
                                {"fan_num", model_->fans},
                                {"fans", fans},
                                {"settings", QJsonObject{{"mode", QJsonObject{{"name", "auto"}}}}}}},
        {"overclock", QJsonObject{{"default_freq", model_->freqMhz},
                                  {"default_voltage", model_->voltageMv},
                                  {"max_freq", model_->freqMhz + 200},
                                  {"max_voltage", model_->voltageMv + 150},
                                  {"max_voltage_stock_psu", model_->voltageMv + 60},
                                  {"min_freq", 50},
                                  {"min_voltage", model_->voltageMv - 200},
                                  {"warn_freq", model_->freqMhz + 100}}},
        {"timezones", timezoneTable()},
    };
    return {
        {"miner", minerSection},
        {"network", network},
        {"regional", QJsonObject{{"timezone", QJsonObject{{"timezone", QJsonObject{{"current", "GMT+3"}}}}}}},
        {"ssh", QJsonObject{{"enabled", false}, {"port", 22}}},
        {"ui", QJsonObject{{"consts", consts},
                           {"dark_side_pane", false},
                           {"disable_animation", false},
                           {"locale", "en"},
                           {"theme", "auto"},
                           {"timezone", "GMT+3"}}}};
}

// Clamped at 0, because the wall clock can be set back and would otherwise give a negative uptime.
qint64 SimulatedMiner::uptimeS() const {
    return std::max<qint64>(0, (nowMs() - bootMs_) / 1000);
}
qint64 SimulatedMiner::stateTimeS() const {
    return std::max<qint64>(0, (nowMs() - stateSinceMs_) / 1000);
}

// Takes one sample of the whole device. It is not const, because each noise value advances rng_:
// two calls in the same second differ, and the values depend on how many draws came before. Build
// one reply from one sample, or its totals and chains will not agree. Faults are applied last, on
// finished figures.
Readings SimulatedMiner::read() {
    std::normal_distribution<double> noise(0.0, 1.0);
    Readings r;
    r.mining = mining_;
    r.elapsedS = uptimeS();
    const int chains = model_->chains;
    // The nominal rate is shared evenly: 90000 GH/s on 3 chains makes 30000 each. This stays the
    // chain's ideal rate even when a fault slows the miner.
    const double perChain = model_->nominalGhs / chains;
    for (int i = 0; i < chains; ++i) {
        Readings::Chain c;
        c.idealGhs = perChain;
        // Noise has a standard deviation of 2 percent. It has no bound, so max() keeps a rare
        // extreme draw from giving a negative rate.
        c.rateGhs = mining_ ? std::max(0.0, perChain * avOffset_ * (1.0 + 0.02 * noise(rng_))) : 0.0;
        // Each further chain runs one degree warmer while mining. A stopped miner sits near room
        // temperature and takes only half the offset, with integer division toward zero.
        const int chipBase = mining_ ? 60 + tempOffset_ + i : 31 + tempOffset_ / 2;
        const int pcbBase = mining_ ? 46 + tempOffset_ + i : 29;
        // Whole-degree noise with a standard deviation of one degree; each call takes a new draw.
        const auto jitter = [&] { return int(std::lround(noise(rng_))); };
        // Four sensors spread around the base. With an offset of 0, the first chain reads about
        // 57, 56, 73 and 71 degrees before jitter.
        c.chipTemps = {chipBase - 3 + jitter(), chipBase - 4 + jitter(), chipBase + 13 + jitter(),
                       chipBase + 11 + jitter()};
        c.pcbTemps = {pcbBase + jitter(), pcbBase + 1 + jitter(), pcbBase + 10 + jitter(),
                      pcbBase + 9 + jitter()};
        // 80 W of the model's power belong to no chain and are added to the total below. A 3080 W
        // model with 3 chains thus gives about 1000 W per chain and 3080 W overall.
        c.powerW =
            mining_ ? int(std::lround(double(model_->powerW - 80) / chains * (1.0 + 0.01 * noise(rng_)))) : 0;
        // The integer division comes first, so errors rise in steps every two hours: after 5 hours
        // (18000 / 7200 = 2) the chains show 2, 4 and 6.
        c.hwErrors = mining_ ? r.elapsedS / 7200 * (i + 1) : 0;
        c.freqMhz = model_->freqMhz + (mining_ ? round2(noise(rng_) * 0.5) : 0.0);
        c.voltageMv = model_->voltageMv;
        c.activeChips = model_->chipsPerChain;
        // The short-term rate is the sum of the chain rates, so total and chains agree in every
        // reply built from this sample.
        r.ghs5s += c.rateGhs;
        r.powerW += c.powerW;
        r.chains.push_back(std::move(c));
    }
    // The average has its own, ten times smaller noise, so it stays steadier than the short-term
    // rate and need not equal it.
    r.ghsAv = mining_ ? model_->nominalGhs * avOffset_ * (1.0 + 0.002 * noise(rng_)) : 0.0;
    for (int k = 0; k < model_->fans; ++k)
        r.fans.append(mining_ ? 4800 + 60 * k + int(std::lround(40 * noise(rng_))) : 1200 + 20 * k);
    r.fanPwm = mining_ ? 70 : 20;
    // A stopped miner still draws 60 W, although its chains report 0.
    r.powerW += mining_ ? 80 : 60;
    // slowPercent is the share that remains: 40 leaves 40 percent of the rate. Chains, short-term
    // rate and average are scaled alike so they still agree; ideal rate and power stay, which
    // makes the loss visible.
    if (faults_.slowPercent > 0) {
        const double share = faults_.slowPercent / 100.0;
        for (auto& c : r.chains)
            c.rateGhs *= share;
        r.ghs5s *= share;
        r.ghsAv *= share;
    }
    // Shifts every sensor by the same amount so that the hottest chip reads exactly hotC and the
    // spread between sensors is kept. With a hottest chip of 74 and hotC 95, each value rises by
    // 21.
    if (faults_.hotC > 0) {
        int hottest = 0;
        for (const auto& c : r.chains)
            hottest = std::max(hottest, *std::max_element(c.chipTemps.begin(), c.chipTemps.end()));
        // Negative when hotC lies below the current hottest chip; the readings are then lowered.
        // The shift also applies to a stopped miner.
        const int rise = faults_.hotC - hottest;
        for (auto& c : r.chains) {
            for (int& t : c.chipTemps)
                t += rise;
            for (int& t : c.pcbTemps)
                t += rise;
        }
    }
    return r;
}

// Header record of each generated cgminer reply, with "S" for success or "E" for an error. "When"
// is in seconds, unlike the milliseconds used inside this class.
QJsonObject SimulatedMiner::statusObject(const char* letter, int code, const QString& msg) const {
    return {{"STATUS", QString::fromLatin1(letter)},
            {"When", nowMs() / 1000},
            {"Code", code},
            {"Msg", msg},
            {"Description", QStringLiteral("cgminer %1").arg(QLatin1String(kCgminerVersion))}};
}

// Identity record, used as the first element of "stats" and as the base of "version", so faults
// set here show in both replies.
QJsonObject SimulatedMiner::versionElement() const {
    QString type = modelText();
    if (model_->typeWithVersion)
        type += QStringLiteral(" (cgminer %1)").arg(QLatin1String(kCgminerVersion));
    QJsonObject o{
        {"Miner", faults_.notUtf8 ? QString::fromLatin1(kBadUtf8Marker) : QStringLiteral("uart_trans.1.3")},
        {"CompileTime", "Tue Mar 12 10:21:05 CST 2024"},
        {"Type", type}};
    // The version stands under one of two key names, never both, so a client has to know either
    // spelling.
    o.insert(faults_.bmminerKey ? QStringLiteral("BMMiner") : QStringLiteral("CGMiner"),
             QString::fromLatin1(kCgminerVersion));
    return o;
}

// Turns a sample into the second "stats" element, where values per chain are flat keys with a
// number suffix counted from 1. The caller passes the sample in, so this method draws no random
// numbers.
QJsonObject SimulatedMiner::detailsElement(const Readings& r) const {
    QJsonObject d{{"STATS", 0},
                  {"ID", "BC50"},
                  {"Elapsed", r.elapsedS},
                  {"Calls", 0},
                  {"Wait", 0.0},
                  {"GHS av", round2(r.ghsAv)},
                  {"miner_count", int(r.chains.size())},
                  {"frequency", QString::number(model_->freqMhz)},
                  {"fan_num", int(r.fans.size())},
                  {"fan_mode", 0},
                  {"fan_pwm", r.fanPwm},
                  {"total_rate", round2(r.ghs5s)},
                  {"total_rateideal", round2(model_->nominalGhs)},
                  {"total_freqavg", double(model_->freqMhz)},
                  {"total_acn", model_->chipsPerChain * int(r.chains.size())},
                  {"total_power", r.powerW},
                  {"state", r.mining ? "mining" : "stopped"}};
    const QString ghs5s = QString::number(r.ghs5s, 'f', 2);
    // The rate is normally a text with two decimals, while "GHS av" is a number. The fault sends
    // it as a number too, so clients can be tried with both types.
    d.insert(QStringLiteral("GHS 5s"), faults_.ghs5sNumber ? QJsonValue(round2(r.ghs5s)) : QJsonValue(ghs5s));
    // Numbered keys stop at three chains, while "miner_count" and "total_acn" above cover all
    // chains of the sample.
    for (qsizetype i = 0; i < qsizetype(r.chains.size()) && i < 3; ++i) {
        const auto& c = r.chains[std::size_t(i)];
        const QString n = QString::number(i + 1);
        // The plain "temp" key takes the hottest board sensor; "temp2_" and "temp3_" take the
        // hottest and the coolest chip.
        d.insert(QStringLiteral("temp") + n, *std::max_element(c.pcbTemps.begin(), c.pcbTemps.end()));
        d.insert(QStringLiteral("temp2_") + n, *std::max_element(c.chipTemps.begin(), c.chipTemps.end()));
        d.insert(QStringLiteral("temp3_") + n, *std::min_element(c.chipTemps.begin(), c.chipTemps.end()));
        d.insert(QStringLiteral("temp_sens") + n,
                 QStringLiteral("%1-%2").arg(c.pcbTemps.first()).arg(c.chipTemps.first()));
        d.insert(QStringLiteral("temp_chip") + n, dashJoined(c.chipTemps));
        d.insert(QStringLiteral("temp_pcb") + n, dashJoined(c.pcbTemps));
        d.insert(QStringLiteral("chain_consumption") + n, c.powerW);
        d.insert(QStringLiteral("chain_hw") + n, c.hwErrors);
        d.insert(QStringLiteral("chain_rateideal") + n, QString::number(c.idealGhs, 'f', 2));
        d.insert(QStringLiteral("chain_rate") + n, QString::number(c.rateGhs, 'f', 2));
        d.insert(QStringLiteral("freq_avg") + n, c.freqMhz);
        d.insert(QStringLiteral("chain_vol") + n, c.voltageMv);
        d.insert(QStringLiteral("chain_acn") + n, c.activeChips);
        d.insert(QStringLiteral("chain_state") + n, r.mining ? "mining" : "stopped");
        d.insert(QStringLiteral("chain_fault") + n, "");
    }
    // At most four fans get a key of their own; "fan_num" still gives the full count.
    for (qsizetype k = 0; k < r.fans.size() && k < 4; ++k)
        d.insert(QStringLiteral("fan%1").arg(k + 1), r.fans[k]);
    return d;
}

// Writes the text form of a reply: key=value pairs joined by commas, each record closed by a bar.
// For example "STATUS=S,When=...,Code=70,Msg=CGMiner stats,Description=cgminer
// 4.9.0|STATS=0,ID=BC50,...|".
QByteArray SimulatedMiner::plainReply(const QJsonObject& status, const QList<QJsonObject>& elements) const {
    const auto section = [](const QJsonObject& o, const QStringList& order) {
        QStringList pieces;
        // QJsonObject keeps its keys sorted, which would put "Code" before "STATUS". The listed
        // keys therefore go first and the others follow in sorted order.
        QStringList keys = order;
        for (const QString& k : o.keys())
            if (!keys.contains(k))
                keys.append(k);
        for (const QString& k : keys) {
            // The list names keys that some records lack, such as "STATS" in a version record;
            // those are skipped instead of written empty.
            if (!o.contains(k))
                continue;
            const QJsonValue v = o.value(k);
            // JSON numbers are doubles here, integers included. Fifteen digits print a large count
            // such as 900999999 in full, where the default of six would turn it into an exponent
            // form.
            QString text = v.isDouble() ? QString::number(v.toDouble(), 'g', 15) : v.toVariant().toString();
            pieces.append(k + u'=' + text);
        }
        return pieces.join(u',');
    };
    QByteArray out = section(status, {"STATUS", "When", "Code", "Msg", "Description"}).toUtf8() + '|';
    for (const auto& e : elements)
        out += section(e, {"STATS", "ID", "Elapsed"}).toUtf8() + '|';
    return out;
}

// Answers one command. The records are built first, then written as text or JSON, and the faults
// that damage bytes come last, on the finished reply. A captured "stats" reply returns before all
// of this, so neither the faults nor the requested format affect it.
QByteArray SimulatedMiner::cgminerReply(const QByteArray& command, bool plainRequest) {
    // A captured reply is served byte for byte, as the device sent it.
    if (command == "stats" && statsReply_)
        return *statsReply_ + '\0';
    // The fault forces the text form even on a client that asked for JSON.
    const bool plain = plainRequest || faults_.plainText;
    QJsonObject status;
    QByteArray listKey;
    QList<QJsonObject> elements;
    if (command == "stats") {
        status = statusObject("S", 70, QStringLiteral("CGMiner stats"));
        listKey = "STATS";
        elements.append(versionElement());
        // With the fault the reply holds the identity record alone and no sample is drawn.
        if (!faults_.singleStats)
            elements.append(detailsElement(read()));
    } else if (command == "summary") {
        const Readings r = read();
        status = statusObject("S", 11, QStringLiteral("Summary"));
        listKey = "SUMMARY";
        // Counters are derived from uptime, so they grow between calls without being stored. One
        // day (86400 s) gives 7200 accepted, 21 rejected and 96 hardware errors.
        elements.append(QJsonObject{{"Elapsed", r.elapsedS},
                                    {"GHS 5s", round2(r.ghs5s)},
                                    {"GHS av", round2(r.ghsAv)},
                                    {"Accepted", r.elapsedS / 12},
                                    {"Rejected", r.elapsedS / 4000},
                                    {"Hardware Errors", r.elapsedS / 900},
                                    {"Best Share", bestShare_}});
    } else if (command == "version") {
        status = statusObject("S", 22, QStringLiteral("CGMiner versions"));
        listKey = "VERSION";
        QJsonObject v = versionElement();
        v.insert(QStringLiteral("API"), "3.1");
        elements.append(v);
    } else if (command == "pools") {
        const QJsonArray pools = poolsArray();
        status = statusObject("S", 7, QStringLiteral("%1 Pool(s)").arg(pools.size()));
        listKey = "POOLS";
        // Blank slots are listed too, so positions match the stored list. Only the first pool can
        // be "Alive", and only while mining. An empty list gives "0 Pool(s)" and an empty array.
        for (qsizetype i = 0; i < pools.size(); ++i) {
            const auto p = pools[i].toObject();
            elements.append(QJsonObject{{"POOL", int(i)},
                                        {"URL", p.value(u"url")},
                                        {"User", p.value(u"user")},
                                        {"Status", i == 0 && mining_ ? "Alive" : "Dead"},
                                        {"Priority", int(i)}});
        }
    } else {
        // listKey stays empty, so an unknown command gets a status record without any list.
        status = statusObject("E", 14, QStringLiteral("Invalid command"));
    }

    QByteArray out;
    if (plain) {
        out = plainReply(status, elements);
    } else {
        // The outer object is joined by hand, because QJsonDocument writes only valid JSON and
        // could not produce the missing comma below. It also puts STATUS first instead of in
        // sorted order.
        out = "{\"STATUS\":[" + QJsonDocument(status).toJson(QJsonDocument::Compact) + ']';
        if (!listKey.isEmpty()) {
            out += ",\"" + listKey + "\":[";
            // cgminer's classic bug: objects of the list joined without a comma.
            const QByteArray separator = faults_.braceJoin ? QByteArray() : QByteArray(",");
            // With two elements the normal list reads [{...},{...}] and the faulty one
            // [{...}{...}].
            for (qsizetype i = 0; i < elements.size(); ++i) {
                if (i > 0)
                    out += separator;
                out += QJsonDocument(elements[i]).toJson(QJsonDocument::Compact);
            }
            out += ']';
        }
        out += ",\"id\":1}";
    }
    // Runs on the serialized bytes. "stats" and "version" replies contain the marker, which
    // becomes invalid UTF-8; other replies get two invalid bytes just before their closing brace
    // or bar.
    if (faults_.notUtf8) {
        if (out.contains(kBadUtf8Marker))
            out.replace(kBadUtf8Marker, "uart\xff\xfe\xc3(trans");
        else
            out.insert(out.size() - 1, "\xff\xfe");
    }
    // The NUL ends the reply on the wire. It must come after the step above, which counts on the
    // last byte being the closing character.
    out += '\0';
    if (faults_.extraNul > 0)
        out += QByteArray(faults_.extraNul, '\0');
    return out;
}

// Factor from the GH/s used inside to the unit the client sees. 95000 GH/s is reported as 95000000
// MH/s or 95 TH/s. It asks hrMeasure() rather than the model, so a fault that changes the unit
// changes the numbers with it.
double SimulatedMiner::hrFactor() const {
    const QString unit = hrMeasure();
    if (unit == u"MH/s")
        return 1000.0;
    if (unit == u"TH/s")
        return 0.001;
    return 1.0;
}

QString SimulatedMiner::hrMeasure() const {
    // Without "hr_measure" clients assume TH/s, so such a device reports in TH/s.
    return faults_.noHrMeasure ? QStringLiteral("TH/s") : model_->hrMeasure;
}

// Single source of the model name for the cgminer, firmware and stock replies, so the name faults
// reach each of them. Markup is added before padding, so the size counts it too.
QString SimulatedMiner::modelText() const {
    QString text = model_->name;
    if (faults_.htmlModel)
        text = QStringLiteral("<b style=\"color:red\">%1</b><img src=\"http://sim.invalid/x.png\">"
                              "<a href=\"http://sim.invalid/\">update</a>")
                   .arg(text);
    // Pads to exactly the requested length, counting the space: for 1 KiB a 10-character name gets
    // one space and 1013 fillers, 1024 in all. A name that is already longer is left alone.
    if (const qsizetype size = qsizetype(faults_.hugeModelKiB) * 1024; size > text.size())
        text += u' ' + QString(size - text.size() - 1, u'x');
    return text;
}

// Mixes fixed model data with the current network settings, so a changed hostname or gateway shows
// up here. The "ip" field keeps the miner's real address even if "ipaddress" was edited.
QJsonObject SimulatedMiner::infoJson() const {
    const quint32 a = ip_;
    const QString mac = QStringLiteral("02:00:7f:%1:%2:%3")
                            .arg((a >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                            .arg((a >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                            .arg(a & 0xff, 2, 16, QLatin1Char('0'));
    const auto network = settings_.value(u"network").toObject();
    QJsonObject info{
        {"build_time", "2024-03-12 10:21:05"},
        {"fw_name", "SimOS"},
        {"fw_version", fwVersion_},
        {"install_type", model_->installType},
        {"miner", modelText()},
        {"miner_model", model_->shortName},
        {"model", model_->code},
        {"platform", model_->platform},
        {"system",
         QJsonObject{{"mem_buf", 41232},
                     {"mem_buf_percent", 16},
                     {"mem_free", 121344},
                     {"mem_free_percent", 48},
                     {"mem_total", 252720},
                     {"file_system_version", "2024-03-12"},
                     {"miner_name", modelText()},
                     {"network_status", QJsonObject{{"dhcp", network.value(u"dhcp").toBool(true)},
                                                    {"dns", network.value(u"dnsservers").toArray()},
                                                    {"gateway", network.value(u"gateway").toString()},
                                                    {"hostname", network.value(u"hostname").toString()},
                                                    {"ip", ipText_},
                                                    {"mac", mac},
                                                    {"netmask", network.value(u"netmask").toString()}}},
                     {"os", "GNU/Linux"},
                     {"uptime", uptimeText(uptimeS())}}},
    };
    // Leaving the key out goes together with hrMeasure(), which then switches the rates to TH/s.
    if (!faults_.noHrMeasure)
        info.insert(QStringLiteral("hr_measure"), model_->hrMeasure);
    return info;
}

// The lock state is passed in, because it belongs to the request and not to the miner.
QJsonObject SimulatedMiner::statusJson(bool unlocked) const {
    return {{"description", mining_ ? "" : "Mining stopped"},
            {"miner_state", mining_ ? "mining" : "stopped"},
            {"miner_state_time", stateTimeS()},
            {"reboot_required", false},
            {"restart_required", false},
            {"find_miner", false},
            {"unlocked", unlocked},
            {"warranty", "active"}};
}

// The one place pools are read from, whichever interface wrote them. A missing or wrongly typed
// entry gives an empty array.
QJsonArray SimulatedMiner::poolsArray() const {
    return settings_.value(u"miner").toObject().value(u"pools").toArray();
}

// Firmware view of one sample. Rates are multiplied by f once, on output; percentages and
// efficiency are worked out from the unscaled GH/s, so they do not depend on the reported unit.
QJsonObject SimulatedMiner::summaryJson() {
    const Readings r = read();
    const double f = hrFactor();
    QJsonArray chains;
    QList<int> allChip;
    QList<int> allPcb;
    qint64 hw = 0;
    for (qsizetype i = 0; i < qsizetype(r.chains.size()); ++i) {
        const auto& c = r.chains[std::size_t(i)];
        allChip += c.chipTemps;
        allPcb += c.pcbTemps;
        hw += c.hwErrors;
        chains.append(QJsonObject{
            {"chip_statuses", QJsonObject{{"grey", 0}, {"orange", r.mining ? int(i) : 0}, {"red", 0}}},
            {"chip_temp", tempRange(c.chipTemps)},
            {"frequency", c.freqMhz},
            {"hashrate_ideal", round2(c.idealGhs * f)},
            {"hashrate_percentage", c.idealGhs > 0 ? round2(100.0 * c.rateGhs / c.idealGhs) : 0.0},
            {"hashrate_rt", round2(c.rateGhs * f)},
            {"hr_error", 0.0},
            {"hw_errors", c.hwErrors},
            {"id", int(i + 1)},
            {"pcb_temp", tempRange(c.pcbTemps)},
            {"power_consumption", c.powerW},
            {"status", QJsonObject{{"description", ""}, {"state", r.mining ? "mining" : "stopped"}}},
            {"voltage", c.voltageMv}});
    }
    QJsonArray fans;
    for (qsizetype k = 0; k < r.fans.size(); ++k)
        fans.append(QJsonObject{{"id", int(k)}, {"rpm", r.fans[k]}, {"status", "ok"}});
    QJsonArray pools;
    for (const auto& p : poolsArray()) {
        const auto o = p.toObject();
        // Blank slots are hidden here, unlike in the cgminer "pools" reply.
        if (o.value(u"url").toString().isEmpty())
            continue;
        // The output list is still empty for the first pool that has a URL, so that one is
        // "active" while mining even if blank slots come before it.
        pools.append(QJsonObject{{"url", o.value(u"url")},
                                 {"user", o.value(u"user")},
                                 {"status", pools.isEmpty() && r.mining ? "active" : "working"}});
    }
    // At least 1, so a miner that has just booted with no errors yields 0 percent instead of 0/0.
    // After 4 hours there are 1200 accepted; 2 + 4 + 6 = 12 errors on three chains then give 100 *
    // 12 / 1212 = 0.99 percent.
    const double accepted = double(std::max<qint64>(1, r.elapsedS / 12));
    // Efficiency is watts per TH/s: 3080 W at an average of 95000 GH/s is 3080 / 95 = 32.42, with
    // 0 for a stopped miner. Some figures appear under two names, such as "average_hashrate" and
    // "hr_average", and must stay equal.
    QJsonObject miner{
        {"average_hashrate", round2(r.ghsAv * f)},
        {"best_share", bestShare_},
        {"chains", chains},
        {"chip_temp", tempRange(allChip)},
        {"cooling", QJsonObject{{"fan_duty", r.fanPwm},
                                {"fan_num", int(r.fans.size())},
                                {"fans", fans},
                                {"settings", QJsonObject{{"mode", QJsonObject{{"name", "auto"}}}}}}},
        {"devfee", round2(r.ghsAv * f * 0.028)},
        {"devfee_percent", 2.8},
        {"found_blocks", 0},
        {"hr_average", round2(r.ghsAv * f)},
        {"hr_error", 0.0},
        {"hr_realtime", round2(r.ghs5s * f)},
        {"hw_errors", hw},
        {"hw_errors_percent", round2(100.0 * double(hw) / (accepted + double(hw)))},
        {"instant_hashrate", round2(r.ghs5s * f)},
        {"miner_status", QJsonObject{{"description", ""},
                                     {"miner_state", r.mining ? "mining" : "stopped"},
                                     {"miner_state_time", stateTimeS()}}},
        {"miner_type", modelText()},
        {"pcb_temp", tempRange(allPcb)},
        {"pools", pools},
        {"power_consumption", r.powerW},
        {"power_efficiency", r.ghsAv > 0 ? round2(double(r.powerW) / (r.ghsAv / 1000.0)) : 0.0},
        {"power_usage", double(r.powerW)},
    };
    // Leaves only the fractional field. The added 0.9 shows how a client converts it: 3080.9
    // truncates to 3080 but rounds to 3081.
    if (faults_.powerUsageOnly) {
        miner.remove(QStringLiteral("power_consumption"));
        miner.insert(QStringLiteral("power_usage"), double(r.powerW) + 0.9);
    }
    if (faults_.badSummary) {
        // Decodes as JSON but not as the record: a required member missing, another of the wrong type.
        miner.remove(QStringLiteral("chains"));
        miner.insert(QStringLiteral("pcb_temp"), QStringLiteral("hot"));
    }
    return {{"miner", miner}};
}

// Puts the separately stored layout back in, so clients see a single document. The password is not
// part of it.
QJsonObject SimulatedMiner::settingsJson() const {
    QJsonObject o = settings_;
    o.insert(QStringLiteral("layout"), layout_);
    return o;
}

QJsonArray SimulatedMiner::apiKeysJson() const {
    QJsonArray out;
    for (const auto& k : apiKeys_)
        out.append(QJsonObject{{"key", k.key}, {"description", k.description}});
    return out;
}

// Either a session token from unlock or a configured API key is enough. A bearer token that does
// not match falls through to the key check instead of failing at once.
bool SimulatedMiner::isAuthenticated(const HttpRequest& request) const {
    const QByteArray auth = request.header("authorization");
    // mid(7) cuts off "Bearer " with its space; trimming then removes stray blanks around the
    // token.
    if (auth.startsWith("Bearer ") && tokens_.contains(auth.mid(7).trimmed()))
        return true;
    const QByteArray key = request.header("x-api-key");
    // An empty header value is not compared, so it cannot match a key stored with an empty text.
    if (!key.isEmpty())
        for (const auto& k : apiKeys_)
            if (k.key.toUtf8() == key)
                return true;
    return false;
}

// Returns a new session token, or nothing when the password differs. Earlier tokens stay valid, so
// several clients can be logged in at once.
std::optional<QByteArray> SimulatedMiner::unlock(const QString& password) {
    if (password != password_)
        return std::nullopt;
    // Four 32-bit words fill the 16 bytes, which become 32 hex digits. The global generator is
    // used instead of rng_, so logins do not shift the seeded readings.
    QByteArray token(16, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(token.data()), 4);
    token = token.toHex();
    tokens_.append(token);
    // Tokens are appended in order of issue, so the first is the oldest; the 65th login ends the
    // first session.
    while (tokens_.size() > kMaxTokens)
        tokens_.removeFirst();
    // A client that writes this token into its requests unchecked splits its own head: the log then
    // shows the extra header, and the request still authenticates with the part before the break.
    if (faults_.crlfToken)
        return token + "\r\nX-Injected: 1";
    return token;
}

// Works in two passes: everything is checked first and applied only after the last check, so a
// refused request changes nothing. Returns the error text, or nothing on success; *response is
// written only on success.
std::optional<QString> SimulatedMiner::applySettings(const QJsonObject& input, QJsonObject* response) {
    static const QStringList sections = {"layout", "miner", "network", "password", "regional", "ssh", "ui"};
    for (const QString& s : sections) {
        const QJsonValue v = input.value(s);
        // A null section counts as absent, in line with merged(), which skips nulls.
        if (!v.isUndefined() && !v.isNull() && !v.isObject())
            return QStringLiteral("Invalid settings: \"%1\" must be an object").arg(s);
    }
    const QJsonObject minerIn = input.value(u"miner").toObject();
    for (auto it = minerIn.begin(); it != minerIn.end(); ++it) {
        if (it.value().isNull())
            continue;
        // "pools" is the one list in this section; its other members must be objects, or a merge
        // would replace a whole subsection with a plain value.
        if (it.key() == u"pools") {
            if (!isPoolList(it.value()))
                return QStringLiteral("Invalid pools: each pool needs url, user and pass texts");
        } else if (!it.value().isObject()) {
            return QStringLiteral("Invalid settings: \"miner.%1\" must be an object").arg(it.key());
        }
    }
    const QJsonValue pw = input.value(u"password");
    // The password change is checked here but stored at the very end, together with the rest of
    // the request.
    if (pw.isObject()) {
        const auto o = pw.toObject();
        if (!o.value(u"current").isString() || !o.value(u"pw").isString())
            return QStringLiteral("Invalid password change: \"current\" and \"pw\" must be texts");
        if (o.value(u"current").toString() != password_)
            return QStringLiteral("Invalid current password");
        if (o.value(u"pw").toString().isEmpty())
            return QStringLiteral("The new password must not be empty");
    }

    bool minerChanged = false;
    bool networkChanged = false;
    if (!minerIn.isEmpty()) {
        QJsonObject current = settings_.value(u"miner").toObject();
        const QJsonObject next = merged(current, minerIn);
        // Compares content, so sending back the settings just read does not ask for a restart.
        minerChanged = next != current;
        settings_.insert(QStringLiteral("miner"), next);
    }
    // These sections share one merge path. Only a real change in "network" asks for a reboot.
    for (const char* section : {"network", "regional", "ssh", "ui"}) {
        QJsonObject patch = input.value(QLatin1String(section)).toObject();
        if (patch.isEmpty())
            continue;
        patch.remove(QStringLiteral("consts")); // the device's limits are read-only
        const QJsonObject current = settings_.value(QLatin1String(section)).toObject();
        const QJsonObject next = merged(current, patch);
        if (qstrcmp(section, "network") == 0 && next != current)
            networkChanged = true;
        settings_.insert(QLatin1String(section), next);
    }
    // The layout replaces the old one whole, so cells the client dropped do not linger as they
    // would after a merge.
    if (input.value(u"layout").isObject())
        layout_ = input.value(u"layout").toObject();
    if (pw.isObject())
        password_ = pw.toObject().value(u"pw").toString();
    *response = {{"reboot_required", networkChanged}, {"restart_required", minerChanged}};
    return std::nullopt;
}

// Returns the reason for a refusal, or nothing once the key is stored. Duplicates are refused,
// which lets deleteApiKey stop at the first match.
std::optional<QString> SimulatedMiner::addApiKey(const QString& key, const QString& description) {
    if (key.isEmpty())
        return QStringLiteral("The key must not be empty");
    for (const auto& k : apiKeys_)
        if (k.key == key)
            return QStringLiteral("The key already exists");
    if (apiKeys_.size() >= kMaxApiKeys)
        return QStringLiteral("Too many API keys");
    apiKeys_.append({key, description});
    return std::nullopt;
}

std::optional<QString> SimulatedMiner::deleteApiKey(const QString& key) {
    for (qsizetype i = 0; i < apiKeys_.size(); ++i) {
        if (apiKeys_[i].key == key) {
            // Removal shifts the later indices, so the loop has to end here.
            apiKeys_.removeAt(i);
            return std::nullopt;
        }
    }
    return QStringLiteral("No such key");
}

// The state clock restarts only on a real change; repeating the current state keeps its running
// time.
void SimulatedMiner::setMining(bool on) {
    if (mining_ != on)
        stateSinceMs_ = nowMs();
    mining_ = on;
}

// Unlike setMining(true), this restarts the state clock even if the miner was already mining,
// because a restart begins a new run.
void SimulatedMiner::restartMining() {
    mining_ = true;
    stateSinceMs_ = nowMs();
}

void SimulatedMiner::reboot() {
    // A reboot resumes mining and restarts every clock; sessions survive (tokens are kept).
    bootMs_ = stateSinceMs_ = nowMs();
    // A stock miner put to sleep wakes up asleep: its work mode is part of the stored configuration.
    mining_ = kind_ != MinerKind::Stock || stockConf_.value(u"bitmain-work-mode").toString() != u"1";
    ++reboots_;
}

// The counter goes up before it is used, so the first upload gives version 2025.1.1 and the second
// 2025.1.2. Version and upload record survive the reset that follows when settings are not kept.
void SimulatedMiner::recordFirmwareUpload(const QJsonObject& upload, bool keepSettings) {
    lastUpload_ = upload;
    ++firmwareUpdates_;
    fwVersion_ = QStringLiteral("2025.1.%1").arg(firmwareUpdates_);
    if (!keepSettings)
        factoryReset();
}

// Only sets a flag. stateJson then reports the kind as "cgminer", while kind_ keeps its value.
void SimulatedMiner::markFirmwareRemoved() {
    firmwareRemoved_ = true;
}

QJsonObject SimulatedMiner::stockSystemInfoJson() const {
    const quint32 octet3 = (ip_ >> 8) & 0xff;
    const quint32 octet4 = ip_ & 0xff;
    return {{"minertype", modelText()},
            {"nettype", "DHCP"},
            {"netdevice", "eth0"},
            {"macaddr", QStringLiteral("02:53:49:4D:%1:%2")
                            .arg(octet3, 2, 16, QLatin1Char('0'))
                            .arg(octet4, 2, 16, QLatin1Char('0'))
                            .toUpper()},
            {"hostname", "Antminer"},
            {"ipaddress", ipText_},
            {"netmask", "255.0.0.0"},
            {"gateway", ""},
            {"dnsservers", ""},
            {"system_mode", "GNU/Linux"},
            {"system_kernel_version", "Linux 4.9.38 #1 SMP PREEMPT"},
            {"system_filesystem_version", "Tue Mar 12 10:21:05 CST 2024"},
            {"firmware_type", "Release"},
            {"serinum", QStringLiteral("SIM%1X%2").arg(octet3).arg(octet4)}};
}

// Adds the pools at read time instead of storing them in stockConf_, so a pool change made through
// another interface is never out of date here.
QJsonObject SimulatedMiner::stockConfJson() const {
    QJsonObject conf = stockConf_;
    conf.insert(QStringLiteral("pools"), poolsArray());
    return conf;
}

// Writes only the keys that are present. Pools go to the shared settings and the other keys to
// stockConf_, unknown ones included.
void SimulatedMiner::applyStockConf(const QJsonObject& input) {
    for (auto it = input.begin(); it != input.end(); ++it) {
        if (it.key() == u"pools") {
            auto minerSection = settings_.value(u"miner").toObject();
            minerSection.insert(QStringLiteral("pools"), it.value());
            settings_.insert(QStringLiteral("miner"), minerSection);
        } else if (it.key() == u"miner-mode") {
            // The write takes the mode as "miner-mode"; the configuration shows it as
            // "bitmain-work-mode", a text.
            const QJsonValue mode = it.value();
            // Accepts the mode as a number or a text: 1 and "1" are both stored as "1", the form
            // that the comparisons here and in reboot expect.
            stockConf_.insert(QStringLiteral("bitmain-work-mode"),
                              mode.isDouble() ? QString::number(mode.toInt()) : mode.toString());
        } else {
            stockConf_.insert(it.key(), it.value());
        }
    }
    // Done after the loop, so the result does not depend on key order. Without a mode in the input
    // the stored one decides; any value other than "1" means mining.
    setMining(stockConf_.value(u"bitmain-work-mode").toString() != u"1");
}

// Joins time, serial number and a random value in hex, separated by colons. The serial keeps two
// nonces of the same millisecond apart. The random part comes from rng_, so each nonce also shifts
// the readings that follow.
QByteArray SimulatedMiner::newDigestNonce() {
    // Bounded: a client that never answers cannot make the list grow.
    constexpr qsizetype kept = 16;
    const QByteArray nonce = QByteArray::number(quint64(nowMs()), 16) + ':' +
                             QByteArray::number(++nonceSerial_, 16) + ':' +
                             QByteArray::number(quint64(rng_()), 16);
    digestNonces_.append({nonce, 0});
    while (digestNonces_.size() > kept)
        digestNonces_.removeFirst();
    return nonce;
}

// Returns a pointer into the list, so the caller can update the entry. Use it before the next
// newDigestNonce call, which may move or drop entries. A nonce that has been pushed out gives
// nullptr, just like an unknown one.
SimulatedMiner::DigestNonce* SimulatedMiner::findDigestNonce(const QByteArray& nonce) {
    for (DigestNonce& n : digestNonces_)
        if (n.nonce == nonce)
            return &n;
    return nullptr;
}

// Restores the default pools even if the spec supplied others, and the factory password instead of
// the spec's. Clearing the tokens ends all sessions. Layout, stock configuration and mining state
// are not touched.
void SimulatedMiner::factoryReset() {
    settings_ = defaultSettings();
    password_ = factoryPassword_;
    apiKeys_.clear();
    tokens_.clear();
}

// Full inner state for whoever controls the simulation, including values the device interfaces do
// not show, such as the current password. Tokens appear only as a count. Whether the miner is
// online is known to the caller and passed in.
QJsonObject SimulatedMiner::stateJson(bool online) const {
    QJsonArray keys;
    for (const auto& k : apiKeys_)
        keys.append(QJsonObject{{"key", k.key}, {"description", k.description}});
    return {{"ip", ipText_},
            {"kind", firmwareRemoved_ ? QStringLiteral("cgminer") : kindName(kind_)},
            {"model", model_->name},
            {"faults", QJsonArray::fromStringList(faults_.toList())},
            {"online", online},
            {"rebooting", rebooting},
            {"password", password_},
            {"api_keys", keys},
            {"tokens", tokens_.size()},
            {"mining", mining_},
            {"miner_state", mining_ ? "mining" : "stopped"},
            {"miner_state_time_s", stateTimeS()},
            {"uptime_s", uptimeS()},
            {"reboots", reboots_},
            {"pools", poolsArray()},
            {"settings", settings_},
            {"layout", layout_},
            {"stock", QJsonObject{{"blink", blink_},
                                  {"work_mode", stockConf_.value(u"bitmain-work-mode")},
                                  {"conf", stockConfJson()}}},
            {"firmware", QJsonObject{{"version", fwVersion_},
                                     {"updates", firmwareUpdates_},
                                     {"removed", firmwareRemoved_},
                                     {"last_upload", lastUpload_}}}};
}

// Changes state directly from the control side, without the current password that applySettings
// asks for. List types are checked before the first change, so a refusal leaves the miner as it
// was. Absent keys are left alone.
std::optional<QString> SimulatedMiner::applyControlState(const QJsonObject& changes) {
    if (changes.contains(u"pools") && !isPoolList(changes.value(u"pools")))
        return QStringLiteral("\"pools\" must be a list of objects with url, user and pass");
    if (changes.contains(u"api_keys") && !changes.value(u"api_keys").isArray())
        return QStringLiteral("\"api_keys\" must be a list");
    if (changes.contains(u"password"))
        password_ = changes.value(u"password").toString();
    // Goes through setMining, so the state clock restarts only if the state really changes.
    if (changes.contains(u"mining"))
        setMining(changes.value(u"mining").toBool());
    // Moves the boot moment back: 3600 makes uptimeS() return 3600 now and count on from there.
    // The state clock is separate and keeps its start.
    if (changes.contains(u"uptime_s"))
        bootMs_ = nowMs() - qint64(changes.value(u"uptime_s").toDouble()) * 1000;
    if (changes.contains(u"pools")) {
        auto minerSection = settings_.value(u"miner").toObject();
        minerSection.insert(QStringLiteral("pools"), changes.value(u"pools"));
        settings_.insert(QStringLiteral("miner"), minerSection);
    }
    if (changes.contains(u"api_keys")) {
        // The given list replaces the old keys, so an empty list removes them all.
        apiKeys_.clear();
        for (const auto& v : changes.value(u"api_keys").toArray())
            apiKeys_.append(
                {v.toObject().value(u"key").toString(), v.toObject().value(u"description").toString()});
    }
    // Only a true value ends the sessions; false or a missing key keeps the tokens.
    if (changes.value(u"revoke_tokens").toBool())
        tokens_.clear();
    return std::nullopt;
}

} // namespace sim
