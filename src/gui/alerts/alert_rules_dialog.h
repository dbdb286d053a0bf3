#pragma once

// The alert rules as the operator edits them: per rule, enabled or not, its threshold and its
// duration (with their units); rules without a threshold or a duration show none.

#include "core/alerts/alert_rules.h"

#include <QDialog>
#include <array>

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

class AlertRulesDialog : public QDialog {
    Q_OBJECT
public:
    explicit AlertRulesDialog(const AlertRules& rules, QWidget* parent = nullptr);

    // The rules as edited now.
    AlertRules rules() const;
    QCheckBox* enabledBox(AlertKind kind) const { return enabled_[static_cast<int>(kind)]; }
    QDoubleSpinBox* thresholdBox(AlertKind kind) const { return threshold_[static_cast<int>(kind)]; }
    QSpinBox* durationBox(AlertKind kind) const { return duration_[static_cast<int>(kind)]; }

Q_SIGNALS:
    void rulesAccepted(const AlertRules& rules);

private:
    AlertRules original_;
    std::array<QCheckBox*, AlertKinds::count> enabled_{};
    std::array<QDoubleSpinBox*, AlertKinds::count> threshold_{};
    std::array<QSpinBox*, AlertKinds::count> duration_{};
};
