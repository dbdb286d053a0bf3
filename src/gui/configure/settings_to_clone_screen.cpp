#include "gui/configure/settings_to_clone_screen.h"

#include "core/configure/clone_record.h"
#include "gui/component/plain_label.h"
#include "gui/component/scroll_pane.h"
#include "gui/configure/configure_widgets.h"
#include "gui/task_history/tasks_progress.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A tree row: a click anywhere on it flips its tick.
class ClickRow : public QWidget {
public:
    // Clicks on the labels inside reach the row because a plain label ignores them. An enabled
    // check box accepts its own clicks, so pressing it does not flip the state a second time
    // through the row.
    ClickRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acting on release inside the row lets the user cancel by dragging off it before letting
        // go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Runs before anything is displayed, so whatever the cleaning removes for mixed models gets no row
// and cannot be ticked or submitted.
QJsonObject offered(const QJsonObject& json, bool modelsMayDiffer) {
    return modelsMayDiffer ? cleanCoolingOverclockMisc(json) : json;
}
} // namespace

SettingsToCloneScreen::SettingsToCloneScreen(const QJsonObject& json,
                                             std::optional<AntminerConfigLayoutDto> layout,
                                             bool modelsMayDiffer, QStringList enabledRanges,
                                             TaskQueue* tasks, QWidget* parent)
    : Page(QStringLiteral("Clone settings"), parent), json_(offered(json, modelsMayDiffer)), checked_(json_),
      layoutChoice_(std::move(layout)) {
    if (tasks)
        appBar()->addAction(new TasksProgress(tasks));
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new ScrollPane(body());
    QWidget* content = scroll->content();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(2);

    // The layout choice.
    auto* layoutRow = new ClickRow([this] { layoutChoice_.switchChecked(); }, content);
    auto* layoutRowLayout = new QHBoxLayout(layoutRow);
    layoutRowLayout->setContentsMargins(0, 4, 0, 8);
    layoutBox_ = new QCheckBox(layoutRow);
    const bool hasLayout = layoutChoice_.layout().has_value();
    layoutLabel_ =
        plainLabel(hasLayout ? QStringLiteral("Layout (widget positions)")
                             : QStringLiteral("Layout (widget positions) - current miner has no layout"),
                   layoutRow);
    layoutBox_->setAccessibleName(layoutLabel_->text());
    layoutBox_->setEnabled(hasLayout);
    if (!hasLayout)
        layoutLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::grey.name()));
    layoutBox_->setChecked(layoutChoice_.state());
    connect(layoutBox_, &QCheckBox::clicked, this, [this] { layoutChoice_.switchChecked(); });
    connect(&layoutChoice_, &CloneLayoutChoice::stateChanged, layoutBox_, &QCheckBox::setChecked);
    layoutRowLayout->addWidget(layoutBox_);
    layoutRowLayout->addWidget(layoutLabel_);
    layoutRowLayout->addStretch(1);
    column->addWidget(layoutRow);

    jsonWidgetTree(column, json_, {}, 0);

    if (modelsMayDiffer) {
        auto* warningRow = new QHBoxLayout;
        warningRow->setContentsMargins(0, 12, 0, 0);
        auto* icon = plainLabel(content);
        icon->setPixmap(Icons::pixmap(ConfigureGlyphs::warning, Palette::amber, 22));
        warning_ = plainLabel(crossModelWarning, content);
        warning_->setWordWrap(true);
        warningRow->addWidget(icon);
        warningRow->addWidget(warning_, 1);
        column->addLayout(warningRow);
    }
    column->addStretch(1);
    top->addWidget(scroll, 1);

    // Where the clone goes: every miner of the enabled ranges.
    QStringList escaped;
    for (const QString& range : enabledRanges)
        escaped.append(range.toHtmlEscaped());
    where_ = plainLabel(QStringLiteral("<b>Clone settings</b><br>Where ips:<br>") +
                            escaped.join(QStringLiteral("<br>")),
                        body());
    where_->setTextFormat(Qt::RichText);
    where_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    where_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: white; border: 1px solid %2; "
                                         "border-radius: 6px; padding: 10px 14px; }")
                              .arg(Palette::blueGrey800.name(), Palette::blueGrey100.name()));
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->setContentsMargins(0, 0, 24, 0);
    auto* whereColumn = new QVBoxLayout;
    whereColumn->setContentsMargins(0, 16, 0, 0);
    whereColumn->addWidget(where_);
    whereColumn->addStretch(1);
    top->addLayout(whereColumn);
    outer->addLayout(top, 1);

    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(24, 8, 24, 16);
    error_ = new FieldErrorLabel(body());
    bottom->addWidget(error_);
    clone_ = new QPushButton(Icons::icon(ConfigureGlyphs::accountTree, Palette::blueGrey800, 20),
                             QStringLiteral("Clone settings"), body());
    clone_->setMinimumHeight(36);
    connect(clone_, &QPushButton::clicked, this, &SettingsToCloneScreen::submit);
    bottom->addWidget(clone_, 0, Qt::AlignLeft);
    outer->addLayout(bottom);
    setBodyLayout(outer);

    connect(&checked_, &CloneSelection::stateChanged, this, [this] {
        error_->setError(std::nullopt);
        showChecks();
    });
    showChecks();
}

