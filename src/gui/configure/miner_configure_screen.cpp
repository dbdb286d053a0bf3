#include "gui/configure/miner_configure_screen.h"

#include "core/configure/settings_cloning.h"
#include "core/miners/antminer.h"
#include "core/util/text_helpers.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/base_notifiable_task.h"
#include "gui/component/flow_layout.h"
#include "gui/component/plain_label.h"
#include "gui/component/scroll_pane.h"
#include "gui/configure/configure_dialogs.h"
#include "gui/configure/configure_widgets.h"
#include "gui/configure/pool_settings_page.h"
#include "gui/configure/settings_to_clone_screen.h"
#include "gui/fleet_table/miner_snapshot.h"
#include "gui/task_history/tasks_progress.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

MinerSettingsWidget::MinerSettingsWidget(MinerPtr miner, std::function<void(bool)> onChanged,
                                         std::function<void()> onClone, QWidget* parent)
    : QWidget(parent), miner_(std::move(miner)), onClone_(std::move(onClone)) {
    setObjectName(QStringLiteral("minerRow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#minerRow { background: white; border-bottom: 1px solid %1; }")
                      .arg(Palette::blueGrey50.name()));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(12, 6, 12, 6);
    box_ = new QCheckBox(this);
    box_->setAccessibleName(miner_->ip());
    connect(box_, &QCheckBox::toggled, this,
            [onChanged = std::move(onChanged)](bool checked) { onChanged(checked); });
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    text_ = plainLabel(this);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_ = plainLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::red.name()));
    error_->hide();
    texts->addWidget(text_);
    texts->addWidget(error_);
    layout_->addWidget(box_);
    layout_->addSpacing(4);
    layout_->addLayout(texts, 1);
    update(true, nullptr);
}

void MinerSettingsWidget::update(bool selected, const std::shared_ptr<BaseNotifiableTask>& lastTask) {
    {
        const QSignalBlocker blocker(box_);
        box_->setChecked(selected);
    }
    const MinerReadings m = miner_->readings();
    const auto shown = [&m](MinerFieldEnum field) {
        return boundedLine(m[field].displayValue(), MinerSnapshot::displayTextMaxChars);
    };
    text_->setText(m.ip + QStringLiteral(" | Install type: ") + shown(MinerFieldEnum::installType) +
                   QStringLiteral(" | Platform: ") + shown(MinerFieldEnum::platform) +
                   QStringLiteral(" | fw: ") + shown(MinerFieldEnum::firmware));
    const std::exception_ptr error = lastTask ? lastTask->getErrorForIp(m.ip) : nullptr;
    error_->setText(error ? lastTask->name() + QStringLiteral(": ") + errorText(error) : QString());
    error_->setVisible(error != nullptr);

    // The clone button appears once the miner's settings have been read.
    const auto* antminer = dynamic_cast<const Antminer*>(miner_.get());
    const bool canClone = antminer && antminer->settings().has_value();
    if (canClone && !clone_) {
        clone_ = new QToolButton(this);
        clone_->setIcon(Icons::icon(ConfigureGlyphs::accountTree, Palette::blueGrey700, 22));
        clone_->setToolTip(QStringLiteral("Clone settings to other miners"));
        clone_->setAccessibleName(clone_->toolTip());
        clone_->setAutoRaise(true);
        connect(clone_, &QToolButton::clicked, this, [this] { onClone_(); });
        layout_->addWidget(clone_);
    } else if (!canClone && clone_) {
        clone_->deleteLater();
        clone_ = nullptr;
    }
}

// Shows a message that belongs to no task. It lasts until the next update() of the row, which sets
// the error line from the last task again.
void MinerSettingsWidget::showProblem(const QString& text) {
    error_->setText(text);
    error_->setVisible(true);
}

