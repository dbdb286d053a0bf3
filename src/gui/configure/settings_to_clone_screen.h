#pragma once

// The clone page: a miner's cleaned settings as a tree of ticks, the dashboard layout as a choice
// of its own, and the record of the ticked settings as the result.

#include "core/configure/clone_layout_choice.h"
#include "core/configure/clone_selection.h"
#include "core/configure/settings_cloning.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "gui/component/navigation.h"

#include <QJsonObject>
#include <QObject>
#include <optional>

class FieldErrorLabel;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TaskQueue;

class SettingsToCloneScreen : public Page {
    Q_OBJECT
public:
    static inline const QString crossModelWarning = QStringLiteral(
        "Cooling, overclock, advanced (misc) settings can not be cloned across different miner models");

    SettingsToCloneScreen(const QJsonObject& json, std::optional<AntminerConfigLayoutDto> layout,
                          bool modelsMayDiffer, QStringList enabledRanges, TaskQueue* tasks = nullptr,
                          QWidget* parent = nullptr);

    // The settings offered (after the cross-model cleaning, when it applies).
    const QJsonObject& json() const { return json_; }
    CloneSelection* checkedSettings() { return &checked_; }
    CloneLayoutChoice* layoutChoice() { return &layoutChoice_; }
    // The tick box of the row for `key` in the map reached by `path`; null when not shown.
    QCheckBox* rowBox(const QStringList& path, const QString& key) const;
    QCheckBox* layoutBox() const { return layoutBox_; }
    QLabel* layoutLabel() const { return layoutLabel_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* whereLabel() const { return where_; }
    FieldErrorLabel* errorLabel() const { return error_; }
    QPushButton* cloneButton() const { return clone_; }

    void submit();

Q_SIGNALS:
    void submitted(const AntminerInputConfigDto& settings);

private:
    void jsonWidgetTree(QVBoxLayout* into, const QJsonObject& json, const QStringList& path, int depth);
    void showChecks();

    QJsonObject json_;
    CloneSelection checked_;
    CloneLayoutChoice layoutChoice_;
    struct Row {
        QStringList path;
        QString key;
        QCheckBox* box;
    };
    QList<Row> rows_;
    QCheckBox* layoutBox_;
    QLabel* layoutLabel_;
    QLabel* warning_ = nullptr;
    QLabel* where_;
    FieldErrorLabel* error_;
    QPushButton* clone_;
};
