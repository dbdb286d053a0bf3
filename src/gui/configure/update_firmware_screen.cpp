#include "gui/configure/update_firmware_screen.h"

#include "core/configure/configure_commands.h"
#include "core/configure/input_filters.h"
#include "core/configure/miner_group_state.h"
#include "core/util/app_exception.h"
#include "gui/component/plain_label.h"
#include "gui/component/scroll_pane.h"
#include "gui/component/text_input.h"
#include "gui/configure/configure_widgets.h"
#include "gui/task_history/tasks_progress.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

// The returned picker builds a new dialog on each call and returns at once; the answer, a path or
// nullopt, comes later through onPicked.
FilePicker nativeFilePicker() {
    return [](QWidget* parent, const QString& title, const QStringList& extensions,
              std::function<void(std::optional<QString>)> onPicked) {
        QStringList patterns;
        // Extensions come without a leading dot: "tar.gz" gives "*.tar.gz", and several patterns
        // are joined by spaces inside the filter's parentheses.
        for (const QString& extension : extensions)
            patterns.append(QStringLiteral("*.") + extension);
        auto* dialog = new QFileDialog(parent, title, QString(),
                                       QStringLiteral("Firmware archive (%1)").arg(patterns.join(u' ')));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Shared by the two handlers below so that one dialog gives one answer. On a choice
        // fileSelected comes first and sets it, so finished stays silent; on cancel only finished
        // comes, finds it false and reports nullopt.
        auto done = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [onPicked, done](const QString& path) {
            *done = true;
            onPicked(path);
        });
        QObject::connect(dialog, &QDialog::finished, dialog, [onPicked, done](int) {
            if (!*done)
                onPicked(std::nullopt);
        });
        dialog->open();
    };
}

void pickFirmwareFile(const FilePicker& picker, QWidget* parent, const QString& title,
                      std::function<void(std::optional<PickedUserFile>)> onPicked) {
    picker(parent, title, {QStringLiteral("tar.gz")},
           [onPicked = std::move(onPicked)](std::optional<QString> path) {
               // A cancelled pick and a path that fromPath() turns down both arrive as nullopt, so
               // the caller can't tell them apart.
               onPicked(path ? PickedUserFile::fromPath(*path) : std::nullopt);
           });
}

UploadConcurrencyInput::UploadConcurrencyInput(UploadConcurrency* concurrency, QWidget* parent)
    : QWidget(parent), concurrency_(concurrency) {
    setFixedWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(headingLabel(QStringLiteral("Threads amount to update firmware:"), this, 1.05));
    infinite_ = new QRadioButton(QStringLiteral("Infinite"), this);
    amount_ = new QRadioButton(this);
    amount_->setAccessibleName(QStringLiteral("Thread amount"));
    auto* group = new QButtonGroup(this);
    group->addButton(infinite_);
    group->addButton(amount_);
    field_ = new QLineEdit(UploadConcurrency::text(), this);
    field_->setAccessibleName(QStringLiteral("Thread amount"));
    field_->setPlaceholderText(QStringLiteral("Thread amount"));
    field_->setMaxLength(UploadConcurrency::maxLength);
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    field_->setFixedWidth(160);
    field_->installEventFilter(this);
    static const QRegularExpression allowed(QStringLiteral("[\\d.~]"));
    installCharFilter(field_, [](const QString& text) { return keepAllowedChars(text, allowed); });
    counter_ = plainLabel(this);
    counter_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::grey600.name()));
    layout->addWidget(infinite_);
    auto* row = new QHBoxLayout;
    row->addWidget(amount_);
    row->addWidget(plainLabel(QStringLiteral("Thread amount"), this));
    row->addWidget(field_);
    row->addWidget(counter_);
    row->addStretch(1);
    layout->addLayout(row);

    const auto count = [this] {
        counter_->setText(
            QStringLiteral("%1/%2").arg(field_->text().size()).arg(UploadConcurrency::maxLength));
    };
    connect(field_, &QLineEdit::textChanged, this, count);
    count();
    connect(infinite_, &QRadioButton::clicked, concurrency_, [this] { concurrency_->set(0); });
    connect(amount_, &QRadioButton::clicked, concurrency_, [this] {
        if (concurrency_->state() == 0)
            concurrency_->setAndSelect();
    });
    onTextInput(field_, concurrency_, [this](const QString& text) { concurrency_->changeText(text); });
    connect(concurrency_, &UploadConcurrency::textChanged, field_,
            [this](const QString& text) { setProgramText(field_, text); });
    connect(concurrency_, &UploadConcurrency::selectAllRequested, field_, [this] {
        field_->setFocus();
        field_->selectAll();
    });
    connect(concurrency_, &UploadConcurrency::stateChanged, this, &UploadConcurrencyInput::changeState);
    changeState(concurrency_->state());
    if (concurrency_->state() != 0)
        field_->setFocus();
}

// Zero stands for infinite and makes the field read-only. Another amount, say 8, ticks the second
// radio and opens the field. Ticking one radio clears the other, as they share an exclusive group.
void UploadConcurrencyInput::changeState(int amount) {
    (amount == 0 ? infinite_ : amount_)->setChecked(true);
    field_->setReadOnly(amount == 0);
}

