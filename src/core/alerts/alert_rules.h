#pragma once

// The rules the operator sets for alerts: each enabled or not, with a threshold and a duration.
// Kept in the program's settings (QSettings, group "alerts"), so they survive a restart.
//
//   rule            threshold                          duration
//   silent          –                                  refreshes in a row without an answer
//   low hash rate   % of the miner's own recent median  minutes below it
//   hot             °C, hottest chip or board           refreshes in a row above it
//   fan stopped     –                                  refreshes in a row with a fan at 0 RPM while mining
//   disappeared     –                                  – (opens when the miner is dropped from the table)
//   restart needed  –                                  – (opens when the firmware asks for a reboot or
//   restart)
//
// Margins keep a value hovering at a threshold from opening and closing an alert every refresh: a
// hot alert closes only below the threshold minus hotMarginC, a low hash rate alert only above the
// threshold plus lowHashrateMarginPercent.

#include <QList>
#include <QString>
#include <array>
#include <optional>

class QSettings;

enum class AlertKind { silent, lowHashrate, hot, fanStopped, disappeared, restartNeeded };

namespace AlertKinds {
constexpr int count = 6;
const std::array<AlertKind, count>& all();
// The stable name used in settings and files ("silent", "low_hashrate", …).
QString key(AlertKind kind);
std::optional<AlertKind> fromKey(const QString& key);
// What the operator reads ("Silent", "Low hash rate", …).
QString title(AlertKind kind);
// The plural phrase of a grouped notice: "200 miners <phrase> in 10.0.3.0-255".
QString groupPhrase(AlertKind kind);
// Whether the rule has a threshold / a duration, and their units ("°C", "refreshes", …).
bool hasThreshold(AlertKind kind);
bool hasDuration(AlertKind kind);
QString thresholdUnit(AlertKind kind);
QString durationUnit(AlertKind kind);
} // namespace AlertKinds

struct AlertRule {
    AlertKind kind = AlertKind::silent;
    bool enabled = false;
    double threshold = 0;
    int duration = 0;
    bool operator==(const AlertRule&) const = default;
};

struct AlertRules {
    static constexpr double hotMarginC = 3;
    static constexpr double lowHashrateMarginPercent = 5;
    // A miner's recent hash rate is the median of its per-minute means over this many minutes…
    static constexpr int baselineMinutes = 60;
    // …and needs at least this many of them before the low hash rate rule judges it.
    static constexpr int baselineMinimumMinutes = 10;

    std::array<AlertRule, AlertKinds::count> rules;

    // Silent for 3 refreshes and hot above 85 °C for 3 refreshes on; the others off, with
    // 80 % of the recent median for 10 minutes and a fan stopped for 2 refreshes.
    static AlertRules defaults();
    const AlertRule& rule(AlertKind kind) const { return rules[static_cast<int>(kind)]; }
    AlertRule& rule(AlertKind kind) { return rules[static_cast<int>(kind)]; }

    // Missing or invalid values keep their defaults; thresholds and durations are clamped to sane ranges.
    static AlertRules load(QSettings& settings);
    void save(QSettings& settings) const;
    // The same clamping load() applies.
    AlertRule clamped(AlertRule rule) const;
    bool operator==(const AlertRules&) const = default;
};
