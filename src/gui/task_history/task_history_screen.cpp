#include "gui/task_history/task_history_screen.h"

#include "core/util/app_exception.h"
#include "core/util/text_helpers.h"
#include "core/work/task_history_store.h"
#include "core/work/task_queue.h"
#include "gui/component/flow_layout.h"
#include "gui/component/plain_label.h"
#include "gui/component/scroll_pane.h"
#include "gui/task_history/running_commands_panel.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QColor errorRed = QColor::fromRgba(0xFFD32F2F);

// An absent or invalid time is shown as the word "null"; others are converted to local time first.
QString historyTimeText(const std::optional<QDateTime>& time) {
    return time && time->isValid() ? toUserDateTimeString(time->toLocalTime()) : QStringLiteral("null");
}

QLabel* textBlock(const QStringList& lines, QWidget* parent) {
    auto* label = plainLabel(lines.join(u'\n'), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(0, 0, 24, 0);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    return label;
}
} // namespace

// Each unit is divided out of the whole magnitude and then reduced modulo 60, except hours, which
// do not wrap into days. For example -61'500'000 gives 0 hours, 1 minute, 61 % 60 = 1 second and
// 500'000 micros, so "-0:01:01.500000"; 25 hours give "25:00:00.000000".
QString TaskHistoryScreen::formatSpan(qint64 microseconds) {
    const bool negative = microseconds < 0;
    // Work on the magnitude so the minimum value cannot overflow on negation.
    const quint64 magnitude =
        negative ? 0 - static_cast<quint64>(microseconds) : static_cast<quint64>(microseconds);
    const quint64 hours = magnitude / 3'600'000'000ULL;
    const quint64 minutes = magnitude / 60'000'000ULL % 60;
    const quint64 seconds = magnitude / 1'000'000ULL % 60;
    const quint64 micros = magnitude % 1'000'000ULL;
    // The sign is passed even when it is empty, because each arg() call fills the lowest marker
    // left; skipping it would shift the hours into its place.
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

// The times are compared in milliseconds and scaled to microseconds, so the last three digits are
// zero here: 3250 ms becomes 3'250'000 and reads "0:00:03.250000". The result is negative when
// `to` lies before `from`.
QString TaskHistoryScreen::formatSpan(const std::optional<QDateTime>& from,
                                      const std::optional<QDateTime>& to) {
    if (!from || !to)
        return QStringLiteral("\u2013");
    return formatSpan(from->msecsTo(*to) * 1000);
}

TaskHistoryScreen::TaskHistoryScreen(TaskQueue* service, QWidget* parent)
    : Page(QStringLiteral("Task history"), parent), service_(service) {
    auto* scroll = new ScrollPane(body());
    list_ = scroll->content();
    list_->setObjectName(QStringLiteral("taskHistoryList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(16, 16, 16, 16);
    listLayout_->setSpacing(12);
    emptyHint_ = plainLabel(QStringLiteral("No finished tasks yet"), list_);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setStyleSheet(QStringLiteral("color: %1; padding: 32px;").arg(Palette::grey600.name()));
    listLayout_->addWidget(emptyHint_);
    listLayout_->addStretch(1);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    // The commands still running or waiting, each with its "Cancel".
    runningCommands_ = new RunningCommandsPanel(service_, body());
    runningCommands_->setContentsMargins(16, 16, 16, 0);
    layout->addWidget(runningCommands_);
    layout->addWidget(scroll);
    setBodyLayout(layout);

    if (service_) {
        rebuild(service_->taskHistory());
        connect(service_, &TaskQueue::historyChanged, this, &TaskHistoryScreen::rebuild);
        // The tasks of earlier runs come first, once they have been read from the file.
        if (TaskHistoryStore* store = TaskHistoryStore::of(service_))
            connect(store, &TaskHistoryStore::earlierChanged, this, [this] {
                if (service_)
                    rebuild(service_->taskHistory());
            });
    } else {
        rebuild({});
    }
}

// Replaces all cards. The old ones leave the layout and are hidden immediately, but are deleted
// only from the event loop: a card's own remove button can lead back here, and it must outlive its
// click handler.
void TaskHistoryScreen::rebuild(const QList<std::shared_ptr<BaseNotifiableTask>>& history) {
    for (QWidget* entry : std::as_const(entries_)) {
        listLayout_->removeWidget(entry);
        entry->hide();
        entry->deleteLater();
    }
    entries_.clear();
    auto append = [this](QWidget* entry) {
        // The number of cards so far is the index just behind the last one, and so still before
        // the hint. This holds only while each inserted card is also appended to the list.
        listLayout_->insertWidget(static_cast<int>(entries_.size()), entry);
        entries_.append(entry);
    };
    if (TaskHistoryStore* store = TaskHistoryStore::of(service_)) {
        // The click may come long after this call, so the handler guards the store with a QPointer
        // and copies the record's id rather than referring to the record.
        QPointer<TaskHistoryStore> target(store);
        for (const auto& record : store->earlier())
            append(makeEntry(record, [target, id = record.id] {
                if (target)
                    target->removeEarlier(id);
            }));
    }
    for (const auto& task : history) {
        if (!task)
            continue;
        // A weak pointer keeps the card from holding a task that the history has already dropped;
        // removing it then does nothing.
        std::weak_ptr<BaseNotifiableTask> weak = task;
        append(makeEntry(TaskRecord::of(*task), [this, weak] {
            if (auto t = weak.lock(); t && service_)
                service_->removeTaskFromHistory(t);
        }));
    }
    emptyHint_->setVisible(entries_.isEmpty());
}

QWidget* TaskHistoryScreen::makeEntry(const TaskRecord& task, std::function<void()> remove) {
    auto* entry = new QFrame(list_);
    entry->setObjectName(QStringLiteral("taskHistoryEntry"));
    entry->setStyleSheet(QStringLiteral("QFrame#taskHistoryEntry { background: white; border: 1px solid %1;"
                                        " border-radius: 8px; }")
                             .arg(Palette::blueGrey100.name()));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(8);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    auto* name = plainLabel(task.name, entry);
    name->setObjectName(QStringLiteral("taskName"));
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.35);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey900.name()));
    left->addWidget(name);
    if (task.cancelled) {
        auto* cancelled = plainLabel(QStringLiteral("Cancelled by the operator"), entry);
        cancelled->setObjectName(QStringLiteral("taskCancelled"));
        cancelled->setStyleSheet(QStringLiteral("color: %1;").arg(errorRed.name()));
        left->addWidget(cancelled);
    }

    if (task.details) {
        // Selectable: an archive's SHA-256 is there to be compared with the one published for it.
        auto* details = plainLabel(*task.details, entry);
        details->setObjectName(QStringLiteral("taskDetails"));
        details->setTextInteractionFlags(Qt::TextSelectableByMouse);
        details->setWordWrap(true);
        details->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
        left->addWidget(details);
    }

    auto* blocksHost = new QWidget(entry);
    auto* blocks = new FlowLayout(8, 16, blocksHost);
    const auto errorCount = task.errors.size();
    blocks->addWidget(textBlock({QStringLiteral("Iterations: ") + QString::number(task.iterations),
                                 QStringLiteral("Success: ") + QString::number(task.successes),
                                 QStringLiteral("Errors: ") + QString::number(errorCount)},
                                blocksHost));
    blocks->addWidget(textBlock({QStringLiteral("Created: ") + historyTimeText(task.created),
                                 QStringLiteral("Started: ") + historyTimeText(task.started),
                                 QStringLiteral("Completed: ") + historyTimeText(task.completed)},
                                blocksHost));
    blocks->addWidget(textBlock({QStringLiteral("Start delay: ") + formatSpan(task.created, task.started),
                                 QStringLiteral("Duration: ") + formatSpan(task.started, task.completed)},
                                blocksHost));
    left->addWidget(blocksHost);

    if (errorCount > 0) {
        left->addSpacing(8);
        auto* heading = plainLabel(QStringLiteral("Error by miner address:"), entry);
        QFont headingFont = heading->font();
        headingFont.setPointSizeF(headingFont.pointSizeF() * 1.1);
        headingFont.setWeight(QFont::Medium);
        heading->setFont(headingFont);
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(errorRed.name()));
        left->addWidget(heading);
        QStringList lines;
        for (const auto& [address, error] : task.errors)
            lines.append(address + QStringLiteral(": ") + error);
        auto* errors = plainLabel(lines.join(u'\n'), entry);
        errors->setObjectName(QStringLiteral("taskErrors"));
        errors->setTextInteractionFlags(Qt::TextSelectableByMouse);
        errors->setWordWrap(true);
        errors->setStyleSheet(QStringLiteral("color: %1;").arg(errorRed.name()));
        left->addWidget(errors);
    }
    row->addLayout(left, 1);

    auto* removeButton = new QToolButton(entry);
    removeButton->setIcon(Icons::icon(Icons::deleteForever, Palette::grey600, 24));
    removeButton->setIconSize(QSize(24, 24));
    removeButton->setAutoRaise(true);
    removeButton->setCursor(Qt::PointingHandCursor);
    removeButton->setToolTip(QStringLiteral("Remove task from history"));
    removeButton->setAccessibleName(QStringLiteral("Remove task from history"));
    connect(removeButton, &QToolButton::clicked, this, std::move(remove));
    row->addWidget(removeButton, 0, Qt::AlignTop);
    entry->setAccessibleName(task.name);
    return entry;
}
