#pragma once

// The pool page: for each of the three pool positions, set a new pool, leave it as each miner has
// it, or clear it. The positions live for the whole run of the program, so the page opens with
// what the operator entered last time.

#include "core/configure/pool_change.h"
#include "core/configure/pool_errors.h"
#include "core/configure/pool_markers.h"
#include "gui/component/navigation.h"

#include <QObject>
#include <functional>
#include <optional>

class FieldErrorLabel;
class QComboBox;
class QLineEdit;
class QPushButton;
class TaskQueue;

// One pool position bound to its PoolChange.
class PoolRow : public QWidget {
    Q_OBJECT
public:
    PoolRow(const QString& title, PoolChange& change, QWidget* parent = nullptr);

    QComboBox* markerBox() const { return marker_; }
    QLineEdit* addressField() const { return url_; }
    QLineEdit* workerField() const { return worker_; }
    QLineEdit* passwordField() const { return pass_; }
    FieldErrorLabel* errorLabel() const { return error_; }
    QWidget* fields() const { return fields_; }

private:
    void showMarker(PoolMarker marker);

    PoolChange& change_;
    PoolMarkers markers_;
    PoolErrors errors_;
    QComboBox* marker_;
    QWidget* fields_;
    QLineEdit* url_;
    QLineEdit* worker_;
    QLineEdit* pass_;
    FieldErrorLabel* error_;
};

class PoolSettingsPage : public Page {
    Q_OBJECT
public:
    static inline const QString helpText =
        QStringLiteral("Use {ip1}, {ip2}, {ip3}, {ip4} patterns to insert digits from miner ip into worker");

    PoolSettingsPage(int count, const QString& model, TaskQueue* tasks = nullptr, QWidget* parent = nullptr);

    PoolRow* row(int index) const { return rows_.at(index); }
    QPushButton* submitButton() const { return submit_; }

    // Validates the three positions; with no error, reports their copies and closes the page.
    void submit();

Q_SIGNALS:
    void submitted(const ChangePoolsTarget& target);

private:
    QList<PoolRow*> rows_;
    QPushButton* submit_;
};