namespace {
// An unset option stands for no restriction and gets the "any" caption; other values are shown as
// they are or capitalized.
QString captionOf(const std::optional<QString>& value, const QString& anyCaption, bool capitalized) {
    if (!value)
        return anyCaption;
    return capitalized ? capitalize(*value) : *value;
}

QToolButton* smallIconButton(char16_t glyph, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::icon(glyph, Palette::blueGrey700, 22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    return button;
}
} // namespace

MinerConfigureScreen::MinerConfigureScreen(QList<MinerPtr> miners, ConfigureScreenServices services,
                                           QWidget* parent)
    : Page(QStringLiteral("Configure miners"), parent), selection_(std::move(miners)),
      services_(std::move(services)) {
    if (services_.tasks)
        appBar()->addAction(new TasksProgress(services_.tasks));

    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Filter bar.
    auto* filterBar = new QWidget(body());
    auto* filterLayout = new QHBoxLayout(filterBar);
    filterLayout->setContentsMargins(16, 12, 12, 8);
    filterLayout->setSpacing(16);
    const QStringList anyCaptions = {QStringLiteral("Any miner type"), QStringLiteral("Any install"),
                                     QStringLiteral("Any platform"), QStringLiteral("Any firmware")};
    const auto& s = selection_.state();
    const QList<FilterOptions> optionLists = {s.minerTypes(), s.installTypes(), s.platforms(),
                                              s.fwVersions()};
    const QList<std::function<void(const std::optional<QString>&)>> setters = {
        [this](const auto& v) { selection_.setMinerTypeFilter(v); },
        [this](const auto& v) { selection_.setInstallTypeFilter(v); },
        [this](const auto& v) { selection_.setPlatformFilter(v); },
        [this](const auto& v) { selection_.setFirmwareFilter(v); }};
    for (int i = 0; i < 4; ++i) {
        auto* box = new QComboBox(filterBar);
        box->setAccessibleName(anyCaptions[i]);
        box->setMinimumWidth(150);
        const FilterOptions options = optionLists[i];
        for (const auto& option : options)
            box->addItem(captionOf(option, anyCaptions[i], i == 1 || i == 2));
        connect(box, &QComboBox::activated, this, [options, setter = setters[i]](int index) {
            if (index >= 0 && index < options.size())
                setter(options.at(index));
        });
        filters_.append(box);
        filterLayout->addWidget(box);
    }
    filterLayout->addStretch(1);
    selectAll_ = smallIconButton(ConfigureGlyphs::checkBox, QStringLiteral("Select all"), filterBar);
    unselectAll_ =
        smallIconButton(ConfigureGlyphs::checkBoxOutlineBlank, QStringLiteral("Unselect all"), filterBar);
    connect(selectAll_, &QToolButton::clicked, this, [this] { selection_.changeMinerGroupSelection(true); });
    connect(unselectAll_, &QToolButton::clicked, this,
            [this] { selection_.changeMinerGroupSelection(false); });
    filterLayout->setSpacing(4);
    filterLayout->addWidget(selectAll_);
    filterLayout->addWidget(unselectAll_);
    outer->addWidget(filterBar);

    // Miner list: one row per miner, shown while it passes the filters.
    auto* scroll = new ScrollPane(body());
    list_ = scroll->content();
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(8, 0, 8, 72);
    listLayout_->setSpacing(0);
    for (const MinerPtr& miner : selection_.state().miners()) {
        const BaseMiner* raw = miner.get();
        auto* row = new MinerSettingsWidget(
            miner, [this, raw](bool selected) { selection_.changeMinerSelection(raw, selected); },
            [this, miner] { cloneSettingsFrom(miner); }, list_);
        rows_.append(row);
        listLayout_->addWidget(row);
    }
    empty_ = plainLabel(QStringLiteral("No miners match the filters"), list_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: %1; padding: 24px;").arg(Palette::grey600.name()));
    listLayout_->addWidget(empty_);
    listLayout_->addStretch(1);
    outer->addWidget(scroll, 1);

    // Command bar.
    commandBar_ = new QWidget(body());
    commandBar_->setObjectName(QStringLiteral("commandBar"));
    commandBar_->setAttribute(Qt::WA_StyledBackground);
    commandBar_->setStyleSheet(
        QStringLiteral("QWidget#commandBar { background: %1; border-top: 1px solid %2; }")
            .arg(Palette::blueGrey50.name(), Palette::blueGrey100.name()));
    auto* flow = new FlowLayout(10, 10, commandBar_);
    flow->setContentsMargins(16, 12, 16, 12);
    outer->addWidget(commandBar_);
    setBodyLayout(outer);

    addCommand(
        QStringLiteral("Update firmware"), ConfigureGlyphs::uploadFile,
        [this](QStringList, int, QString) {
            auto* screen = new UpdateFirmwareScreen(selection_.state().selectedFilteredMiners(),
                                                    services_.commands.updateFirmware, services_.pickFile,
                                                    services_.commands.openFirmware, services_.tasks);
            pushPage(this, screen);
        },
        CommandKind::updateFirmware);
    // A command with no input of its own: the catalogue's question, then the command.
    const auto confirmed = [this](CommandKind kind) {
        return [this, kind](QStringList ips, int n, QString) {
            const CommandEntry& entry = commandEntry(kind);
            dialogConfirm(this, entry.confirmText.arg(n), entry.confirmTitle, [this, kind, ips](bool ok) {
                if (ok && services_.commands.command)
                    services_.commands.command(ips, MinerCommand::plain(kind));
            });
        };
    };
    addCommand(QStringLiteral("Remove firmware"), ConfigureGlyphs::restoreFromTrash,
               confirmed(CommandKind::removeFirmware), CommandKind::removeFirmware);
    addCommand(
        QStringLiteral("Change password"), ConfigureGlyphs::lockReset,
        [this](QStringList ips, int n, QString model) {
            dialogPasswordChange(this, n, model, [this, ips](std::optional<PasswordChange> change) {
                if (change && services_.commands.command)
                    services_.commands.command(ips,
                                               MinerCommand::changePassword(change->current, change->pw));
            });
        },
        CommandKind::changePassword);
    addCommand(
        QStringLiteral("Add Api Key"), ConfigureGlyphs::key,
        [this](QStringList ips, int n, QString model) {
            dialogAddApiKey(this, n, model, [this, ips](std::optional<AddApiKey> key) {
                if (key && services_.commands.command)
                    services_.commands.command(ips, MinerCommand::addApiKey(key->key, key->description));
            });
        },
        CommandKind::addApiKey);
    addCommand(
        QStringLiteral("Remove Api Key"), ConfigureGlyphs::keyOff,
        [this](QStringList ips, int n, QString model) {
            dialogRemoveApiKey(this, n, model, [this, ips](std::optional<AddApiKey> key) {
                if (key && services_.commands.command)
                    services_.commands.command(ips, MinerCommand::removeApiKey(key->key));
            });
        },
        CommandKind::removeApiKey);
    addCommand(
        QStringLiteral("Change Pools"), ConfigureGlyphs::settings,
        [this](QStringList ips, int n, QString model) {
            auto* page = new PoolSettingsPage(n, model, services_.tasks);
            connect(page, &PoolSettingsPage::submitted, this, [this, ips](const ChangePoolsTarget& target) {
                if (services_.commands.changePools)
                    services_.commands.changePools(ips, target.toBaseMinerPools());
            });
            pushPage(this, page);
        },
        CommandKind::changePools);
    addCommand(QStringLiteral("Stop"), ConfigureGlyphs::stop, confirmed(CommandKind::stop),
               CommandKind::stop);
    addCommand(QStringLiteral("Start"), ConfigureGlyphs::playArrow, confirmed(CommandKind::start),
               CommandKind::start);
    addCommand(QStringLiteral("Reboot"), ConfigureGlyphs::restartAlt, confirmed(CommandKind::reboot),
               CommandKind::reboot);

    // The floating refresh button, over the list's bottom right corner.
    refresh_ = new QToolButton(body());
    refresh_->setObjectName(QStringLiteral("refreshFab"));
    refresh_->setIcon(Icons::icon(ConfigureGlyphs::refresh, Qt::white, 26));
    refresh_->setIconSize(QSize(26, 26));
    refresh_->setToolTip(QStringLiteral("Refresh"));
    refresh_->setAccessibleName(QStringLiteral("Refresh"));
    refresh_->setFixedSize(52, 52);
    refresh_->setCursor(Qt::PointingHandCursor);
    refresh_->setStyleSheet(
        QStringLiteral("QToolButton#refreshFab { background: %1; border-radius: 26px; border: none; }"
                       "QToolButton#refreshFab:hover { background: %2; }")
            .arg(Palette::blueGrey700.name(), Palette::blueGrey600.name()));
    connect(refresh_, &QToolButton::clicked, this, [this] { selection_.refreshOverclock(); });
    refresh_->raise();
    commandBar_->installEventFilter(this);

    connect(&selection_, &MinerSelection::stateChanged, this, &MinerConfigureScreen::rebuild);
    if (services_.tasks) {
        connect(services_.tasks, &TaskQueue::historyChanged, this, &MinerConfigureScreen::setHistory);
        setHistory(services_.tasks->taskHistory());
    }
    rebuild();
}

MinerConfigureScreen::~MinerConfigureScreen() = default;

void MinerConfigureScreen::addCommand(const QString& text, char16_t glyph,
                                      std::function<void(QStringList, int, QString)> run, CommandKind kind) {
    auto* button = new QPushButton(Icons::icon(glyph, Palette::blueGrey800, 20), text, commandBar_);
    button->setMinimumHeight(34);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this, run = std::move(run)] {
        // The chosen miners are taken when the button is pressed; with none, nothing happens.
        const QList<MinerPtr> chosen = selection_.state().selectedFilteredMiners();
        if (chosen.isEmpty())
            return;
        QStringList ips;
        for (const MinerPtr& miner : chosen)
            ips.append(miner->ip());
        run(ips, static_cast<int>(chosen.size()),
            minerFilterValue(chosen.first()->readings(), MinerFieldEnum::model));
    });
    commandBar_->layout()->addWidget(button);
    commands_.append(button);
    commandKinds_.append(kind);
}

