#pragma once

#include <QObject>
#include <QString>

// The thread amount of the firmware update: the number of uploads that may run at once, 0 for
// "Infinite". The field's text lives for the whole run of the program, so every visit starts with
// what the operator left there (the first with "5").
class UploadConcurrency : public QObject {
    Q_OBJECT
public:
    static constexpr int maxLength = 5;

    explicit UploadConcurrency(QObject* parent = nullptr);

    int state() const { return state_; }
    // The shared field text.
    static QString text();

    // Publishes the amount; the field shows its decimal form, or nothing for 0.
    void set(int amount);
    // 1, with the whole text selected so the next key press replaces it.
    void setAndSelect();
    // Every edit of the field: a whole number sets it, anything else (empty, ".", "~") gives 1.
    void changeText(const QString& text);

    // For tests: the shared text back to its first value.
    static void resetSharedText();

Q_SIGNALS:
    void stateChanged(int amount);
    // The field must show this text (it differs from what it holds).
    void textChanged(const QString& text);
    void selectAllRequested();

private:
    int state_;
};
