#pragma once

// The firmware update screen: pick an archive, check its name and size, see its SHA-256 (read off
// the window's thread once, from the one open file every miner then receives), choose how many
// uploads run at once, and start the update of the chosen miners.

#include "core/configure/picked_user_file.h"
#include "core/configure/upload_concurrency.h"
#include "core/miners/base_miner.h"
#include "core/util/firmware_archive.h"
#include "gui/component/navigation.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class FieldErrorLabel;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TaskQueue;

// Asks the operator for one file (the platform's open-file dialog, behind a seam the tests
// replace): the parent, the dialog title and the extension filter; then hands over the chosen
// path, or nothing when cancelled.
using FilePicker = std::function<void(QWidget* parent, const QString& title, const QStringList& extensions,
                                      std::function<void(std::optional<QString>)> onPicked)>;
// The native dialog, opened without blocking.
FilePicker nativeFilePicker();

// Picks a firmware archive ("tar.gz") and reports it, or nothing when cancelled or unreadable.
// Only the name, path and size are read here; the screen then opens and hashes the archive off the
// window's thread, and the upload streams it from that one open file.
void pickFirmwareFile(const FilePicker& picker, QWidget* parent, const QString& title,
                      std::function<void(std::optional<PickedUserFile>)> onPicked);

// The thread-amount control: "Infinite" or a number of at most five digits.
class UploadConcurrencyInput : public QWidget {
    Q_OBJECT
public:
    explicit UploadConcurrencyInput(UploadConcurrency* concurrency, QWidget* parent = nullptr);

    QRadioButton* infiniteButton() const { return infinite_; }
    QRadioButton* amountButton() const { return amount_; }
    QLineEdit* amountField() const { return field_; }

    // Follows the amount: which radio is chosen, whether the field can be edited.
    void changeState(int amount);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UploadConcurrency* concurrency_;
    QRadioButton* infinite_;
    QRadioButton* amount_;
    QLineEdit* field_;
    QLabel* counter_;
};

class UpdateFirmwareScreen : public Page {
    Q_OBJECT
public:
    using StartUpdate =
        std::function<void(FirmwareArchivePtr archive, QStringList addresses, int threadAmount)>;
    // Opens and hashes the picked archive; unset, it is opened on the spot (tests).
    using ArchiveOpener = std::function<QCoro::Task<FirmwareArchivePtr>(QString path)>;
    static inline const QString hashingText = QStringLiteral("SHA-256: computing\u2026");

    UpdateFirmwareScreen(QList<MinerPtr> miners, StartUpdate startUpdate, FilePicker picker,
                         ArchiveOpener openArchive = {}, TaskQueue* tasks = nullptr,
                         QWidget* parent = nullptr);

    QToolButton* pickArea() const { return pickArea_; }
    FieldErrorLabel* fileError() const { return fileError_; }
    QPushButton* startButton() const { return start_; }
    UploadConcurrencyInput* threadInput() const { return threadInput_; }
    const std::optional<PickedUserFile>& pickedFile() const { return picked_; }
    // The picked archive once it is open and hashed; what the update sends.
    const FirmwareArchivePtr& archive() const { return archive_; }
    // "SHA-256: <64 hex digits>" of the picked archive, selectable; empty while nothing is picked.
    QLabel* digestLabel() const { return digest_; }
    UploadConcurrency* threadCount() { return &threadCount_; }

    void pickFile();
    void startUpdate();

private:
    void showPicked();
    void hashPicked();
    static QCoro::Task<void> hashThenShow(QPointer<UpdateFirmwareScreen> self, int generation, QString path);

    QList<MinerPtr> miners_;
    StartUpdate startUpdate_;
    FilePicker picker_;
    ArchiveOpener openArchive_;
    QString model_;
    UploadConcurrency threadCount_;
    std::optional<PickedUserFile> picked_;
    FirmwareArchivePtr archive_;
    // Counts the picks: a hash that arrives after a later pick is dropped.
    int pickGeneration_ = 0;
    QLabel* digest_;
    QToolButton* pickArea_;
    FieldErrorLabel* fileError_;
    UploadConcurrencyInput* threadInput_;
    QPushButton* start_;
};
