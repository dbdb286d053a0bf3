/*
 * Checks a chosen file in two steps: fromPath() tests that it can be read, then
 * validateUserFirmwareFile() judges its name and size, not its content.
 */
#include "core/configure/picked_user_file.h"

#include <QFile>
#include <QFileInfo>

std::optional<PickedUserFile> PickedUserFile::fromPath(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    // isFile() turns away directories; opening the file proves it is readable.
    if (path.isEmpty() || !info.isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Without a slash the whole path is the name.
    const qsizetype slash = path.lastIndexOf(u'/');
    return PickedUserFile{slash < 0 ? path : path.mid(slash + 1), path, file.size()};
}

std::optional<QString> validateUserFirmwareFile(const PickedUserFile& file) {
    if (!file.name.endsWith(QStringLiteral("-update.tar.gz"), Qt::CaseSensitive))
        return QStringLiteral("Firmware file name has to match pattern \"*-update.tar.gz\"");
    if (file.size == 0)
        return QStringLiteral("File is empty");
    return std::nullopt;
}

QString noFileSelectedText() {
    return QStringLiteral("No file selected");
}
