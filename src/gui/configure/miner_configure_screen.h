#pragma once

// The configure screen: filter and tick a group of unlocked miners and run bulk commands on them.

#include "core/configure/configure_commands.h"
#include "core/configure/miner_selection.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "gui/component/navigation.h"
#include "gui/configure/update_firmware_screen.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class AnyTask;
class BaseNotifiableTask;
class TaskQueue;

struct ConfigureScreenServices {
    ConfigureCommands commands;
    // The task queue: its history gives the error lines, its button the app bar's history entry.
    TaskQueue* tasks = nullptr;
    // The enabled ranges a settings clone reaches.
    std::function<QStringList()> enabledRanges;
    FilePicker pickFile = nativeFilePicker();
};

// One row: the tick, the miner's line, the last task's error for it, and the clone button.
class MinerSettingsWidget : public QWidget {
    Q_OBJECT
public:
    MinerSettingsWidget(MinerPtr miner, std::function<void(bool)> onChanged, std::function<void()> onClone,
                        QWidget* parent = nullptr);

    const MinerPtr& miner() const { return miner_; }
    QCheckBox* box() const { return box_; }
    QLabel* textLabel() const { return text_; }
    QLabel* errorLabel() const { return error_; }
    // Null when the miner's settings have not been read.
    QToolButton* cloneButton() const { return clone_; }

    void update(bool selected, const std::shared_ptr<BaseNotifiableTask>& lastTask);
    // Shows `text` in the error line until the next update.
    void showProblem(const QString& text);

private:
    MinerPtr miner_;
    QCheckBox* box_;
    QLabel* text_;
    QLabel* error_;
    QToolButton* clone_ = nullptr;
    std::function<void()> onClone_;
    class QHBoxLayout* layout_;
};

class MinerConfigureScreen : public Page {
    Q_OBJECT
public:
    MinerConfigureScreen(QList<MinerPtr> miners, ConfigureScreenServices services, QWidget* parent = nullptr);
    ~MinerConfigureScreen() override;

    MinerSelection* selection() { return &selection_; }
    QComboBox* filterBox(int index) const { return filters_.at(index); }
    QToolButton* selectAllButton() const { return selectAll_; }
    QToolButton* unselectAllButton() const { return unselectAll_; }
    QToolButton* refreshButton() const { return refresh_; }
    // The nine command buttons, left to right.
    const QList<QPushButton*>& commandButtons() const { return commands_; }
    QPushButton* commandButton(const QString& text) const;
    const QList<MinerSettingsWidget*>& rows() const { return rows_; }
    MinerSettingsWidget* rowFor(const QString& ip) const;

    // Starts settings cloning from the row of `miner`: its settings are read from the device first,
    // so the clone page never offers an older copy. A failed read is told in the row and opens
    // nothing; a second request while one is reading is ignored.
    void cloneSettingsFrom(const MinerPtr& miner);
    // Whether a clone source's settings are being read.
    bool readingCloneSource() const { return readingCloneSource_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void setHistory(const QList<std::shared_ptr<BaseNotifiableTask>>& history);
    void addCommand(const QString& text, char16_t glyph, std::function<void(QStringList, int, QString)> run,
                    CommandKind kind);
    void updateCommandStates();
    void openClonePage(const AntminerViewConfigDto& settings);
    static QCoro::Task<void> readThenClone(QPointer<MinerConfigureScreen> self, MinerPtr miner);

    MinerSelection selection_;
    ConfigureScreenServices services_;
    std::shared_ptr<BaseNotifiableTask> lastTask_;
    QList<QComboBox*> filters_;
    QToolButton* selectAll_;
    QToolButton* unselectAll_;
    QToolButton* refresh_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* empty_;
    QList<MinerSettingsWidget*> rows_;
    QList<QPushButton*> commands_;
    QList<CommandKind> commandKinds_; // what each control sends, parallel to commands_
    QWidget* commandBar_;
    bool readingCloneSource_ = false;
};
