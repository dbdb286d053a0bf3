/*
 * The counts, their texts and the visibility of each half are all set together in the private
 * update(), so the getters agree with each other after every fleet change.
 */
#pragma once

// The app-bar count of locked and unlocked miners.

#include <QWidget>

class QLabel;
class FleetTableState;
struct SortedFleet;

class UnlockCounter : public QWidget {
    Q_OBJECT
public:
    explicit UnlockCounter(FleetTableState* miners, QWidget* parent = nullptr);

    int lockedCount() const { return locked_; }
    int unlockedCount() const { return unlocked_; }
    bool showsLocked() const;
    bool showsUnlocked() const;
    QString lockedText() const;
    QString unlockedText() const;

private:
    // Recounts from zero; the state passed in is not kept.
    void update(const SortedFleet& state);

    QWidget* lockedPart_;
    QLabel* lockedCount_;
    QWidget* unlockedPart_;
    QLabel* unlockedCount_;
    int locked_ = 0;
    int unlocked_ = 0;
};