void MinerConfigureScreen::updateCommandStates() {
    // A command none of the chosen miners takes is greyed, its tooltip naming the kinds that refuse
    // it; with nothing chosen every control stays as it is (pressing it does nothing).
    const QList<MinerPtr> chosen = selection_.state().selectedFilteredMiners();
    for (qsizetype i = 0; i < commands_.size(); ++i) {
        QStringList refusing;
        bool taken = chosen.isEmpty();
        for (const MinerPtr& miner : chosen) {
            if (miner->supports(commandKinds_[i]))
                taken = true;
            else if (!refusing.contains(miner->kindName()))
                refusing.append(miner->kindName());
        }
        commands_[i]->setEnabled(taken);
        commands_[i]->setToolTip(taken ? QString() : notSupportedBy(refusing.join(QStringLiteral(", "))));
    }
}

// Finds a button by its exact caption and returns null when there is none, so a renamed command
// must be renamed for its callers too.
QPushButton* MinerConfigureScreen::commandButton(const QString& text) const {
    for (QPushButton* button : commands_)
        if (button->text() == text)
            return button;
    return nullptr;
}

// Searches hidden rows as well; null means that no row has this address.
MinerSettingsWidget* MinerConfigureScreen::rowFor(const QString& ip) const {
    for (MinerSettingsWidget* row : rows_)
        if (row->miner()->ip() == ip)
            return row;
    return nullptr;
}

