/*
 * Maps each alert kind to its stored name, display texts and units, and loads, bounds and saves
 * the rule settings. The kind is the link throughout: it indexes the rule array, and its key names
 * the settings entries that load and save share. Loading starts from the defaults, overlays the
 * stored values that convert, and passes each rule through the clamping before keeping it. Saving
 * writes the rules as they stand, so out-of-range values are bounded on the next load.
 */
#include "core/alerts/alert_rules.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

namespace AlertKinds {
// Lists the kinds in enum order, built once on first use. If count grows without a new entry here,
// the spare element is zero-initialised and silent appears twice.
const std::array<AlertKind, count>& all() {
    static const std::array<AlertKind, count> kinds{AlertKind::silent,      AlertKind::lowHashrate,
                                                    AlertKind::hot,         AlertKind::fanStopped,
                                                    AlertKind::disappeared, AlertKind::restartNeeded};
    return kinds;
}

// These strings are part of the settings path, such as alerts/low_hashrate/threshold. Changing one
// leaves values stored under the old name unread, and that rule falls back to its defaults.
QString key(AlertKind kind) {
    switch (kind) {
    case AlertKind::silent:
        return QStringLiteral("silent");
    case AlertKind::lowHashrate:
        return QStringLiteral("low_hashrate");
    case AlertKind::hot:
        return QStringLiteral("hot");
    case AlertKind::fanStopped:
        return QStringLiteral("fan_stopped");
    case AlertKind::disappeared:
        return QStringLiteral("disappeared");
    case AlertKind::restartNeeded:
        return QStringLiteral("restart_needed");
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return {};
}

// Compares against key() for each kind, so the two cannot drift apart. The match is exact and
// case-sensitive: "hot" is found, "Hot" is not.
std::optional<AlertKind> fromKey(const QString& text) {
    for (AlertKind kind : all())
        if (key(kind) == text)
            return kind;
    return std::nullopt;
}

QString title(AlertKind kind) {
    switch (kind) {
    case AlertKind::silent:
        return QStringLiteral("Silent");
    case AlertKind::lowHashrate:
        return QStringLiteral("Low hash rate");
    case AlertKind::hot:
        return QStringLiteral("Hot");
    case AlertKind::fanStopped:
        return QStringLiteral("Fan stopped");
    case AlertKind::disappeared:
        return QStringLiteral("Disappeared");
    case AlertKind::restartNeeded:
        return QStringLiteral("Restart needed");
    }
    return {};
}

QString groupPhrase(AlertKind kind) {
    switch (kind) {
    case AlertKind::silent:
        return QStringLiteral("silent");
    case AlertKind::lowHashrate:
        return QStringLiteral("with low hash rate");
    case AlertKind::hot:
        return QStringLiteral("running hot");
    case AlertKind::fanStopped:
        return QStringLiteral("with a stopped fan");
    case AlertKind::disappeared:
        return QStringLiteral("disappeared");
    case AlertKind::restartNeeded:
        return QStringLiteral("asking for a restart");
    }
    return {};
}

// Has to agree with clamped(), which sets the threshold to 0 for the kinds that answer false here.
bool hasThreshold(AlertKind kind) {
    return kind == AlertKind::lowHashrate || kind == AlertKind::hot;
}

bool hasDuration(AlertKind kind) {
    return kind == AlertKind::silent || kind == AlertKind::lowHashrate || kind == AlertKind::hot ||
           kind == AlertKind::fanStopped;
}

QString thresholdUnit(AlertKind kind) {
    if (kind == AlertKind::lowHashrate)
        return QStringLiteral("% of recent median");
    if (kind == AlertKind::hot)
        return QStringLiteral("°C");
    return {};
}

// Low hash rate is tested first because hasDuration() is true for it as well and would label its
// minutes as refreshes.
QString durationUnit(AlertKind kind) {
    if (kind == AlertKind::lowHashrate)
        return QStringLiteral("minutes");
    return hasDuration(kind) ? QStringLiteral("refreshes") : QString();
}
} // namespace AlertKinds

// Each entry gives kind, enabled, threshold and duration in that order. The kind must be set
// explicitly: a fresh AlertRule says silent, and save() picks its settings keys from that field.
AlertRules AlertRules::defaults() {
    AlertRules r;
    r.rule(AlertKind::silent) = {AlertKind::silent, true, 0, 3};
    r.rule(AlertKind::lowHashrate) = {AlertKind::lowHashrate, false, 80, 10};
    r.rule(AlertKind::hot) = {AlertKind::hot, true, 85, 3};
    r.rule(AlertKind::fanStopped) = {AlertKind::fanStopped, false, 0, 2};
    r.rule(AlertKind::disappeared) = {AlertKind::disappeared, false, 0, 0};
    r.rule(AlertKind::restartNeeded) = {AlertKind::restartNeeded, false, 0, 0};
    return r;
}

// Works from rule.kind alone and reads nothing from this object. A silent rule with duration 9
// comes back with 5, and a hot rule with threshold 20 comes back with 30.
AlertRule AlertRules::clamped(AlertRule rule) const {
    switch (rule.kind) {
    case AlertKind::silent:
        // A miner silent for more than five refreshes leaves the table: the disappeared rule covers it.
        rule.duration = std::clamp(rule.duration, 1, 5);
        rule.threshold = 0;
        break;
    case AlertKind::lowHashrate:
        rule.threshold = std::clamp(rule.threshold, 1.0, 99.0);
        // The upper bound is one day, 1440 minutes.
        rule.duration = std::clamp(rule.duration, 1, 24 * 60);
        break;
    case AlertKind::hot:
        rule.threshold = std::clamp(rule.threshold, 30.0, 150.0);
        rule.duration = std::clamp(rule.duration, 1, 1000);
        break;
    case AlertKind::fanStopped:
        rule.threshold = 0;
        rule.duration = std::clamp(rule.duration, 1, 1000);
        break;
    case AlertKind::disappeared:
    case AlertKind::restartNeeded:
        rule.threshold = 0;
        rule.duration = 0;
        break;
    }
    return rule;
}

AlertRules AlertRules::load(QSettings& settings) {
    AlertRules r = defaults();
    settings.beginGroup(QStringLiteral("alerts"));
    for (AlertKind kind : AlertKinds::all()) {
        AlertRule rule = r.rule(kind);
        const QString k = AlertKinds::key(kind);
        const QVariant enabled = settings.value(k + QStringLiteral("/enabled"));
        // Compared as text because an INI-backed store returns strings while a value still in
        // memory may be a bool; both read "true" when set.
        if (enabled.isValid())
            rule.enabled =
                enabled.toString() == QLatin1String("true") || enabled.toString() == QLatin1String("1");
        bool ok = false;
        const double threshold = settings.value(k + QStringLiteral("/threshold")).toDouble(&ok);
        // NaN must be stopped here, since std::clamp would hand it back unchanged. A missing or
        // non-numeric entry leaves ok false and the default in place.
        if (ok && std::isfinite(threshold))
            rule.threshold = threshold;
        const int duration = settings.value(k + QStringLiteral("/duration")).toInt(&ok);
        if (ok)
            rule.duration = duration;
        r.rule(kind) = r.clamped(rule);
    }
    settings.endGroup();
    return r;
}

void AlertRules::save(QSettings& settings) const {
    // The group must match the one in load(), and endGroup() must follow, or the caller's later
    // keys would land under "alerts".
    settings.beginGroup(QStringLiteral("alerts"));
    for (const AlertRule& rule : rules) {
        const QString k = AlertKinds::key(rule.kind);
        settings.setValue(k + QStringLiteral("/enabled"), rule.enabled);
        settings.setValue(k + QStringLiteral("/threshold"), rule.threshold);
        settings.setValue(k + QStringLiteral("/duration"), rule.duration);
    }
    settings.endGroup();
}
