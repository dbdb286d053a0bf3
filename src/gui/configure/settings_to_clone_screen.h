#pragma once

// The clone page: a miner's cleaned settings as a tree of ticks, the dashboard layout as a choice
// of its own, and the record of the ticked settings as the result.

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

class CloneSelection : public QObject {
    Q_OBJECT
public:
    explicit CloneSelection(const QJsonObject& json, QObject* parent = nullptr)
        : QObject(parent), state_(CheckedMapRoot::buildCheckedMap(json)) {}
    const CheckedMapRoot& state() const { return state_; }
    void switchField(const QStringList& path, const QString& key) {
        state_.switchField(path, key);
        state_ = state_.clone();
        Q_EMIT stateChanged(state_);
    }
Q_SIGNALS:
    void stateChanged(const CheckedMapRoot& root);

private:
    CheckedMapRoot state_;
};

class CloneLayoutChoice : public QObject {
    Q_OBJECT
public:
    explicit CloneLayoutChoice(std::optional<AntminerConfigLayoutDto> layout, QObject* parent = nullptr)
        : QObject(parent), layout_(std::move(layout)), state_(layout_.has_value()) {}
    bool state() const { return state_; }
    const std::optional<AntminerConfigLayoutDto>& layout() const { return layout_; }
    void switchChecked() {
        if (!layout_)
            return;
        state_ = !state_;
        Q_EMIT stateChanged(state_);
    }
Q_SIGNALS:
    void stateChanged(bool checked);

private:
    std::optional<AntminerConfigLayoutDto> layout_;
    bool state_;
};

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