// Keeps only the last entry: the rows show errors of that task alone, and an empty history clears
// them.
void MinerConfigureScreen::setHistory(const QList<std::shared_ptr<BaseNotifiableTask>>& history) {
    lastTask_ = history.isEmpty() ? nullptr : history.last();
    rebuild();
}

void MinerConfigureScreen::rebuild() {
    const MinerGroupState& s = selection_.state();
    const QList<std::optional<QString>> current = {s.minerTypeFilter(), s.installTypeFilter(),
                                                   s.platformFilter(), s.fwVersionFilter()};
    const QList<FilterOptions> options = {s.minerTypes(), s.installTypes(), s.platforms(), s.fwVersions()};
    for (int i = 0; i < 4; ++i) {
        const QSignalBlocker blocker(filters_[i]);
        filters_[i]->setCurrentIndex(std::max(0, static_cast<int>(options[i].indexOf(current[i]))));
    }
    const QList<MinerPtr> shown = s.filteredMiners();
    for (MinerSettingsWidget* row : std::as_const(rows_)) {
        const bool visible = shown.contains(row->miner());
        row->setVisible(visible);
        if (visible)
            row->update(s.isSelected(*row->miner()), lastTask_);
    }
    empty_->setVisible(shown.isEmpty());
    updateCommandStates();
}