bool UploadConcurrencyInput::eventFilter(QObject* watched, QEvent* event) {
    // A tap on the read-only field while "Infinite" is chosen switches to 1, selected.
    if (watched == field_ && event->type() == QEvent::MouseButtonPress && concurrency_->state() == 0) {
        concurrency_->setAndSelect();
        // The press is swallowed so that the field does not place the cursor there and lose the
        // selection just requested.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

UpdateFirmwareScreen::UpdateFirmwareScreen(QList<MinerPtr> miners, StartUpdate startUpdate, FilePicker picker,
                                           ArchiveOpener openArchive, TaskQueue* tasks, QWidget* parent)
    : Page(QStringLiteral("Update firmware"), parent), miners_(std::move(miners)),
      startUpdate_(std::move(startUpdate)), picker_(std::move(picker)), openArchive_(std::move(openArchive)) {
    if (!openArchive_)
        openArchive_ = [](QString path) { return openFirmwareArchive(nullptr, std::move(path)); };
    if (tasks)
        appBar()->addAction(new TasksProgress(tasks));
    model_ = miners_.isEmpty() ? QStringLiteral("no data")
                               : minerFilterValue(miners_.first()->readings(), MinerFieldEnum::model);

    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ScrollPane(body());
    QWidget* content = scroll->content();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);

    pickArea_ = new QToolButton(content);
    pickArea_->setObjectName(QStringLiteral("pickArea"));
    pickArea_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    pickArea_->setIconSize(QSize(72, 72));
    pickArea_->setMinimumSize(420, 170);
    pickArea_->setCursor(Qt::PointingHandCursor);
    pickArea_->setStyleSheet(
        QStringLiteral("QToolButton#pickArea { border: 2px dashed %1; border-radius: 8px; "
                       "background: %2; padding: 12px; font-size: 11pt; color: %3; }"
                       "QToolButton#pickArea:hover { background: %4; }")
            .arg(Palette::blueGrey300.name(), Palette::blueGrey50.name(), Palette::blueGrey900.name(),
                 Palette::blueGrey100.name()));
    connect(pickArea_, &QToolButton::clicked, this, &UpdateFirmwareScreen::pickFile);
    column->addWidget(pickArea_, 0, Qt::AlignLeft);

    fileError_ = new FieldErrorLabel(content);
    fileError_->setMinimumHeight(fileError_->fontMetrics().height());
    column->addWidget(fileError_);

    // Selectable, to be compared with the digest published beside the archive.
    digest_ = plainLabel(content);
    digest_->setObjectName(QStringLiteral("archiveDigest"));
    digest_->setAccessibleName(QStringLiteral("Archive SHA-256"));
    digest_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    digest_->setStyleSheet(
        QStringLiteral("color: %1; font-family: monospace;").arg(Palette::blueGrey800.name()));
    digest_->hide();
    column->addWidget(digest_);

    threadInput_ = new UploadConcurrencyInput(&threadCount_, content);
    column->addWidget(threadInput_);
    column->addStretch(1);
    outer->addWidget(scroll);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(24, 8, 24, 16);
    start_ = new QPushButton(Icons::icon(ConfigureGlyphs::upload, Palette::blueGrey800, 20),
                             QStringLiteral("Update firmware for ") + QString::number(miners_.size()) +
                                 QStringLiteral(" miners ") + model_,
                             body());
    start_->setMinimumHeight(36);
    connect(start_, &QPushButton::clicked, this, &UpdateFirmwareScreen::startUpdate);
    bottom->addWidget(start_);
    bottom->addStretch(1);
    outer->addLayout(bottom);
    setBodyLayout(outer);
    showPicked();
}

void UpdateFirmwareScreen::showPicked() {
    const bool present = picked_.has_value();
    pickArea_->setIcon(Icons::icon(present ? ConfigureGlyphs::filePresent : ConfigureGlyphs::upload,
                                   Palette::blueGrey600, 72));
    pickArea_->setText(present ? picked_->name : noFileSelectedText());
    pickArea_->setAccessibleName(pickArea_->text());
    start_->setEnabled(archive_ != nullptr);
}

void UpdateFirmwareScreen::pickFile() {
    const QString title = QStringLiteral("Select ") + model_ + QStringLiteral(" firmware archive");
    QPointer<UpdateFirmwareScreen> self(this);
    pickFirmwareFile(picker_, this, title, [self](std::optional<PickedUserFile> file) {
        if (!self)
            return;
        self->picked_ = std::move(file);
        self->archive_.reset();
        ++self->pickGeneration_;
        self->fileError_->setError(self->picked_ ? validateUserFirmwareFile(*self->picked_)
                                                 : std::optional<QString>(noFileSelectedText()));
        self->digest_->clear();
        self->digest_->hide();
        self->showPicked();
        if (self->picked_ && !self->fileError_->error())
            self->hashPicked();
    });
}

void UpdateFirmwareScreen::hashPicked() {
    digest_->setText(hashingText);
    digest_->show();
    hashThenShow(QPointer<UpdateFirmwareScreen>(this), pickGeneration_, picked_->path);
}

QCoro::Task<void> UpdateFirmwareScreen::hashThenShow(QPointer<UpdateFirmwareScreen> self, int generation,
                                                     QString path) {
    FirmwareArchivePtr archive;
    std::exception_ptr failure;
    try {
        auto opened = self->openArchive_(std::move(path));
        archive = co_await std::move(opened);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->pickGeneration_ != generation)
        co_return;
    if (failure || !archive) {
        self->fileError_->setError(errorText(failure));
        self->digest_->hide();
    } else {
        self->archive_ = std::move(archive);
        self->digest_->setText(QStringLiteral("SHA-256: ") + self->archive_->sha256());
    }
    self->showPicked();
}

void UpdateFirmwareScreen::startUpdate() {
    if (!archive_ || fileError_->error())
        return;
    QStringList addresses;
    for (const MinerPtr& miner : miners_)
        addresses.append(miner->ip());
    if (startUpdate_)
        startUpdate_(archive_, addresses, threadCount_.state());
    closePage(this);
}
