#include "gui/alerts/alert_rules_dialog.h"

#include "gui/component/plain_label.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Serves as both the check box's tooltip and the grey note at the end of the row. A new kind needs
// a case here, or its row shows an empty note.
QString hint(AlertKind kind) {
    switch (kind) {
    case AlertKind::silent:
        return QStringLiteral("No answer for this many refreshes in a row");
    case AlertKind::lowHashrate:
        return QStringLiteral("Below this share of the miner's own median of the last hour, for this long");
    case AlertKind::hot:
        return QStringLiteral("Hottest chip or board above this, for this many refreshes");
    case AlertKind::fanStopped:
        return QStringLiteral("A fan at 0 RPM while hashing, for this many refreshes");
    case AlertKind::disappeared:
        return QStringLiteral("Dropped from the table after its missed refreshes");
    case AlertKind::restartNeeded:
        return QStringLiteral("The firmware asks for a reboot or a restart");
    }
    return {};
}
} // namespace

AlertRulesDialog::AlertRulesDialog(const AlertRules& rules, QWidget* parent)
    : QDialog(parent), original_(rules) {
    setWindowTitle(QStringLiteral("Alert rules"));
    setObjectName(QStringLiteral("alertRulesDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    for (const auto& [column, title] :
         {std::pair{0, QStringLiteral("Rule")}, std::pair{1, QStringLiteral("Threshold")},
          std::pair{2, QStringLiteral("Duration")}}) {
        QLabel* heading = plainLabel(title, this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        grid->addWidget(heading, 0, column);
    }
    int row = 1;
    for (AlertKind kind : AlertKinds::all()) {
        const AlertRule& rule = rules.rule(kind);
        const int i = static_cast<int>(kind);
        auto* box = new QCheckBox(AlertKinds::title(kind), this);
        box->setChecked(rule.enabled);
        box->setToolTip(hint(kind));
        enabled_[i] = box;
        grid->addWidget(box, row, 0);
        if (AlertKinds::hasThreshold(kind)) {
            auto* spin = new QDoubleSpinBox(this);
            const AlertRule low = rules.clamped({kind, rule.enabled, -1e9, rule.duration});
            const AlertRule high = rules.clamped({kind, rule.enabled, 1e9, rule.duration});
            spin->setRange(low.threshold, high.threshold);
            spin->setDecimals(1);
            spin->setValue(rule.threshold);
            spin->setSuffix(QStringLiteral(" ") + AlertKinds::thresholdUnit(kind));
            spin->setAccessibleName(AlertKinds::title(kind) + QStringLiteral(" threshold"));
            threshold_[i] = spin;
            grid->addWidget(spin, row, 1);
        }
        if (AlertKinds::hasDuration(kind)) {
            auto* spin = new QSpinBox(this);
            const AlertRule low = rules.clamped({kind, rule.enabled, rule.threshold, -1'000'000});
            const AlertRule high = rules.clamped({kind, rule.enabled, rule.threshold, 1'000'000});
            spin->setRange(low.duration, high.duration);
            spin->setValue(rule.duration);
            spin->setSuffix(QStringLiteral(" ") + AlertKinds::durationUnit(kind));
            spin->setAccessibleName(AlertKinds::title(kind) + QStringLiteral(" duration"));
            duration_[i] = spin;
            grid->addWidget(spin, row, 2);
        }
        auto* note = plainLabel(hint(kind), this);
        note->setStyleSheet(QStringLiteral("color: #757575;"));
        grid->addWidget(note, row, 3);
        ++row;
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Q_EMIT rulesAccepted(this->rules());
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

AlertRules AlertRulesDialog::rules() const {
    // Starting from the original rules keeps the fields that have no widget: a kind without a
    // duration box returns the duration it came with.
    AlertRules out = original_;
    for (AlertKind kind : AlertKinds::all()) {
        const int i = static_cast<int>(kind);
        AlertRule rule = out.rule(kind);
        rule.enabled = enabled_[i]->isChecked();
        if (threshold_[i])
            rule.threshold = threshold_[i]->value();
        if (duration_[i])
            rule.duration = duration_[i]->value();
        // Clamped once more on the complete rule, after its fields have been put together, and
        // written back into the copy that later passes clamp against.
        out.rule(kind) = out.clamped(rule);
    }
    return out;
}
