#pragma once

// A file the operator chose. Only its name, path and size are kept: a firmware archive can be
// large, and the upload streams it from disk, so it is never read whole into memory.

#include <QObject>
#include <QString>
#include <optional>

struct PickedUserFile {
    QString name; // the part of the path after its last "/"
    QString path; // the full path the operator chose; what the update task receives
    qint64 size = 0;

    // The file at `path` when it exists and can be opened for reading; absent otherwise.
    static std::optional<PickedUserFile> fromPath(const QString& path);
};

// "Firmware file name has to match pattern \"*-update.tar.gz\"", "File is empty", or absent.
std::optional<QString> validateUserFirmwareFile(const PickedUserFile& file);
// The error shown when no file is picked (or the pick was cancelled or unreadable).
QString noFileSelectedText();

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