void SettingsToCloneScreen::jsonWidgetTree(QVBoxLayout* into, const QJsonObject& json,
                                           const QStringList& path, int depth) {
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        const bool header = value.isObject();
        if (!header && !value.isString() && !value.isBool() && !value.isDouble())
            continue;
        auto* row =
            new ClickRow([this, path, key] { checked_.switchField(path, key); }, into->parentWidget());
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(20 * depth, 2, 0, 2);
        auto* box = new QCheckBox(row);
        QLabel* label;
        if (header) {
            label = plainLabel(key + u':', row);
            QFont font = label->font();
            font.setWeight(QFont::DemiBold);
            label->setFont(font);
        } else {
            label = plainLabel(QStringLiteral("%1: <span style=\"color:%2\">%3</span>")
                                   .arg(key.toHtmlEscaped(), Palette::blueGrey600.name(),
                                        jsonLeafText(value).toHtmlEscaped()),
                               row);
            label->setTextFormat(Qt::RichText);
        }
        box->setAccessibleName((path + QStringList{key}).join(u'.'));
        connect(box, &QCheckBox::clicked, this, [this, path, key] { checked_.switchField(path, key); });
        rowLayout->addWidget(box);
        rowLayout->addWidget(label);
        rowLayout->addStretch(1);
        into->addWidget(row);
        rows_.append({path, key, box});
        if (header)
            jsonWidgetTree(into, value.toObject(), path + QStringList{key}, depth + 1);
    }
}

// Refreshes every row instead of the clicked one, so it need not know which nodes a switch
// touched. A field with no node in the state shows as unticked.
void SettingsToCloneScreen::showChecks() {
    for (const Row& row : std::as_const(rows_)) {
        const CheckedFieldItem* node = checked_.state().node(row.path, row.key);
        row.box->setChecked(node && node->checked);
    }
}

// Gives null for a field that has no row, such as an array; callers must check.
QCheckBox* SettingsToCloneScreen::rowBox(const QStringList& path, const QString& key) const {
    for (const Row& row : rows_)
        if (row.path == path && row.key == key)
            return row.box;
    return nullptr;
}

void SettingsToCloneScreen::submit() {
    // Picks from json_, the same object the rows were built from, so a submitted value is the one
    // that was on display.
    const QJsonObject selected = checked_.state().selectCheckedFields(json_);
    const CloneRecordResult result = readCloneRecord(selected, layoutChoice_.layout(), layoutChoice_.state());
    // Set on both outcomes, so a success also clears an earlier message.
    error_->setError(result.error);
    // No record means no signal: the page stays open with its ticks unchanged for another try.
    if (!result.record)
        return;
    Q_EMIT submitted(*result.record);
    closePage(this);
}
