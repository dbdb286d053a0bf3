#include "core/configure/picked_user_file.h"

#include <QFile>
#include <QFileInfo>

namespace {
QString& sharedThreadText() {
    static QString text = QStringLiteral("5");
    return text;
}

// A whole decimal number made of digits only, as the field can hold at most five of them.
std::optional<int> parseWholeNumber(const QString& text) {
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}
} // namespace

std::optional<PickedUserFile> PickedUserFile::fromPath(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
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

UploadConcurrency::UploadConcurrency(QObject* parent)
    : QObject(parent), state_(parseWholeNumber(sharedThreadText()).value_or(0)) {}

QString UploadConcurrency::text() {
    return sharedThreadText();
}

void UploadConcurrency::resetSharedText() {
    sharedThreadText() = QStringLiteral("5");
}

void UploadConcurrency::set(int amount) {
    const QString wanted = amount != 0 ? QString::number(amount) : QString();
    if (sharedThreadText() != wanted) {
        sharedThreadText() = wanted;
        Q_EMIT textChanged(wanted);
    }
    state_ = amount;
    Q_EMIT stateChanged(amount);
}

void UploadConcurrency::setAndSelect() {
    set(1);
    Q_EMIT selectAllRequested();
}

void UploadConcurrency::changeText(const QString& text) {
    sharedThreadText() = text;
    if (const auto number = parseWholeNumber(text))
        set(*number);
    else
        setAndSelect();
}