bool MinerConfigureScreen::eventFilter(QObject* watched, QEvent* event) {
    // The refresh button floats over the list, just above the command bar's right end.
    if (watched == commandBar_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // The bar and the button share the body as parent, so the coordinates match. With the
        // bar's right at 999 and top at 600, the button goes to (999-52-20, 600-52-16) = (927,
        // 532).
        const QRect bar = commandBar_->geometry();
        refresh_->move(bar.right() - refresh_->width() - 20, bar.top() - refresh_->height() - 16);
        refresh_->raise();
    }
    // The event is only observed; the base class decides whether it is consumed.
    return Page::eventFilter(watched, event);
}

// Starts one read at a time: further clicks, on any row, are ignored until the running read is
// over. Miners that are not an Antminer are ignored too.
void MinerConfigureScreen::cloneSettingsFrom(const MinerPtr& miner) {
    if (readingCloneSource_ || !std::dynamic_pointer_cast<Antminer>(miner))
        return;
    // Set before the coroutine starts, because the coroutine clears it and may finish before the
    // call returns.
    readingCloneSource_ = true;
    readThenClone(QPointer<MinerConfigureScreen>(this), miner);
}

// Works through `self` and not `this`, since the screen may be closed while the read is running.
// Both parameters are taken by value, so the coroutine holds them across the wait and the miner
// stays alive.
QCoro::Task<void> MinerConfigureScreen::readThenClone(QPointer<MinerConfigureScreen> self, MinerPtr miner) {
    // The held copy may predate a change made since (by this program or on the device itself):
    // the clone starts from what the device has now.
    auto source = std::static_pointer_cast<Antminer>(miner);
    auto read = source->readSettings();
    const bool fresh = co_await std::move(read);
    // Must come before any other use of the screen after the wait; the pointer is null if the
    // screen has gone.
    if (!self)
        co_return;
    // Cleared before the outcome is examined, so a failed read does not block the next attempt.
    self->readingCloneSource_ = false;
    // After a failed read the miner may still hold older settings; they are passed over, and the
    // row shows the problem instead.
    const auto settings = fresh ? source->settings() : std::nullopt;
    if (!settings) {
        if (MinerSettingsWidget* row = self->rowFor(miner->ip()))
            row->showProblem(
                QStringLiteral("Clone settings: the miner's current settings could not be read"));
        co_return;
    }
    self->openClonePage(*settings);
}

// Opens the page on which the operator picks the settings to clone, starting from a cleaned JSON
// copy of the source's settings.
void MinerConfigureScreen::openClonePage(const AntminerViewConfigDto& settings) {
    QJsonObject json = settings.toJson();
    cleanMinerSettingsJson(json);
    jsonTreeClean(json);
    // With nothing left after cleaning there is nothing to choose, so no page opens.
    if (json.isEmpty())
        return;
    // Refreshed first, so that the filter and the type list below are read from the state as it is
    // now.
    selection_.refresh();
    const MinerGroupState& s = selection_.state();
    // True when no miner type filter is set and the type list has more than one entry; with a type
    // filter chosen it is false.
    const bool modelsMayDiffer = !s.minerTypeFilter() && s.minerTypes().size() > 1;
    auto* page = new SettingsToCloneScreen(
        json, settings.layout, modelsMayDiffer,
        services_.enabledRanges ? services_.enabledRanges() : QStringList(), services_.tasks);
    // The page decides what is submitted; this handler passes its choice on unchanged, and drops
    // it when no clone command is set.
    connect(page, &SettingsToCloneScreen::submitted, this, [this](const AntminerInputConfigDto& chosen) {
        if (services_.commands.cloneSettings)
            services_.commands.cloneSettings(chosen);
    });
    pushPage(this, page);
}
