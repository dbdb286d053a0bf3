#pragma once

// A file the operator chose. Only its name, path and size are kept: a firmware archive can be
// large, and the upload streams it from disk, so it is never read whole into memory.

#include <QString>
#include <optional>

struct PickedUserFile {
    QString name; // the part of the path after its last "/"
    QString path; // the full path the operator chose; opened and hashed once for the update task
    qint64 size = 0;

    // The file at `path` when it exists and can be opened for reading; absent otherwise.
    static std::optional<PickedUserFile> fromPath(const QString& path);
};

// "Firmware file name has to match pattern \"*-update.tar.gz\"", "File is empty", or absent.
std::optional<QString> validateUserFirmwareFile(const PickedUserFile& file);
// The error shown when no file is picked (or the pick was cancelled or unreadable).
QString noFileSelectedText();
